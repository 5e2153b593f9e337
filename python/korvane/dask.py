"""Classify many measurement files on a Dask distributed cluster.

Start a scheduler on one machine and workers on the others (every worker
needs the korvane package importable, e.g. ``PYTHONPATH`` set to an installed
prefix's ``lib/python3/dist-packages``, and must see the files at the same
absolute paths, e.g. on a shared file system)::

    host-a$ dask scheduler                       # prints tcp://host-a:8786
    host-b$ dask worker tcp://host-a:8786 --nthreads 16
    host-c$ dask worker tcp://host-a:8786 --nthreads 16

then from any machine that reaches the scheduler::

    from distributed import Client
    import korvane.dask
    client = Client("tcp://host-a:8786")
    df = korvane.dask.classify_files(["/data/measurements"], client)

The rows equal those of :func:`korvane.classify_files` for the same inputs.
"""

from __future__ import annotations

import math
import os
import sys
from typing import Iterable, List, Optional, Sequence, Union

from ._core import PathLike, _channels, _flag
from ._files import _check_format, _classify_chunk, _count, _frame, _has_labels, expand_inputs

__all__ = ["classify_files"]


def classify_files(
    paths: Union[PathLike, Iterable[PathLike]],
    client,
    *,
    chunk_size: Optional[int] = None,
    progress: bool = True,
    positions: bool = False,
    recursive: bool = False,
    format: Optional[str] = None,
    metadata: Optional[PathLike] = None,
    channels: Optional[Sequence[int]] = None,
):
    """Classify many measurement files on a Dask cluster.

    The inputs are expanded here (:func:`korvane.expand_inputs`), cut into
    chunks, and each chunk is one task that a worker thread classifies
    measurement by measurement; the rows come back into one DataFrame in input
    order.

    Parameters
    ----------
    paths : path or iterable of paths
        Files of measurements (``.npy``, ``.parquet``, HDF5, COMTRADE),
        directories and manifests (``str``, ``bytes`` or ``os.PathLike``). The workers read relative paths from this
        process's working directory, so they must see the same files at the
        same absolute paths; names and error texts stay as given.
    client : distributed.Client
        Connected to the cluster.
    chunk_size : int, optional
        Measurements per task, 1 or more; by default about four tasks per
        worker thread, at most 64 measurements each.
    progress : bool, optional
        A tqdm progress bar on standard error, advanced as Dask reports
        finished tasks.
    positions : bool, optional
        Add the position columns, as :func:`korvane.classify_files`.
    recursive : bool, optional
        Descend into subdirectories of directory inputs.
    format : str, optional
        One of :data:`korvane.FORMATS`, instead of the extensions, as
        :func:`korvane.classify_files`.
    metadata : path, optional
        The metadata CSV of ``.parquet`` inputs, as :func:`korvane.classify_files`.
        A Parquet file is split into chunks of measurements; each worker
        reads only the columns of its own measurements.
    channels : three ints, optional
        The analog channels of COMTRADE records, as :func:`korvane.classify_files`.

    Returns
    -------
    pandas.DataFrame
        The same columns and rows as :func:`korvane.classify_files`: the
        same names, and the same error texts (``FILE: PROBLEM`` with FILE as
        the local run names it).

    Raises
    ------
    TypeError
        ``chunk_size`` is not an int (``2.5``, ``"3"``); a flag is not a bool.
    ValueError
        ``chunk_size`` is below 1; a bad ``format``.
    FileNotFoundError, OSError, FormatError
        As :func:`korvane.expand_inputs`. Nothing is sent to the cluster then.
    """
    from distributed import as_completed
    from tqdm import tqdm

    _check_format(format)
    chosen = _channels(channels)
    positions = _flag(positions, "positions")
    progress = _flag(progress, "progress")
    if chunk_size is not None:
        chunk_size = _count(chunk_size, "chunk_size")
    items = expand_inputs(paths, recursive=recursive, format=format, metadata=metadata)
    labels = _has_labels(items)
    if chunk_size is None:
        threads = max(1, sum(client.nthreads().values()))
        chunk_size = min(64, max(1, math.ceil(len(items) / (4 * threads))))
    chunks = [tuple(items[start:start + chunk_size]) for start in range(0, len(items), chunk_size)]
    # The workers' working directories are their own: relative sources are
    # read from ours, and their names put back in the error texts.
    try:
        base: Optional[bytes] = os.getcwdb()
    except OSError:  # ours was removed: absolute sources still work
        base = None
    futures = client.map(_classify_chunk, chunks, positions=positions, format=format, labels=labels,
                         base=base, channels=chosen, pure=False)
    sizes = {f.key: len(c) for f, c in zip(futures, chunks)}
    rows_of = {}
    try:
        with tqdm(total=len(items), unit="measurement", file=sys.stderr,
                  disable=not progress) as bar:
            for done in as_completed(futures):
                rows_of[done.key] = done.result()
                bar.update(sizes[done.key])
    finally:
        for f in futures:
            f.release()
    rows: List[tuple] = []
    for f in futures:
        rows.extend(rows_of[f.key])
    return _frame(rows, positions, labels)

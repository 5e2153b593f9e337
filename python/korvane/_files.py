"""Many measurements: input expansion and classification on every core.

The rows are those of ``korvane batch``: one per measurement, in input order,
with the result, the counts of every phase and the error of a measurement
that could not be read.
"""

from __future__ import annotations

import os
import sys
from concurrent.futures import ThreadPoolExecutor, as_completed
from dataclasses import dataclass
from typing import Iterable, List, Optional, Sequence, Tuple, Union

import numpy as np

from . import _korvane
from ._core import FormatError, PathLike, _flag, _path_bytes

#: Per-phase columns of the result table, as ``korvane batch`` writes them:
#: the io library's feature table.
PHASE_COLUMNS = tuple(name for name, _, _ in _korvane.phase_fields)
_COUNT_COLUMNS = frozenset(name for name, _, is_count in _korvane.phase_fields if is_count)


@dataclass(frozen=True)
class Measurement:
    """One measurement of a batch.

    Attributes
    ----------
    name : str
        What its row is called: the path as given (a directory's entries
        joined to the directory as given), or a manifest's ``measurement``
        column.
    sources : tuple of str
        One file of measurements (a (3, N) ``.npy``), or three one-phase
        files (a manifest row; read by their extensions, relative paths
        resolved against the manifest's directory).
    index : int
        Which measurement of a file of several; 0 otherwise.
    """

    name: str
    sources: Tuple[str, ...]
    index: int = 0


def expand_inputs(
    inputs: Union[PathLike, Iterable[PathLike]], recursive: bool = False
) -> List[Measurement]:
    """The measurements that ``korvane batch`` makes of its inputs, in order.

    Parameters
    ----------
    inputs : path or iterable of paths
        Each one is a directory (its ``.npy`` files, sorted by name; with
        ``recursive`` its subdirectories too, at their place in that order), a
        manifest ``.csv`` (header ``measurement,phase1,phase2,phase3``, one
        measurement per row, fields optionally double-quoted, phase paths
        relative to the manifest's directory unless absolute) or a (3, N)
        ``.npy`` measurement (which is read, and may fail, in its turn).
    recursive : bool, optional
        Descend into subdirectories of directory inputs.

    Returns
    -------
    list of Measurement

    Raises
    ------
    FileNotFoundError, OSError
        An input that does not exist (a missing ``.npy`` is reported in its
        row instead), a directory or manifest that cannot be read.
    FormatError
        A manifest with a wrong header, a row without four fields or an
        empty field (``MANIFEST: line N: ...``).
    ValueError
        An existing input that is none of the three; a path with a NUL byte
        (``embedded null byte``).
    TypeError
        ``recursive`` is not a bool.
    """
    if isinstance(inputs, (str, bytes, os.PathLike)):
        inputs = [inputs]
    paths = [_path_bytes(given) for given in inputs]
    return [Measurement(name, sources, index)
            for name, sources, index in _korvane.expand_inputs(paths, _flag(recursive, "recursive"))]


def _sources(item: Measurement) -> List[bytes]:
    # A NUL byte in a manifest's file name fails that measurement's row (the
    # io library refuses it), as in ``korvane batch``.
    return [os.fsencode(s) for s in item.sources]


def _columns(positions: bool) -> List[str]:
    cols = ["measurement", "result"]
    for p in (1, 2, 3):
        cols.extend(f"P{p}_{c}" for c in PHASE_COLUMNS)
    if positions:
        cols.extend(f"P{p}_positions" for p in (1, 2, 3))
    cols.append("error")
    return cols


_PYTHON_NAMES = tuple(python for _, python, _ in _korvane.phase_fields)
_EMPTY_PHASE = tuple(None if is_count else float("nan") for _, _, is_count in _korvane.phase_fields)


def _row(item: Measurement, positions: bool, format: Optional[str] = None) -> tuple:
    """The row of one measurement: (name, result, the phase columns of every
    phase, [3 position arrays], error). Runs with the GIL released while it
    reads and classifies."""
    raw = _korvane.classify_item(_sources(item), item.index, positions, format)
    if isinstance(raw, str):
        return (item.name, float("nan"), *(_EMPTY_PHASE * 3), *((None,) * 3 if positions else ()), raw)
    values = []
    for f in raw["features"]:
        values.extend(f[name] for name in _PYTHON_NAMES)
    return (item.name, raw["result"], *values, *(raw["positions"] if positions else ()), None)


def _classify_chunk(
    items: Sequence[Measurement], positions: bool, format: Optional[str] = None
) -> List[tuple]:
    """Rows of ``items``, one after the other (one Dask task)."""
    return [_row(item, positions, format) for item in items]


def _frame(rows: Sequence[tuple], positions: bool):
    """The result table of ``rows`` with the dtypes of :func:`classify_files`."""
    import pandas as pd

    cols = _columns(positions)
    df = pd.DataFrame.from_records(list(rows), columns=cols)
    df["measurement"] = df["measurement"].astype(object)
    df["result"] = df["result"].astype(np.float32)
    for p in (1, 2, 3):
        for c in PHASE_COLUMNS:
            name = f"P{p}_{c}"
            df[name] = df[name].astype("Int64" if c in _COUNT_COLUMNS else np.float32)
    df["error"] = df["error"].astype(object)
    return df


def _jobs(jobs: Optional[int]) -> int:
    if jobs is None:
        try:
            return max(1, len(os.sched_getaffinity(0)))
        except AttributeError:  # not Linux
            return os.cpu_count() or 1
    jobs = int(jobs)
    if jobs < 1:
        raise ValueError(f"jobs must be 1 or more, not {jobs}")
    return jobs


def classify_files(
    paths: Union[PathLike, Iterable[PathLike]],
    *,
    jobs: Optional[int] = None,
    progress: bool = True,
    positions: bool = False,
    recursive: bool = False,
    format: Optional[str] = None,
):
    """Classify many measurement files on every core, like ``korvane batch``.

    Each worker thread reads and classifies one measurement at a time (the GIL
    is released meanwhile), so memory stays at about ``jobs`` measurements.
    A measurement that cannot be read gets its error in its row; the others go
    on.

    Parameters
    ----------
    paths : path or iterable of paths
        ``.npy`` measurements, directories and manifests, expanded by
        :func:`expand_inputs`.
    jobs : int, optional
        Worker threads; all cores this process may use by default.
    progress : bool, optional
        Show a tqdm progress bar on standard error.
    positions : bool, optional
        Add the columns ``P1_positions`` .. ``P3_positions`` (int32 arrays).
    recursive : bool, optional
        Descend into subdirectories of directory inputs.
    format : {"npy", "csv", "raw"}, optional
        Format of the phase files that manifests name, instead of their
        extensions (``korvane batch --format``).

    Returns
    -------
    pandas.DataFrame
        One row per measurement in input order. Columns: ``measurement``
        (name, see :class:`Measurement`), ``result`` (float32; NaN for a
        failed one), ``P1_N_C``, ``P1_N_F``, ``P1_N_p``, ``P1_N_n``,
        ``P1_N_pp``, ``P1_N_pn``, ``P1_N_np``, ``P1_N_nn`` (Int64, <NA> when
        failed), ``P1_AvgAbsSize`` (float32), the same for P2 and P3,
        [positions], ``error`` (None, or the tool's ``FILE: PROBLEM``).

    Raises
    ------
    FileNotFoundError, OSError, FormatError, ValueError
        As :func:`expand_inputs`: an input directory or manifest is unusable;
        a bad ``format`` or ``jobs``. Nothing is classified then. A NUL byte
        in a manifest's file name fails only that row.
    TypeError
        ``positions``, ``progress`` or ``recursive`` is not a bool.
    """
    from tqdm import tqdm

    _check_format(format)
    positions = _flag(positions, "positions")
    progress = _flag(progress, "progress")
    items = expand_inputs(paths, recursive=recursive)
    workers = _jobs(jobs)
    rows: List[Optional[tuple]] = [None] * len(items)
    with tqdm(total=len(items), unit="measurement", file=sys.stderr, disable=not progress) as bar:
        if workers == 1:
            for i, item in enumerate(items):
                rows[i] = _row(item, positions, format)
                bar.update(1)
        else:
            pool = ThreadPoolExecutor(max_workers=workers)
            try:
                futures = {pool.submit(_row, item, positions, format): i
                           for i, item in enumerate(items)}
                for done in as_completed(futures):
                    rows[futures[done]] = done.result()
                    bar.update(1)
            finally:
                # On an interrupt only the measurements under way finish.
                pool.shutdown(wait=True, cancel_futures=True)
    return _frame(rows, positions)


def _check_format(format: Optional[str]) -> None:
    if format not in (None, "npy", "csv", "raw"):
        raise ValueError(f"format must be 'npy', 'csv', 'raw' or None, not {format!r}")

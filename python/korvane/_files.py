"""Many measurements: input expansion and classification on every core.

The rows are those of ``korvane batch``: one per measurement, in input order,
with the result, the counts of every phase and the error of a measurement
that could not be read.
"""

from __future__ import annotations

import csv
import io
import os
import sys
from concurrent.futures import ThreadPoolExecutor, as_completed
from dataclasses import dataclass
from typing import Iterable, List, Optional, Sequence, Tuple, Union

import numpy as np

from . import _korvane
from ._core import FormatError, PathLike

#: Header of a manifest CSV: one measurement per row, three phase files.
MANIFEST_HEADER = ("measurement", "phase1", "phase2", "phase3")

#: Per-phase columns of the result table, as ``korvane batch`` writes them.
PHASE_COLUMNS = ("N_C", "N_F", "N_p", "N_n", "AvgAbsSize")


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
        One (3, N) ``.npy`` file, or three one-phase files (a manifest row;
        read by their extensions, relative paths resolved against the
        manifest's directory).
    """

    name: str
    sources: Tuple[str, ...]


def _is_ext(path: str, ext: str) -> bool:
    return path.lower().endswith(ext)


def _join(directory: str, name: str) -> str:
    return directory + name if not directory or directory.endswith("/") else f"{directory}/{name}"


def _directory(path: str, recursive: bool, items: List[Measurement]) -> None:
    """Appends the .npy files of ``path`` sorted by name; with ``recursive``
    its subdirectories (not links to them) in the same order, depth first."""
    entries = []
    with os.scandir(path) as it:
        for e in it:
            if e.is_file() and _is_ext(e.name, ".npy"):
                entries.append((e.name, False))
            elif recursive and not e.is_symlink() and e.is_dir():
                entries.append((e.name, True))
    entries.sort(key=lambda e: os.fsencode(e[0]))
    for name, is_dir in entries:
        full = _join(path, name)
        if is_dir:
            _directory(full, recursive, items)
        else:
            items.append(Measurement(full, (full,)))


def _manifest(path: str) -> List[Measurement]:
    with open(path, newline="", encoding="utf-8-sig", errors="surrogateescape") as f:
        text = f.read()
    slash = path.rfind("/")
    base = path[:slash + 1] if slash >= 0 else ""
    rows = csv.reader(io.StringIO(text))
    items = []
    header = False
    for row in rows:
        if row == [] or row == [""]:
            continue
        where = f"{path}: line {rows.line_num}: "
        if not header:
            if tuple(row) != MANIFEST_HEADER:
                raise FormatError(where + "the header must be " + ",".join(MANIFEST_HEADER))
            header = True
            continue
        if len(row) != 4:
            raise FormatError(where + f"{len(row)} fields, not 4 (" + ",".join(MANIFEST_HEADER) + ")")
        name, *phases = row
        if not name:
            raise FormatError(where + "no measurement name")
        for p, phase in enumerate(phases, 1):
            if not phase:
                raise FormatError(where + f"no file for phase{p}")
        items.append(Measurement(name, tuple(f if f.startswith("/") else _join(base, f) if base else f
                                             for f in phases)))
    if not header:
        raise FormatError(f"{path}: line 1: the header must be " + ",".join(MANIFEST_HEADER))
    return items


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
        A directory or manifest that cannot be read (a missing ``.npy`` is
        reported in its row instead).
    FormatError
        A manifest with a wrong header, a row without four fields or an
        empty field (``MANIFEST: line N: ...``).
    ValueError
        An input that is none of the three.
    """
    if isinstance(inputs, (str, bytes, os.PathLike)):
        inputs = [inputs]
    items: List[Measurement] = []
    for given in inputs:
        path = os.fsdecode(given)
        if os.path.isdir(path):
            _directory(path, recursive, items)
        elif _is_ext(path, ".npy"):
            items.append(Measurement(path, (path,)))
        elif _is_ext(path, ".csv"):
            items.extend(_manifest(path))
        else:
            raise ValueError("each input must be a (3, N) .npy measurement, a .csv manifest or a "
                             f"directory, not {path}")
    return items


def _columns(positions: bool) -> List[str]:
    cols = ["measurement", "result"]
    for p in (1, 2, 3):
        cols.extend(f"P{p}_{c}" for c in PHASE_COLUMNS)
    if positions:
        cols.extend(f"P{p}_positions" for p in (1, 2, 3))
    cols.append("error")
    return cols


def _row(item: Measurement, positions: bool, format: Optional[str] = None) -> tuple:
    """The row of one measurement: (name, result, 15 phase values, [3 position
    arrays], error). Runs with the GIL released while it reads and classifies."""
    raw = _korvane.classify_item(list(item.sources), positions, format)
    if isinstance(raw, str):
        nan = float("nan")
        empty = (None, None, None, None, nan) * 3
        return (item.name, nan, *empty, *((None,) * 3 if positions else ()), raw)
    result, features, _, pos, _ = raw
    values = []
    for f in features:
        values.extend((f[0], f[1], f[2], f[3], f[8]))  # N_C, N_F, N_p, N_n, AvgAbsSize
    return (item.name, result, *values, *(pos if positions else ()), None)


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
            df[name] = df[name].astype(np.float32 if c == "AvgAbsSize" else "Int64")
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
        failed one), ``P1_N_C``, ``P1_N_F``, ``P1_N_p``, ``P1_N_n`` (Int64,
        <NA> when failed), ``P1_AvgAbsSize`` (float32), the same for P2 and
        P3, [positions], ``error`` (None, or the tool's ``FILE: PROBLEM``).

    Raises
    ------
    FileNotFoundError, OSError, FormatError, ValueError
        As :func:`expand_inputs`: an input directory or manifest is unusable;
        a bad ``format`` or ``jobs``. Nothing is classified then.
    """
    from tqdm import tqdm

    _check_format(format)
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

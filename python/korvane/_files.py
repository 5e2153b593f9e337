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


def _directory(path: str, recursive: bool) -> List[Measurement]:
    found: List[str] = []
    if recursive:
        for root, dirs, files in os.walk(path):
            dirs.sort()
            found.extend(os.path.join(root, f) for f in files if _is_ext(f, ".npy"))
        found.sort(key=lambda p: os.path.relpath(p, path).split(os.sep))
    else:
        with os.scandir(path) as entries:
            found = sorted(
                os.path.join(path, e.name)
                for e in entries
                if _is_ext(e.name, ".npy") and not e.is_dir()
            )
    return [Measurement(p, (p,)) for p in found]


def _manifest(path: str) -> List[Measurement]:
    with open(path, newline="", encoding="utf-8") as f:
        text = f.read()
    base = os.path.dirname(path)
    rows = csv.reader(io.StringIO(text))
    header = next(rows, None)
    if header is None or tuple(h.strip() for h in header) != MANIFEST_HEADER:
        raise FormatError(f"{path}: line 1: the header must be {','.join(MANIFEST_HEADER)}")
    items = []
    for row in rows:
        line = rows.line_num
        if not row or all(not c.strip() for c in row):
            continue
        if len(row) != 4:
            raise FormatError(f"{path}: line {line}: {len(row)} fields, not 4")
        name, *phases = (c.strip() for c in row)
        if not name or not all(phases):
            raise FormatError(f"{path}: line {line}: an empty field")
        items.append(Measurement(name, tuple(os.path.join(base, p) for p in phases)))
    return items


def expand_inputs(
    inputs: Union[PathLike, Iterable[PathLike]], recursive: bool = False
) -> List[Measurement]:
    """The measurements that ``korvane batch`` makes of its inputs, in order.

    Parameters
    ----------
    inputs : path or iterable of paths
        Each one is a directory (its ``.npy`` files, sorted by name; with
        ``recursive`` those of its subdirectories too, sorted by relative
        path), a manifest ``.csv`` (header ``measurement,phase1,phase2,phase3``,
        one measurement per row, phase paths relative to the manifest's
        directory) or a (3, N) ``.npy`` measurement (any other file is taken
        for one too and fails when it is read).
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
        A manifest with a wrong header or a row without four fields.
    """
    if isinstance(inputs, (str, bytes, os.PathLike)):
        inputs = [inputs]
    items: List[Measurement] = []
    for given in inputs:
        path = os.fsdecode(given)
        if os.path.isdir(path):
            items.extend(_directory(path, recursive))
        elif _is_ext(path, ".csv"):
            items.extend(_manifest(path))
        else:
            items.append(Measurement(path, (path,)))
    return items


def _columns(positions: bool) -> List[str]:
    cols = ["measurement", "result"]
    for p in (1, 2, 3):
        cols.extend(f"P{p}_{c}" for c in PHASE_COLUMNS)
    if positions:
        cols.extend(f"P{p}_positions" for p in (1, 2, 3))
    cols.append("error")
    return cols


def _row(item: Measurement, positions: bool) -> tuple:
    """The row of one measurement: (name, result, 15 phase values, [3 position
    arrays], error). Runs with the GIL released while it reads and classifies."""
    raw = _korvane.classify_item(list(item.sources), positions)
    if isinstance(raw, str):
        nan = float("nan")
        empty = (None, None, None, None, nan) * 3
        return (item.name, nan, *empty, *((None,) * 3 if positions else ()), raw)
    result, features, _, pos, _ = raw
    values = []
    for f in features:
        values.extend((f[0], f[1], f[2], f[3], f[8]))  # N_C, N_F, N_p, N_n, AvgAbsSize
    return (item.name, result, *values, *(pos if positions else ()), None)


def _classify_chunk(items: Sequence[Measurement], positions: bool) -> List[tuple]:
    """Rows of ``items``, one after the other (one Dask task)."""
    return [_row(item, positions) for item in items]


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
    FileNotFoundError, OSError, FormatError
        As :func:`expand_inputs`: an input directory or manifest is unusable.
    """
    from tqdm import tqdm

    items = expand_inputs(paths, recursive=recursive)
    workers = _jobs(jobs)
    rows: List[Optional[tuple]] = [None] * len(items)
    with tqdm(total=len(items), unit="measurement", file=sys.stderr, disable=not progress) as bar:
        if workers == 1:
            for i, item in enumerate(items):
                rows[i] = _row(item, positions)
                bar.update(1)
        else:
            with ThreadPoolExecutor(max_workers=workers) as pool:
                futures = {pool.submit(_row, item, positions): i for i, item in enumerate(items)}
                for done in as_completed(futures):
                    rows[futures[done]] = done.result()
                    bar.update(1)
    return _frame(rows, positions)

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
from typing import Any, Iterable, List, Optional, Sequence, Tuple, Union

import numpy as np

from . import _korvane
from ._core import FormatError, PathLike, _channels, _flag, _path_bytes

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
    metadata : str, optional
        The metadata CSV that groups the signal columns of a ``.parquet``
        source into measurements (``signal_id,id_measurement,phase[,target]``).
    labels : tuple of int, optional
        ``(label, P1_target, P2_target, P3_target)`` when the metadata has
        ``target``: ``label`` is 1 when any phase is faulty.
    """

    name: str
    sources: Tuple[str, ...]
    index: int = 0
    metadata: Optional[str] = None
    labels: Optional[Tuple[int, int, int, int]] = None


#: The names ``format=`` takes: formats of phase files (``raw``, ``csv``,
#: ``npy``) and of files of measurements (``npy``, ``hdf5``, ``comtrade``, ...).
FORMATS = tuple(_korvane.format_names)


def expand_inputs(
    inputs: Union[PathLike, Iterable[PathLike]],
    recursive: bool = False,
    format: Optional[str] = None,
    metadata: Optional[PathLike] = None,
) -> List[Measurement]:
    """The measurements that ``korvane batch`` makes of its inputs, in order.

    Parameters
    ----------
    inputs : path or iterable of paths
        Each one is a directory (its files of measurements, sorted by name;
        with ``recursive`` its subdirectories too, at their place in that
        order), a manifest ``.csv`` (header
        ``measurement,phase1,phase2,phase3``, one measurement per row, fields
        optionally double-quoted, phase paths relative to the manifest's
        directory unless absolute), a (3, N) ``.npy`` measurement or a
        COMTRADE record (``.cfg`` with its ``.dat``, ``.cff``; each read, and
        may fail, in its turn), a ``.parquet`` file of signal columns (opened
        here: consecutive triples of columns are its measurements, named
        ``FILE.parquet:K``) or an HDF5 file (``FILE.h5``, ``FILE.h5:/dataset``
        or ``FILE.h5:/dataset[i]``, opened here: an (M, 3, N) dataset's
        measurements are named ``FILE.h5:/dataset[i]``).
        ``str`` (surrogate escapes for bytes that are not UTF-8), ``bytes``
        or ``os.PathLike``; names come back as ``os.fsdecode`` gives them.
    recursive : bool, optional
        Descend into subdirectories of directory inputs.
    format : str, optional
        One of :data:`FORMATS`: a format of files of measurements makes every
        input that is neither a directory nor a ``.csv`` manifest a file of
        that format, whatever its extension (``korvane batch --format``).
    metadata : path, optional
        A CSV ``signal_id,id_measurement,phase[,target]`` (header required,
        any column order): the measurements of ``.parquet`` inputs are its
        ``id_measurement`` groups in order of first appearance, named
        ``FILE.parquet:ID``, with their labels when it has ``target``.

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
        (``embedded null byte``); an unknown ``format``.
    TypeError
        ``recursive`` is not a bool.
    """
    if isinstance(inputs, (str, bytes, os.PathLike)):
        inputs = [inputs]
    paths = [_path_bytes(given) for given in inputs]
    meta = None if metadata is None else os.fsdecode(metadata)
    encoded = None if metadata is None else _path_bytes(metadata)
    return [Measurement(name, sources, index, meta if _is_parquet(sources, format) else None, labels)
            for name, sources, index, labels
            in _korvane.expand_inputs(paths, _flag(recursive, "recursive"), format, encoded)]


def _is_parquet(sources: Tuple[str, ...], format: Optional[str] = None) -> bool:
    """One file read as Parquet: by ``format``, else by its extension."""
    if len(sources) != 1:
        return False
    if format is not None and format != "npy" and format in FORMATS:
        return format == "parquet"
    return os.fsdecode(sources[0]).lower().endswith(".parquet")


def _sources(item: Measurement, base: Optional[bytes] = None) -> List[bytes]:
    # A NUL byte in a manifest's file name fails that measurement's row (the
    # io library refuses it), as in ``korvane batch``. With ``base``, relative
    # names are joined to it as given (no normalisation: "link/.." means what
    # the system makes of it).
    paths = [os.fsencode(s) for s in item.sources]
    if base is None:
        return paths
    return [os.path.join(base, p) for p in paths]


def _named_as_given(error: str, item: Measurement, sources: Sequence[bytes]) -> str:
    """``error`` with the joined names of ``sources`` put back as ``item``
    gave them, so that a row read elsewhere says what a local one says."""
    pairs = sorted(((os.fsdecode(joined), given) for joined, given in zip(sources, item.sources)
                    if os.fsdecode(joined) != given), key=lambda p: -len(p[0]))
    for joined, given in pairs:
        error = error.replace(joined, given)
    return error


_LABEL_COLUMNS = ("label", "P1_target", "P2_target", "P3_target")


# The reference columns of a row with ``peaks=True``, as ``korvane batch
# --peaks`` writes them.
_REFERENCE_COLUMNS = [f"P{p}_{c}" for c in ("phi", "amplitude") for p in (1, 2, 3)]


def _columns(positions: bool, labels: bool = False, reference: bool = False) -> List[str]:
    cols = ["measurement", "result"]
    for p in (1, 2, 3):
        cols.extend(f"P{p}_{c}" for c in PHASE_COLUMNS)
    if reference:
        cols.extend(_REFERENCE_COLUMNS)
    if positions:
        cols.extend(f"P{p}_positions" for p in (1, 2, 3))
    if labels:
        cols.extend(_LABEL_COLUMNS)
    cols.append("error")
    return cols


_PYTHON_NAMES = tuple(python for _, python, _ in _korvane.phase_fields)
_EMPTY_PHASE = tuple(None if is_count else float("nan") for _, _, is_count in _korvane.phase_fields)


def _row(item: Measurement, positions: bool, format: Optional[str] = None, labels: bool = False,
         cancel: Optional[Any] = None, base: Optional[bytes] = None,
         channels: Optional[Tuple[int, int, int]] = None) -> tuple:
    """The row of one measurement: (name, result, the phase columns of every
    phase, [the 6 reference columns], [3 position arrays], [label, 3 targets],
    error). Runs with the GIL released while it reads and classifies. A set
    ``cancel`` (``_korvane.ReadCancel``) stops a read that waits for a stream
    with KeyboardInterrupt; ``base`` is the directory relative sources are
    taken from (the working directory by default); ``channels`` those of
    COMTRADE records."""
    return _row_and_peaks(item, positions, format, False, 1, labels, cancel, base, channels)[0]


def _row_and_peaks(item: Measurement, positions: bool, format: Optional[str], peaks: bool,
                   cycles: int, labels: bool = False, cancel: Optional[Any] = None,
                   base: Optional[bytes] = None,
                   channels: Optional[Tuple[int, int, int]] = None) -> Tuple[tuple, Optional[np.ndarray]]:
    """The row of one measurement (as :func:`_row`, with the reference
    columns when ``peaks``) and, with ``peaks``, its peak table (None for a
    measurement that failed), from one classification."""
    sources = _sources(item, base)
    metadata = None if item.metadata is None else os.fsencode(item.metadata)
    if metadata is not None and base is not None:
        metadata = os.path.join(base, metadata)
    raw = _korvane.classify_item(sources, item.index, positions, format, metadata, cancel, peaks, cycles,
                                 channels)
    label_values = (item.labels if item.labels is not None else (None,) * 4) if labels else ()
    reference = (float("nan"),) * 6 if peaks else ()
    if isinstance(raw, str):
        error = raw if base is None else _named_as_given(raw, item, sources)
        return (item.name, float("nan"), *(_EMPTY_PHASE * 3), *reference,
                *((None,) * 3 if positions else ()), *label_values, error), None
    values = []
    for f in raw["features"]:
        values.extend(f[name] for name in _PYTHON_NAMES)
    if peaks:
        reference = (*(float(v) for v in raw["phi"]), *(float(v) for v in raw["amplitude"]))
    row = (item.name, raw["result"], *values, *reference, *(raw["positions"] if positions else ()),
           *label_values, None)
    return row, (raw["peaks"] if peaks else None)


def _peak_frame(names: Sequence[str], tables: Sequence[Optional[np.ndarray]]):
    """The long peak table: a ``measurement`` column, then the columns of
    :data:`korvane.PEAK_DTYPE`, measurements in input order."""
    import pandas as pd

    from ._core import PEAK_DTYPE

    filled = [t for t in tables if t is not None and len(t)]
    joined = np.concatenate(filled) if filled else np.zeros(0, dtype=PEAK_DTYPE)
    counts = [0 if t is None else len(t) for t in tables]
    df = pd.DataFrame({"measurement": pd.Series(np.repeat(np.array(list(names), dtype=object), counts),
                                                dtype=object)})
    for name in PEAK_DTYPE.names:
        df[name] = joined[name]
    return df


def _classify_chunk(
    items: Sequence[Measurement], positions: bool, format: Optional[str] = None, labels: bool = False,
    base: Optional[bytes] = None, channels: Optional[Tuple[int, int, int]] = None
) -> List[tuple]:
    """Rows of ``items``, one after the other (one Dask task); relative
    sources are taken from ``base``."""
    return [_row(item, positions, format, labels, base=base, channels=channels) for item in items]


def _has_labels(items: Sequence[Measurement]) -> bool:
    return any(item.labels is not None for item in items)


def _frame(rows: Sequence[tuple], positions: bool, labels: bool = False, reference: bool = False):
    """The result table of ``rows`` with the dtypes of :func:`classify_files`."""
    import pandas as pd

    cols = _columns(positions, labels, reference)
    df = pd.DataFrame.from_records(list(rows), columns=cols)
    df["measurement"] = df["measurement"].astype(object)
    df["result"] = df["result"].astype(np.float32)
    for p in (1, 2, 3):
        for c in PHASE_COLUMNS:
            name = f"P{p}_{c}"
            df[name] = df[name].astype("Int64" if c in _COUNT_COLUMNS else np.float32)
    if reference:
        for name in _REFERENCE_COLUMNS:
            df[name] = df[name].astype(np.float64)
    if labels:
        for name in _LABEL_COLUMNS:
            df[name] = df[name].astype("Int64")
    df["error"] = df["error"].astype(object)
    return df


def _count(value: Any, what: str) -> int:
    """``value`` if it is a whole number of 1 or more (Python's or numpy's
    int, not a bool): TypeError for another type (``2.5``, ``"3"``),
    ValueError below 1."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"{what} must be an int, not {type(value).__name__} {value!r}")
    if value < 1:
        raise ValueError(f"{what} must be 1 or more, not {value}")
    return int(value)


def _jobs(jobs: Optional[int]) -> int:
    if jobs is None:
        try:
            return max(1, len(os.sched_getaffinity(0)))
        except AttributeError:  # not Linux
            return os.cpu_count() or 1
    return _count(jobs, "jobs")


def classify_files(
    paths: Union[PathLike, Iterable[PathLike]],
    *,
    jobs: Optional[int] = None,
    progress: bool = True,
    positions: bool = False,
    recursive: bool = False,
    format: Optional[str] = None,
    metadata: Optional[PathLike] = None,
    channels: Optional[Sequence[int]] = None,
    peaks: bool = False,
    cycles: int = 1,
):
    """Classify many measurement files on every core, like ``korvane batch``.

    Each worker thread reads and classifies one measurement at a time (the GIL
    is released meanwhile), so memory stays at about ``jobs`` measurements.
    A measurement that cannot be read gets its error in its row; the others go
    on.

    Parameters
    ----------
    paths : path or iterable of paths
        Files of measurements (``.npy``, ``.parquet``, HDF5, COMTRADE),
        directories and manifests, expanded by
        :func:`expand_inputs`: ``str``, ``bytes`` or ``os.PathLike``. A name
        that is not UTF-8 is kept in its row as ``os.fsdecode`` gives it
        (surrogate escapes; ``os.fsencode`` gives the bytes back).
    jobs : int, optional
        Worker threads; all cores this process may use by default.
    progress : bool, optional
        Show a tqdm progress bar on standard error.
    positions : bool, optional
        Add the columns ``P1_positions`` .. ``P3_positions`` (int32 arrays).
    recursive : bool, optional
        Descend into subdirectories of directory inputs.
    format : str, optional
        One of :data:`FORMATS`, instead of the extensions, as ``korvane batch
        --format``: ``raw``, ``csv`` and ``npy`` for the phase files that
        manifests name, ``npy``, ``parquet``, ``hdf5``, ``comtrade`` for every
        input file but manifests (see :func:`expand_inputs`).
    metadata : path, optional
        The metadata CSV of ``.parquet`` inputs (``korvane batch
        --metadata``), see :func:`expand_inputs`.
    channels : three ints, optional
        The 1-based analog channels of COMTRADE records that hold the three
        phases (``korvane batch --channels I,J,K``).
    peaks : bool, optional
        Also return the long peak table of all measurements.
    cycles : int, optional
        Power cycles each recording spans, the reference of the peaks'
        angles (see :func:`korvane.classify`).

    Returns
    -------
    pandas.DataFrame, or a tuple of two with ``peaks=True``
        One row per measurement in input order. Columns: ``measurement``
        (name, see :class:`Measurement`), ``result`` (float32; NaN for a
        failed one), ``P1_N_C``, ``P1_N_F``, ``P1_N_p``, ``P1_N_n``,
        ``P1_N_pp``, ``P1_N_pn``, ``P1_N_np``, ``P1_N_nn`` (Int64, <NA> when
        failed), ``P1_AvgAbsSize`` (float32), the same for P2 and P3,
        with ``peaks=True`` ``P1_phi`` .. ``P3_phi`` (degrees) and
        ``P1_amplitude`` .. ``P3_amplitude`` (steps) of each phase's
        reference (float64, NaN when failed), [positions], [``label``,
        ``P1_target`` .. ``P3_target`` (Int64) when the metadata has
        ``target``], ``error`` (None, or the tool's ``FILE: PROBLEM``). With
        ``peaks=True`` also the peak table: one row per peak, the
        measurements in input order (a failed one has none), columns
        ``measurement`` and those of :attr:`korvane.Classification.peaks`.

    Examples
    --------
    >>> df = korvane.classify_files(["train.parquet"], metadata="metadata_train.csv")  # doctest: +SKIP
    >>> df[["measurement", "result", "label"]].head(1)  # doctest: +SKIP
             measurement  result  label
    0  train.parquet:0    -1.0      0
    >>> df, peaks = korvane.classify_files(["data"], peaks=True)  # doctest: +SKIP

    Raises
    ------
    FileNotFoundError, OSError, FormatError, ValueError
        As :func:`expand_inputs`: an input directory or manifest is unusable;
        a bad ``format`` or ``jobs``. Nothing is classified then. A NUL byte
        in a manifest's file name fails only that row.
    TypeError
        ``positions``, ``progress`` or ``recursive`` is not a bool; ``jobs``
        is not an int.
    KeyboardInterrupt
        Ctrl-C, also while a read waits for a stream (a FIFO without a
        writer): the measurements under way stop, no frame is returned.
    """
    from tqdm import tqdm

    from ._core import _cycles

    _check_format(format)
    chosen = _channels(channels)
    positions = _flag(positions, "positions")
    progress = _flag(progress, "progress")
    peaks = _flag(peaks, "peaks")
    k = _cycles(cycles)
    workers = _jobs(jobs)
    items = expand_inputs(paths, recursive=recursive, format=format, metadata=metadata)
    labels = _has_labels(items)
    results: List[Optional[Tuple[tuple, Optional[np.ndarray]]]] = [None] * len(items)
    with tqdm(total=len(items), unit="measurement", file=sys.stderr, disable=not progress) as bar:
        if workers == 1:
            for i, item in enumerate(items):
                results[i] = _row_and_peaks(item, positions, format, peaks, k, labels, channels=chosen)
                bar.update(1)
        else:
            pool = ThreadPoolExecutor(max_workers=workers)
            cancel = _korvane.ReadCancel()
            try:
                futures = {pool.submit(_row_and_peaks, item, positions, format, peaks, k, labels, cancel, None,
                                       chosen): i
                           for i, item in enumerate(items)}
                for done in as_completed(futures):
                    results[futures[done]] = done.result()
                    bar.update(1)
            except BaseException:
                # On an interrupt only the measurements under way finish, and
                # a read waiting for a stream (a FIFO without a writer) stops.
                cancel.set()
                raise
            finally:
                pool.shutdown(wait=True, cancel_futures=True)
    table = _frame([r[0] for r in results], positions, labels, peaks)
    if not peaks:
        return table
    return table, _peak_frame([item.name for item in items], [r[1] for r in results])


def _check_format(format: Optional[str]) -> None:
    if format is not None and format not in FORMATS:
        names = ", ".join(repr(name) for name in FORMATS)
        raise ValueError(f"format must be one of {names} or None, not {format!r}")

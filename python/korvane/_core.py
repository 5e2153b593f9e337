"""Single-call API: classification, pulses, distances, filter, spectrum, files.

Every function takes numpy arrays, releases the GIL while the library works
(so calls from several threads run in parallel) and returns its results with
the text the ``korvane`` tool would print for the same input. Nothing is
printed unless ``echo=True``.
"""

from __future__ import annotations

import dataclasses
import os
import sys
from dataclasses import dataclass
from typing import Any, Optional, Sequence, Tuple, Union

import numpy as np

from . import _korvane

FormatError = _korvane.FormatError

#: dtype of :attr:`Pulses.peaks`: one record per pulse position.
PULSE_DTYPE: np.dtype = _korvane.pulse_dtype

#: dtype of :attr:`Classification.peaks`: one record per coincident peak.
PEAK_DTYPE: np.dtype = _korvane.peak_dtype

#: dtype of the frame table of :func:`frames`: one record per phase and frame.
FRAME_DTYPE: np.dtype = _korvane.frame_dtype

#: Size bins of a pattern: one per step from -128 to 127.
PRPD_SIZES = 256

ArrayLike = Any
PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

_new = object.__new__

_INT32 = np.iinfo(np.int32)
_INT16 = np.iinfo(np.int16)
_UINT32_MAX = int(np.iinfo(np.uint32).max)


@dataclass(frozen=True)
class SignalStat:
    """Signal statistics of one phase as the library returns them.

    The classification leaves these at the library's defaults: 65535 in
    ``scattering_value``, ``min_peak_size_abs_threshold`` and
    ``max_peak_size_abs_threshold``, 0 elsewhere. Values in sample steps or
    counts.
    """

    scattering_value: int
    max_avg_frame_value: int
    min_avg_frame_value: int
    signal_value_pi4: int
    signal_value_54pi: int
    min_peak_size_abs_threshold: int
    max_peak_size_abs_threshold: int
    high_peak_count: int
    long_interval_count: int
    symmetric_peak_count: int
    needle_peak_count: int
    fault_peak_count: int
    candidate_peak_count: int
    peak_with_reaction_count_p: int
    peak_with_reaction_count_n: int
    n_psr_01: int
    n_psr_12: int
    n_spr_12: int
    n_spr_23: int


@dataclass(frozen=True)
class PhaseFeatures:
    """Peak counts of one phase of a classification.

    Attributes
    ----------
    phase : int
        1, 2 or 3.
    n_c, n_f : int
        Number of coincident peaks kept for the phase (at most 5000); both
        hold the same count.
    n_p, n_n : int
        Peaks in frames whose average frame value is >= 0 / < 0.
    n_pp, n_pn, n_np, n_nn : int
        The same split by the peak's polarity: frame sign, then peak sign
        (``n_pn``: non-negative frame, negative peak).
    avg_abs_size : float
        Mean absolute peak size in sample steps, a whole number (the
        library's float32 value).
    signal_stat : SignalStat
        The signal statistics the library returns for the phase.
    """

    phase: int
    n_c: int
    n_f: int
    n_p: int
    n_n: int
    n_pp: int
    n_pn: int
    n_np: int
    n_nn: int
    avg_abs_size: float
    signal_stat: SignalStat


@dataclass(frozen=True, eq=False)
class Classification:
    """Result of :func:`classify`.

    Attributes
    ----------
    result : float
        The classification score, the library's float32 value: -1.0 when the
        measurement cannot be analysed (shorter than one frame of 20000
        samples, or too few distinct frame levels), 0.0 when fewer than two
        phases carry enough peaks or more than one has a large mean peak
        size, else the mean phase weight (0.6 to 1.0).
    phases : tuple of three PhaseFeatures
        Phase 1, 2 and 3.
    positions : tuple of three numpy.ndarray
        int32 sample indices of each phase's coincident peaks, ascending, at
        most 5000 per phase; empty arrays unless ``positions=True``.
    text : str
        Exactly the lines ``korvane classify`` prints for the same input:
        one weighting line per phase, with positions a header and one
        position line per phase, then ``Result: ...`` (its decimal separator
        follows LC_ALL / LC_NUMERIC / LANG, as in the tool).

    peaks : numpy.ndarray
        The peak table, a structured array of dtype :data:`PEAK_DTYPE`, one
        record per coincident peak (phase 1 first, each phase in position
        order; empty when ``result`` is -1): ``phase`` (1..3), ``position``
        (sample index), ``angle`` (degrees in [0, 360) of the power cycle,
        from the phase's own reference), ``size`` (the sample minus its
        frame's level, signed steps), ``frame`` (position // 20000),
        ``frame_level``, ``frame_scattering`` (that frame's level and
        scattering value, steps) and ``window_level`` (level of the frame in
        which the peak's window starts, by whose sign the peak counts in
        ``n_p`` or ``n_n``). Given whether or not ``positions`` was asked for.
    phi : numpy.ndarray
        Three float64 angles in degrees in [0, 360): where in the power cycle
        sample 0 of each phase lies, measured from that phase's upward zero
        crossing, for the ``cycles`` the recording spans.
    amplitude : numpy.ndarray
        Three float64 amplitudes of each phase's fundamental, in steps.
    reliable : numpy.ndarray
        Three bools: False for a phase whose amplitude is below one step,
        whose ``phi`` and angles mean nothing.
    cycles : int
        The power cycles the recording was taken to span (``classify``'s
        ``cycles``), the scale of ``phi`` and the angles.

    Two classifications are equal when all fields are (arrays element-wise).
    """

    result: float
    phases: Tuple[PhaseFeatures, PhaseFeatures, PhaseFeatures]
    positions: Tuple[np.ndarray, np.ndarray, np.ndarray]
    text: str
    peaks: np.ndarray = dataclasses.field(default_factory=lambda: np.zeros(0, dtype=PEAK_DTYPE))
    phi: np.ndarray = dataclasses.field(default_factory=lambda: np.zeros(3))
    amplitude: np.ndarray = dataclasses.field(default_factory=lambda: np.zeros(3))
    reliable: np.ndarray = dataclasses.field(default_factory=lambda: np.zeros(3, dtype=bool))
    cycles: int = 1

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Classification):
            return NotImplemented
        return (
            self.result == other.result
            and self.phases == other.phases
            and self.text == other.text
            and all(np.array_equal(a, b) for a, b in zip(self.positions, other.positions))
            and np.array_equal(self.peaks, other.peaks)
            and np.array_equal(self.phi, other.phi)
            and np.array_equal(self.amplitude, other.amplitude)
            and np.array_equal(self.reliable, other.reliable)
            and self.cycles == other.cycles
        )

    __hash__ = None  # type: ignore[assignment]

    def to_dict(self) -> dict:
        """The fields as plain Python values (lists for arrays), ready for
        ``json.dumps``: ``{"result", "phases": [{"phase", "n_c", ...,
        "signal_stat": {...}}], "positions": [[...], [...], [...]],
        "text"}``."""
        return {
            "result": self.result,
            "phases": [dataclasses.asdict(p) for p in self.phases],
            "positions": [p.tolist() for p in self.positions],
            "text": self.text,
        }


@dataclass(frozen=True, eq=False)
class Pulses:
    """Result of :func:`pulses`.

    Attributes
    ----------
    fault : bool
        True from 29 pulses on.
    peaks : numpy.ndarray
        Structured array of dtype :data:`PULSE_DTYPE`, one record per pulse
        position (at most 5000): ``order`` (sample index), ``max_size``,
        ``min_size`` (sample steps), ``distance``, ``half_wave``,
        ``avg_frame_value``, ``avg_diff_value_abs``, ``interval_length``,
        ``min_avg_frame_value``, ``max_avg_frame_value``.
    text : str
        The lines ``korvane pulses`` prints: one ``#Peak`` line per pulse
        position (every one, also past 5000), then ``Fault: F; #Peaks: N``.
    """

    fault: bool
    peaks: np.ndarray
    text: str

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Pulses):
            return NotImplemented
        return (
            self.fault == other.fault
            and self.text == other.text
            and np.array_equal(self.peaks, other.peaks)
        )

    __hash__ = None  # type: ignore[assignment]


@dataclass(frozen=True, eq=False)
class DistanceHistogram:
    """Result of :func:`distance_histogram`.

    Attributes
    ----------
    bins : numpy.ndarray
        Ten int32 counts of distances between successive peaks, in samples:
        1-30, 31-100, 101-200, 201-999, 1000-1999, ..., 5000-5999,
        6000-400000.
    n_mid_range_dist : int
        Distances in ranges 1 to 8.
    n_far_dist : int
        Distances in ranges 2 to 9.
    avg_abs_size : float
        Sum of the absolute sizes of all peaks but the first, over the number
        of peaks (float32 value).
    near_peaks : int
        Distances of 1 to 5999 samples (ranges 0 to 8).
    near_peak_ratio : float
        ``near_peaks`` over the number of peaks (float32 value).
    text : str
        The ``DistanceHistogram: (...) - NearPeaks: N, NearPeakRatio: R``
        line that ``korvane distances`` prints.
    """

    bins: np.ndarray
    n_mid_range_dist: int
    n_far_dist: int
    avg_abs_size: float
    near_peaks: int
    near_peak_ratio: float
    text: str

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, DistanceHistogram):
            return NotImplemented
        return (
            np.array_equal(self.bins, other.bins)
            and (self.n_mid_range_dist, self.n_far_dist, self.avg_abs_size, self.near_peaks,
                 self.near_peak_ratio, self.text)
            == (other.n_mid_range_dist, other.n_far_dist, other.avg_abs_size, other.near_peaks,
                other.near_peak_ratio, other.text)
        )

    __hash__ = None  # type: ignore[assignment]


# SignalStat objects by value. The classification returns the library's
# defaults, so nearly every call finds its statistics here; the objects are
# frozen, so sharing them is safe.
_stat_cache: dict = {}


def _stat(values: dict) -> SignalStat:
    key = tuple(values.values())
    stat = _stat_cache.get(key)
    if stat is None:
        stat = _new(SignalStat)
        stat.__dict__.update(values)
        if len(_stat_cache) < 64:
            _stat_cache[key] = stat
    return stat


def _make_phase(phase: int, features: dict, stat: SignalStat) -> PhaseFeatures:
    # The named fields straight into the instance dict: the fastest way to
    # fill a frozen dataclass (its generated __init__ sets them one by one).
    obj = _new(PhaseFeatures)
    d = obj.__dict__
    d["phase"] = phase
    d.update(features)
    d["signal_stat"] = stat
    return obj


def _classification(raw: dict, cycles: int = 1) -> Classification:
    features, stats = raw["features"], raw["stats"]
    obj = _new(Classification)
    d = obj.__dict__
    d["result"] = raw["result"]
    d["phases"] = (
        _make_phase(1, features[0], _stat(stats[0])),
        _make_phase(2, features[1], _stat(stats[1])),
        _make_phase(3, features[2], _stat(stats[2])),
    )
    d["positions"] = raw["positions"]
    d["text"] = raw["text"]
    d["peaks"] = raw["peaks"]
    d["phi"] = raw["phi"]
    d["amplitude"] = raw["amplitude"]
    d["reliable"] = raw["reliable"]
    d["cycles"] = cycles
    return obj


def _echo(text: str, echo: bool) -> None:
    if echo:
        sys.stdout.write(text)


def _path_bytes(path: Any) -> bytes:
    """``path`` (str, bytes or os.PathLike) as the bytes the system sees;
    ValueError for a NUL byte, which the system would cut the name at."""
    b = os.fsencode(path)
    if b"\0" in b:
        raise ValueError("embedded null byte")
    return b


def _flag(value: Any, what: str) -> bool:
    """``value`` if it is a bool (Python's or numpy's); TypeError otherwise,
    so that ``positions="no"`` is not taken for true."""
    if isinstance(value, (bool, np.bool_)):
        return bool(value)
    raise TypeError(f"{what} must be True or False, not {type(value).__name__} {value!r}")


def _channels(channels: Any) -> Optional[Tuple[int, int, int]]:
    """``channels`` as three 1-based analog channel numbers of a COMTRADE
    record (the tool's ``--channels I,J,K``), or None: TypeError for another
    type, ValueError for another count or a number below 1."""
    if channels is None:
        return None
    if isinstance(channels, (str, bytes)) or not hasattr(channels, "__len__"):
        raise TypeError(f"channels must be three ints, not {type(channels).__name__} {channels!r}")
    if len(channels) != 3:
        raise ValueError(f"channels must be three analog channel numbers, not {len(channels)}")
    for c in channels:
        if isinstance(c, (bool, np.bool_)) or not isinstance(c, (int, np.integer)):
            raise TypeError(f"channels must be three ints, not {channels!r}")
        if not 1 <= c <= 2**31 - 1:
            raise ValueError(f"channels count from 1, not {channels!r}")
    return (int(channels[0]), int(channels[1]), int(channels[2]))


def _int8_vector(a: Any, what: str, limit: Optional[Tuple[int, str]] = None) -> np.ndarray:
    """``a`` as a C-contiguous 1-D int8 array; a copy only if it is not
    contiguous. TypeError for any other dtype, ValueError for other shapes
    and, with ``limit`` = (most, message), for more than ``most`` samples,
    before anything is copied."""
    if not isinstance(a, np.ndarray):
        a = np.asarray(a)
    if a.dtype != np.int8:
        raise TypeError(
            f"{what} must be an int8 array, not {a.dtype}; convert it with "
            f"np.asarray(x, dtype=np.int8) if its values lie in -128..127"
        )
    if a.ndim != 1:
        raise ValueError(f"{what} must be one-dimensional, got shape {a.shape}")
    if limit is not None and a.shape[0] > limit[0]:
        raise ValueError(limit[1].format(n=a.shape[0]))
    if not a.flags.c_contiguous:
        a = np.ascontiguousarray(a)
    return a


# At most this many samples per phase: the library counts them in uint32.
_PHASE_LIMIT = (_UINT32_MAX, "more than 4294967295 samples per phase")


def _phases(measurement: Any) -> tuple:
    """Three contiguous 1-D int8 phases of equal length from a (3, N) array or
    a sequence of three 1-D arrays; rows that are contiguous are not copied."""
    if isinstance(measurement, np.ndarray):
        if measurement.dtype != np.int8:
            raise TypeError(
                f"measurement must be an int8 array, not {measurement.dtype}; convert it with "
                f"np.asarray(x, dtype=np.int8) if its values lie in -128..127"
            )
        if measurement.ndim != 2 or measurement.shape[0] != 3:
            raise ValueError(
                f"measurement must have shape (3, N), got {measurement.shape}"
            )
        if measurement.shape[1] > _PHASE_LIMIT[0]:
            raise ValueError(_PHASE_LIMIT[1])
        if measurement.flags.c_contiguous:
            return measurement[0], measurement[1], measurement[2]
        return tuple(np.ascontiguousarray(measurement[p]) for p in range(3))
    if isinstance(measurement, (str, bytes)) or not isinstance(measurement, Sequence):
        raise TypeError(
            "measurement must be an int8 array of shape (3, N) or a sequence of three 1-D "
            f"int8 arrays, not {type(measurement).__name__}"
        )
    if len(measurement) != 3:
        raise ValueError(f"measurement must hold three phases, got {len(measurement)}")
    phases = tuple(_int8_vector(measurement[p], f"phase {p + 1}", _PHASE_LIMIT) for p in range(3))
    for p in (1, 2):
        if phases[p].shape[0] != phases[0].shape[0]:
            raise ValueError(
                f"phase {p + 1} has {phases[p].shape[0]} samples, but phase 1 has "
                f"{phases[0].shape[0]}"
            )
    return phases


def _cycles(value: Any) -> int:
    """``cycles`` as an int in 1..2**32 - 1; TypeError for a non-integer."""
    if isinstance(value, (bool, np.bool_)):
        raise TypeError("cycles must be an integer, not bool")
    try:
        k = int(value.__index__())
    except AttributeError:
        raise TypeError(f"cycles must be an integer, not {type(value).__name__}") from None
    if not 1 <= k <= _UINT32_MAX:
        raise ValueError(f"cycles must be 1..{_UINT32_MAX}, not {k}")
    return k


def classify(measurement: ArrayLike, *, positions: bool = False, echo: bool = False,
             cycles: int = 1) -> Classification:
    """Classify one three-phase measurement.

    Parameters
    ----------
    measurement : numpy.ndarray or sequence of three numpy.ndarray
        int8 samples (sample steps), shape (3, N), or three 1-D int8 arrays of
        equal length N. Frames are 20000 samples; samples after the last whole
        frame are not analysed, fewer than 20000 give -1. Contiguous arrays are
        used in place, others copied.
    positions : bool, optional
        Also return the peak positions of every phase (and print them in
        ``text``, as ``korvane classify --positions``).
    echo : bool, optional
        Write ``text`` to ``sys.stdout`` (it shows in a notebook).
    cycles : int, optional
        Power cycles the recording spans (duration times power frequency),
        1 by default: the reference of the peaks' angles.

    Returns
    -------
    Classification
        Result, per-phase features, positions, text, the peak table and each
        phase's reference (``phi``, ``amplitude``, ``reliable``), all from one
        pass of the classification.

    Raises
    ------
    TypeError
        The samples are not int8 (the message names the dtype),
        ``positions`` or ``echo`` is not a bool, ``cycles`` not an integer.
    ValueError
        Wrong shape, phases of unequal length, more than 2**32 - 1 samples
        (checked before anything is copied), ``cycles`` below 1.

    Examples
    --------
    >>> m = korvane.load("demo/measurement.npy")
    >>> c = korvane.classify(m)
    >>> c.result, c.phases[0].n_c
    (0.8666666150093079, 54)
    >>> c.peaks[["phase", "position", "angle", "size"]][:2]
    """
    positions = _flag(positions, "positions")
    echo = _flag(echo, "echo")
    k = _cycles(cycles)
    p1, p2, p3 = _phases(measurement)
    c = _classification(_korvane.classify_resolved(p1, p2, p3, positions, k), k)
    _echo(c.text, echo)
    return c


def frames(measurement: ArrayLike) -> np.ndarray:
    """The frame table of a measurement: what the classification saw of each
    frame of 20000 samples.

    Parameters
    ----------
    measurement : numpy.ndarray or sequence of three numpy.ndarray
        As for :func:`classify`.

    Returns
    -------
    numpy.ndarray
        Structured array of dtype :data:`FRAME_DTYPE`, one record per phase
        and whole frame (phase 1 first, each in frame order; empty below
        20000 samples): ``phase`` (1..3), ``frame`` (0-based), ``level``
        (the frame's sample sum // 20000 toward zero, steps), ``scattering``
        (mean |x - level|, rounded, steps) and ``used`` (False for a crest
        frame whose level lies beyond 85 % of the phase's extreme level,
        which the peak statistics leave out). Computed by the classification
        itself, also when its result is -1.

    Raises
    ------
    TypeError, ValueError
        As :func:`classify`.

    Examples
    --------
    >>> t = korvane.frames(korvane.load("demo/measurement.npy"))
    >>> t[t["phase"] == 1]["level"][:4]
    """
    p1, p2, p3 = _phases(measurement)
    return _korvane.classify_resolved(p1, p2, p3, False, 1)["frames"]


@dataclass(frozen=True, eq=False)
class Pattern:
    """A phase-resolved pattern: peaks counted by phase, angle and size.

    Attributes
    ----------
    counts : numpy.ndarray
        uint64, shape (3, A, 256): ``counts[p - 1, a, s]`` peaks of phase p
        with an angle in ``[angle_edges[a], angle_edges[a + 1])`` degrees and
        the size ``s - 128`` steps. Sizes beyond -128..127 are counted in the
        edge bins, so that ``counts.sum()`` is the number of peaks.
    angle_edges : numpy.ndarray
        A + 1 float64 edges in degrees, 0 to 360.
    size_edges : numpy.ndarray
        257 float64 edges in steps, -128.5 to 127.5: bin s is centred on the
        size s - 128.
    """

    counts: np.ndarray
    angle_edges: np.ndarray
    size_edges: np.ndarray

    @property
    def angle_bins(self) -> int:
        """A, the number of angle bins."""
        return int(self.counts.shape[1])

    @property
    def total(self) -> int:
        """The number of peaks counted."""
        return int(self.counts.sum())

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Pattern):
            return NotImplemented
        return np.array_equal(self.counts, other.counts)

    __hash__ = None  # type: ignore[assignment]


@dataclass(frozen=True)
class PeakSizes:
    """Signed sizes of a classification's peaks, phase by phase, for
    :func:`korvane.plot.plot_phase_resolved` and :func:`distance_histogram`.

    ``sizes[p][i]`` is the size of peak ``i`` of phase ``p + 1`` (at
    ``positions[p][i]``): its sample minus the level of its frame, in 8-bit
    steps, the ``size`` column of :attr:`Classification.peaks`. ``length`` is
    the number of samples per phase, which maps positions to phase angles.
    """

    positions: Tuple[np.ndarray, np.ndarray, np.ndarray]
    sizes: Tuple[np.ndarray, np.ndarray, np.ndarray]
    length: int


def peak_sizes(measurement: ArrayLike, classification: Classification) -> PeakSizes:
    """The peak table of ``classification`` split by phase: positions (int64)
    and signed sizes (int64) of every peak, with the measurement's length.

    ``classification`` is :func:`classify`'s result for ``measurement``
    (with or without ``positions=True``); nothing is read again from the
    samples, ``measurement`` gives only the length.
    """
    if not isinstance(classification, Classification):
        raise TypeError(f"classification must be a korvane.Classification, not "
                        f"{type(classification).__name__}")
    if isinstance(measurement, np.ndarray) and measurement.ndim == 2:
        length = int(measurement.shape[1])
    else:
        length = len(measurement[0])
    peaks = classification.peaks
    phase = peaks["phase"]
    positions = tuple(peaks["position"][phase == p].astype(np.int64) for p in (1, 2, 3))
    sizes = tuple(peaks["size"][phase == p].astype(np.int64) for p in (1, 2, 3))
    return PeakSizes(positions, sizes, length)  # type: ignore[arg-type]


def _peak_columns(table: Any) -> Tuple[np.ndarray, np.ndarray, np.ndarray]:
    """(phase, angle, size) of one peak table: a Classification, a
    structured array or a DataFrame with those columns."""
    if isinstance(table, Classification):
        table = table.peaks
    try:
        phase, angle, size = table["phase"], table["angle"], table["size"]
    except (KeyError, ValueError, IndexError, TypeError):
        raise TypeError(
            "a peak table must be a Classification, a structured array or a DataFrame with "
            f"the columns phase, angle and size, not {type(table).__name__}"
        ) from None
    phase, angle, size = np.asarray(phase), np.asarray(angle), np.asarray(size)
    if phase.dtype.kind not in "iu" or size.dtype.kind not in "iu" or angle.dtype.kind not in "fiu":
        raise TypeError("a peak table needs integer phase and size columns and a numeric angle")
    return phase, angle.astype(np.float64), size


def prpd(peak_table_or_tables: Any, angle_bins: int = 72) -> Pattern:
    """The phase-resolved pattern of one or many peak tables.

    Parameters
    ----------
    peak_table_or_tables : peak table or sequence of peak tables
        A :class:`Classification`, its ``peaks`` (or any structured array
        with ``phase``, ``angle`` and ``size`` fields), a DataFrame with those
        columns (the second table of ``classify_files(..., peaks=True)``), or
        a list of any of them, which are accumulated.
    angle_bins : int, optional
        A: bins of 360/A degrees, 72 (5 degrees) by default, 1..36000.

    Returns
    -------
    Pattern
        Counts of shape (3, A, 256) with their edges, binned exactly as
        ``korvane prpd`` bins them.

    Raises
    ------
    TypeError
        Not a peak table, or ``angle_bins`` not an integer.
    ValueError
        ``angle_bins`` outside 1..36000, a phase outside 1..3, an angle
        outside [0, 360) or NaN; nothing is counted then.

    Examples
    --------
    >>> c = korvane.classify(korvane.load("demo/measurement.npy"))
    >>> pattern = korvane.prpd(c)
    >>> pattern.counts.shape, pattern.total == len(c.peaks)
    ((3, 72, 256), True)
    """
    try:
        bins = int(angle_bins.__index__())
    except AttributeError:
        raise TypeError(f"angle_bins must be an integer, not {type(angle_bins).__name__}") from None
    if not 1 <= bins <= 36000:
        raise ValueError(f"angle_bins must be 1..36000, not {bins}")
    tables = peak_table_or_tables
    if isinstance(tables, (Classification, np.ndarray)) or hasattr(tables, "columns"):
        tables = [tables]
    columns = [_peak_columns(t) for t in tables]
    phase = np.concatenate([c[0] for c in columns]) if columns else np.zeros(0, np.int64)
    angle = np.concatenate([c[1] for c in columns]) if columns else np.zeros(0)
    size = np.concatenate([c[2] for c in columns]) if columns else np.zeros(0, np.int64)
    if phase.size:
        bad = (phase < 1) | (phase > 3)
        if bad.any():
            raise ValueError(f"phase must be 1..3, not {phase[bad][0]}")
        bad = ~((angle >= 0.0) & (angle < 360.0))
        if bad.any():
            raise ValueError(f"angle must lie in [0, 360), not {angle[bad][0]}")
    size = np.clip(size, -128, 127)
    counts = _korvane.prpd_counts(np.ascontiguousarray(phase, dtype=np.uint8),
                                  np.ascontiguousarray(angle, dtype=np.float64),
                                  np.ascontiguousarray(size, dtype=np.int32), bins)
    angle_edges = 360.0 * np.arange(bins + 1, dtype=np.float64) / bins
    size_edges = np.arange(-128, 129, dtype=np.float64) - 0.5
    return Pattern(counts, angle_edges, size_edges)


def pulses(signal: ArrayLike, *, echo: bool = False) -> Pulses:
    """Check one signal for narrow rising pulses, as ``korvane pulses``.

    Parameters
    ----------
    signal : numpy.ndarray
        1-D int8 samples (sample steps), at most 2**31 - 1 of them.
    echo : bool, optional
        Write ``text`` to ``sys.stdout``.

    Returns
    -------
    Pulses
        ``fault`` (29 or more pulse positions), the peak records and the text.

    Raises
    ------
    TypeError
        Not int8.
    ValueError
        Not 1-D, or too long.
    """
    echo = _flag(echo, "echo")
    s = _int8_vector(signal, "signal", (int(_INT32.max), "signal has {n} samples, more than 2147483647"))
    raw = _korvane.pulses(s)
    result = Pulses(bool(raw["fault"]), raw["peaks"], raw["text"])
    _echo(result.text, echo)
    return result


def _integers(a: Any, what: str, info: np.iinfo, dtype: type, keep: int) -> np.ndarray:
    """The first ``keep`` values of ``a`` as a contiguous ``dtype`` array,
    every value checked to fit it."""
    a = np.asarray(a)
    if a.dtype.kind not in "iu" and not (a.dtype.kind == "f" and a.size == 0):
        raise TypeError(f"{what} must be an integer array, not {a.dtype}")
    if a.ndim != 1:
        raise ValueError(f"{what} must be one-dimensional, got shape {a.shape}")
    if a.size and (a.min() < info.min or a.max() > info.max):
        bad = a[(a < info.min) | (a > info.max)][0]
        raise ValueError(f"{what}: {bad} does not fit {np.dtype(dtype).name}")
    return np.ascontiguousarray(a[:keep], dtype=dtype)


def distance_histogram(
    orders: ArrayLike, sizes: Optional[ArrayLike] = None, *, echo: bool = False
) -> DistanceHistogram:
    """Histogram of the distances between successive peaks, as ``korvane distances``.

    Parameters
    ----------
    orders : array_like of int
        Peak positions in samples, in list order; each must fit int32.
    sizes : array_like of int, optional
        Peak sizes in sample steps (fit int16), one per order; zeros when
        omitted. Only the first 5000 peaks take part, as in the library.
    echo : bool, optional
        Write ``text`` to ``sys.stdout``.

    Returns
    -------
    DistanceHistogram

    Raises
    ------
    TypeError
        Not integers.
    ValueError
        Not 1-D, unequal lengths, or a value out of range.
    """
    echo = _flag(echo, "echo")
    # Every value is checked; only the peaks the library keeps are converted.
    keep = _korvane.peak_list_capacity
    o = _integers(orders, "orders", _INT32, np.int32, keep)
    s = (np.zeros(o.shape[0], dtype=np.int16) if sizes is None
         else _integers(sizes, "sizes", _INT16, np.int16, keep))
    n_orders = np.shape(orders)[0]
    n_sizes = n_orders if sizes is None else np.shape(sizes)[0]
    if n_sizes != n_orders:
        raise ValueError(f"{n_orders} orders but {n_sizes} sizes")
    result = DistanceHistogram(**_korvane.distance_histogram(o, s))
    _echo(result.text, echo)
    return result


def _bin(value: Any, what: str) -> int:
    try:
        v = int(value.__index__())
    except AttributeError:
        raise TypeError(f"{what} must be an integer, not {type(value).__name__}") from None
    if not int(_INT32.min) <= v <= int(_INT32.max):
        raise ValueError(f"{what} {v} does not fit int32")
    return v


def filter_frequencies(
    signal: ArrayLike, from_bin: int, to_bin: int, *, out: Optional[np.ndarray] = None
) -> np.ndarray:
    """Remove frequency bins ``from_bin..to_bin`` and their mirrors (OrvFFT).

    Transforms the signal with a radix-2 FFT, zeroes bins ``from_bin`` to
    ``to_bin`` and ``N - to_bin`` to ``N - from_bin``, transforms back and
    truncates the real parts to int8, as ``korvane filter``. ``from_bin >
    to_bin`` removes nothing (each sample comes back or one step nearer 0).

    Parameters
    ----------
    signal : numpy.ndarray
        1-D int8 samples; the length must be 0 or a power of two.
    from_bin, to_bin : int
        The band, in FFT bins (bin k is k cycles per signal length); with
        ``from_bin <= to_bin`` it must lie within 1..N-1.
    out : numpy.ndarray, optional
        A writable C-contiguous 1-D int8 array of the same length to write to;
        it may be ``signal`` itself (in place).

    Returns
    -------
    numpy.ndarray
        A new int8 array, or ``out``.

    Raises
    ------
    TypeError
        Not int8 (``signal`` or ``out``), or a bin that is not an integer.
    ValueError
        A length that is not 0 or a power of two, a band outside 1..N-1 (the
        library's message), a wrong ``out``; nothing is written then.
    MemoryError
        Length above 0x0FFFFFFF.
    """
    s = _int8_vector(signal, "signal", (_UINT32_MAX, "more than 4294967295 samples"))
    f, t = _bin(from_bin, "from_bin"), _bin(to_bin, "to_bin")
    if out is None:
        target = np.empty(s.shape[0], dtype=np.int8)
    else:
        if not isinstance(out, np.ndarray) or out.dtype != np.int8:
            raise TypeError("out must be an int8 numpy array")
        if out.ndim != 1 or not out.flags.c_contiguous:
            raise ValueError("out must be a C-contiguous 1-D array")
        target = out
    _korvane.filter_frequencies(s, target, f, t)
    return target


def test_spectrum(length: int) -> np.ndarray:
    """The OrvFFT self-test: the centred, scaled real-part spectrum of ten sine
    cycles over ``length`` samples, as ``korvane spectrum``.

    Parameters
    ----------
    length : int
        0 or a power of two.

    Returns
    -------
    numpy.ndarray
        int8 values -100..100, bin 0 at index ``length // 2``.

    Raises
    ------
    TypeError
        Not an integer.
    ValueError
        Not 0 nor a power of two (the library's message), outside the
        32-bit unsigned range.
    MemoryError
        A power of two above 0x0FFFFFFF.
    """
    try:
        n = int(length.__index__())
    except AttributeError:
        raise TypeError(f"length must be an integer, not {type(length).__name__}") from None
    if not 0 <= n <= _UINT32_MAX:
        raise ValueError(f"length {n} is outside 0..{_UINT32_MAX}")
    out = np.empty(n, dtype=np.int8)
    _korvane.test_spectrum(out)
    return out


# Not a test, whatever pytest makes of its name when it is imported into one.
test_spectrum.__test__ = False  # type: ignore[attr-defined]


def load(
    path: PathLike,
    *,
    format: Optional[str] = None,
    measurement: Optional[Union[int, str]] = None,
    metadata: Optional[PathLike] = None,
    channels: Optional[Sequence[int]] = None,
) -> np.ndarray:
    """Read a signal or measurement file with the rules of the ``korvane`` tool.

    Parameters
    ----------
    path : str, bytes or os.PathLike
        ``.npy`` (versions 1-3, dtype int8, C order; 1-D or (3, N)),
        ``.csv``/``.txt`` (integers -128..127, separated by commas, spaces,
        tabs, line ends; ``#`` comments), one measurement of a ``.parquet``
        file of signal columns or of an HDF5 file (``FILE.h5``,
        ``FILE.h5:/dataset``, ``FILE.h5:/dataset[i]``), a COMTRADE record
        (``.cfg`` with its ``.dat``, ``.cff``), anything else raw signed
        bytes.
    format : str, optional
        Overrides the extension, as the tool's ``--format``: one of
        ``korvane.FORMATS`` (``raw``, ``csv``, ``npy``, ``parquet``,
        ``hdf5``, ``comtrade``).
    measurement : int or str, optional
        Which measurement of a file of several (``.parquet``, HDF5): its
        0-based position (the K-th triple of columns or group of the
        metadata, the K-th measurement of the file's datasets), or its
        selector as a string: with ``metadata`` the ``id_measurement`` of a
        ``.parquet`` file, ``"/dataset[i]"`` of an HDF5 file. Needed when
        the file holds more than one.
    metadata : path, optional
        The metadata CSV (``signal_id,id_measurement,phase[,target]``) that
        groups a ``.parquet`` file's columns into measurements.
    channels : three ints, optional
        The 1-based analog channels of a COMTRADE record that hold the three
        phases (the tool's ``--channels I,J,K``), instead of the channels
        whose phase fields name A, B, C.

    Returns
    -------
    numpy.ndarray
        int8; shape (3, N) for a measurement, else 1-D. Read straight into
        the array; at most 4294967295 samples per row, the tool's limit (more
        is an ``OSError`` naming the file).

    Examples
    --------
    >>> korvane.load("train.parquet", measurement="0", metadata="metadata_train.csv").shape  # doctest: +SKIP
    (3, 800000)
    >>> korvane.load("archive.h5", measurement=2).shape  # doctest: +SKIP
    (3, 800000)

    Raises
    ------
    FormatError
        A ``ValueError``: malformed contents; the message is the tool's
        ``FILE: PROBLEM`` (``line N: ...`` for CSV).
    ValueError
        ``embedded null byte``: the path holds a NUL byte; ``measurement``
        missing for a file of several, or given for a file of one signal or
        measurement; an unknown ``format``.
    FileNotFoundError, PermissionError, IsADirectoryError, OSError
        The file cannot be read.
    IndexError
        ``measurement`` past the measurements of the file.
    KeyError
        No measurement of the file has that selector.
    """
    chosen = _channels(channels)
    if format is not None and format not in _korvane.format_names:
        names = ", ".join(repr(name) for name in _korvane.format_names)
        raise ValueError(f"format must be one of {names} or None, not {format!r}")
    # A file of several measurements read by expansion, as classify_files does.
    kind = _korvane.file_format(_path_bytes(path), format)
    if kind == "parquet" or (kind == "hdf5" and measurement is not None):
        from ._files import expand_inputs

        items = expand_inputs([path], format=format, metadata=metadata)
        if measurement is None:
            if len(items) != 1:
                raise ValueError(f"{os.fsdecode(path)} holds {len(items)} measurements: give measurement=")
            item = items[0]
        elif isinstance(measurement, str):
            name = f"{os.fsdecode(path)}:{measurement}"
            found = [i for i in items if i.name == name]
            if not found:
                raise KeyError(f"{os.fsdecode(path)} has no measurement {measurement!r}")
            item = found[0]
        else:
            k = int(measurement.__index__())
            if not 0 <= k < len(items):
                raise IndexError(f"measurement {k} of {len(items)} in {os.fsdecode(path)}")
            item = items[k]
        encoded = None if item.metadata is None else os.fsencode(item.metadata)
        return _korvane.load_measurement([os.fsencode(s) for s in item.sources], item.index, format, encoded,
                                         chosen)
    if measurement is not None:
        raise ValueError("measurement= selects a measurement of a file of several (.parquet, HDF5)")
    return _korvane.load(_path_bytes(path), format, chosen)

"""Figures of measurements and their classification, drawn with matplotlib.

Every function draws into an ``ax`` you pass (a :class:`matplotlib.axes.Axes`)
or, without one, into a new :class:`matplotlib.figure.Figure` made without
pyplot, and returns the figure. Nothing calls ``show()``; all of it works with
the non-interactive Agg backend, and in a notebook the returned figure shows
itself.

Example
-------
>>> import korvane, korvane.plot
>>> m = korvane.load("demo/measurement.npy")
>>> c = korvane.classify(m, positions=True)
>>> korvane.plot.plot_measurement(m, c).savefig("measurement.png")
>>> korvane.plot.plot_phase_resolved(c, m).savefig("prpd.png")

Units: samples along the measurement, signed 8-bit steps for values, degrees
of the power cycle for phase angles, FFT bins for frequencies.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Sequence

import numpy as np
from matplotlib.axes import Axes
from matplotlib.figure import Figure
from matplotlib.ticker import MaxNLocator

__all__ = [
    "PHASE_COLOURS",
    "DISTANCE_RANGES",
    "PeakSizes",
    "envelope",
    "peak_sizes",
    "plot_measurement",
    "plot_phase_resolved",
    "plot_distances",
    "plot_filter",
    "format_result",
    "result_class",
]

FRAME_LENGTH = 20000
"""Samples per frame: the unit the library derives levels and scattering from."""

PHASE_COLOURS = ("#0072B2", "#D55E00", "#009E73")
"""One colour per phase (blue, vermilion, green), told apart with colour blindness too."""

DISTANCE_RANGES = (
    (1, 30), (31, 100), (101, 200), (201, 999), (1000, 1999),
    (2000, 2999), (3000, 3999), (4000, 4999), (5000, 5999), (6000, 400000),
)
"""The ten distance ranges of the peak distance histogram, inclusive, in samples."""

# Frame boundaries are drawn only while they stay this many pixels apart.
_MIN_FRAME_LINE_GAP_PX = 4


def format_result(result: float) -> str:
    """The classification result as the library's result line shows it: the
    single-precision value with at most seven significant digits, trailing
    zeros dropped (``0.8666666``, ``-1``, ``0``, and ``0.7`` for the value whose
    shortest decimal is ``0.70000005``); ``-`` for no result. The exact value
    stays in the data."""
    if result is None or (isinstance(result, float) and np.isnan(result)):
        return "-"
    from korvane import _korvane

    # The tool's summary line uses the same text.
    return _korvane.result_text(float(np.float32(result)))


def result_class(result: float | None) -> str:
    """The class of a result: ``"invalid"`` for -1 (not analysable), ``"zero"``
    for 0, ``"graded"`` for 0.6 to 1.0 and ``"none"`` when there is no result."""
    if result is None or (isinstance(result, float) and np.isnan(result)):
        return "none"
    if result < 0:
        return "invalid"
    if result == 0:
        return "zero"
    return "graded"


def _result_words(result: float) -> str:
    return {"invalid": "not analysable", "zero": "no weighted pattern",
            "graded": "graded", "none": "no result"}[result_class(result)]


def _new_axes(ax: Axes | None, figsize: tuple[float, float]) -> tuple[Figure, Axes]:
    if ax is not None:
        return ax.figure, ax
    fig = Figure(figsize=figsize, layout="constrained")
    return fig, fig.add_subplot()


def _as_phases(measurement: Any) -> list[np.ndarray]:
    """Three 1-D arrays from a (3, N) array or a sequence of three signals."""
    if isinstance(measurement, np.ndarray):
        if measurement.ndim != 2 or measurement.shape[0] != 3:
            raise ValueError(f"a measurement has shape (3, N), not {measurement.shape}")
        return [measurement[p] for p in range(3)]
    phases = [np.asarray(s) for s in measurement]
    if len(phases) != 3 or any(s.ndim != 1 for s in phases):
        raise ValueError("a measurement is three 1-D signals")
    if len({len(s) for s in phases}) != 1:
        raise ValueError(f"the phases have unequal lengths {[len(s) for s in phases]}")
    return phases


def _legend(ax: Axes, **style: Any) -> None:
    """A legend when anything carries a label (an empty phase draws nothing)."""
    if ax.get_legend_handles_labels()[0]:
        ax.legend(**style)


def _pixel_width(ax: Axes) -> int:
    return max(64, int(round(ax.bbox.width)))


def envelope(signal: np.ndarray, buckets: int) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """Minimum and maximum of ``signal`` in ``buckets`` equal stretches.

    Returns ``(edges, lo, hi)``: ``edges`` (``len(lo) + 1`` sample indices, the
    first 0, the last ``len(signal)``) bound the stretches, ``lo[i]`` and
    ``hi[i]`` are the extremes of ``signal[edges[i]:edges[i+1]]``. With fewer
    samples than buckets every sample is its own stretch. One pass over the
    data, so 8,000,000 samples take a few milliseconds.
    """
    signal = np.asarray(signal)
    n = len(signal)
    if n == 0:
        empty = np.zeros(0, dtype=signal.dtype)
        return np.zeros(1, dtype=np.int64), empty, empty
    buckets = max(1, min(int(buckets), n))
    edges = (np.arange(buckets + 1, dtype=np.int64) * n) // buckets
    starts = edges[:-1]
    return edges, np.minimum.reduceat(signal, starts), np.maximum.reduceat(signal, starts)


def _draw_envelope(ax: Axes, signal: np.ndarray, buckets: int, **style: Any):
    edges, lo, hi = envelope(signal, buckets)
    if len(lo) == 0:
        return None
    # Step plot: stretch i spans edges[i]..edges[i+1]; the last value repeats
    # so that the final stretch is drawn too.
    lo = np.append(lo, lo[-1]).astype(np.float64)
    hi = np.append(hi, hi[-1]).astype(np.float64)
    return ax.fill_between(edges, lo, hi, step="post", linewidth=0.6, **style)


def _positions(classification: Any) -> list[np.ndarray]:
    pos = getattr(classification, "positions", None)
    if pos is None:
        return [np.zeros(0, dtype=np.int64)] * 3
    return [np.asarray(p, dtype=np.int64) for p in pos]


def _require_positions(classification: Any) -> list[np.ndarray]:
    """The positions of a classification that has them: one made without
    positions has none for peaks it counted."""
    positions = _positions(classification)
    counted = any(getattr(f, "n_c", 0) for f in _phase_counts(classification))
    if counted and not any(len(p) for p in positions):
        raise ValueError("the classification holds no peak positions: classify with positions=True")
    return positions


def _phase_counts(classification: Any) -> list[Any]:
    phases = getattr(classification, "phases", None) or ()
    return list(phases)


def plot_measurement(measurement: Any, classification: Any, *, ax: Axes | None = None,
                     buckets: int | None = None, title: str | None = None,
                     rasterized: bool = False) -> Figure:
    """The three phases with their coincident peaks.

    Each phase is drawn as its min/max envelope, decimated to the pixel width
    of ``ax`` (or to ``buckets`` stretches), one colour per phase; every peak
    position of ``classification.positions`` is marked on its phase's trace at
    the sample's value (white-edged dots); frame boundaries (every 20000
    samples) are faint vertical lines while they stay a few pixels apart. The
    title carries the result, the legend the peak counts of each phase.

    Parameters
    ----------
    measurement : int8 array of shape (3, N), or three 1-D int8 arrays
        The samples, in phase order.
    classification : korvane.Classification
        Its result and counts; classify with ``positions=True`` to get markers.
    ax : matplotlib.axes.Axes, optional
        Where to draw; a new 12 x 4 inch figure without it.
    buckets : int, optional
        Number of envelope stretches; the axes' width in pixels by default.
    title : str, optional
        Title in place of ``"Result R (class)"``.
    rasterized : bool
        Store the envelopes as an image inside vector output (SVG, PDF):
        files a third of the size; markers and text stay vector.

    Returns
    -------
    matplotlib.figure.Figure
    """
    phases = _as_phases(measurement)
    fig, ax = _new_axes(ax, (12, 4))
    n = len(phases[0])
    nb = buckets if buckets is not None else _pixel_width(ax)
    positions = _positions(classification)
    counts = _phase_counts(classification)
    for p, signal in enumerate(phases):
        colour = PHASE_COLOURS[p]
        label = f"P{p + 1}"
        if p < len(counts):
            f = counts[p]
            label += f"  N_C {f.n_c}  (+{f.n_p} / \u2212{f.n_n})"
        _draw_envelope(ax, signal, nb, color=colour, alpha=0.45, label=label, gid=f"envelope-P{p + 1}",
                       rasterized=rasterized)
        pos = positions[p] if p < len(positions) else np.zeros(0, dtype=np.int64)
        pos = pos[(pos >= 0) & (pos < n)]
        ax.plot(pos, signal[pos].astype(np.float64), linestyle="none", marker="o", markersize=5.5,
                markerfacecolor=colour, markeredgecolor="white", markeredgewidth=0.8,
                zorder=5, gid=f"peaks-P{p + 1}")
    if n > 0:
        ax.set_xlim(0, n)
        frames = n // FRAME_LENGTH
        if frames > 0 and ax.bbox.width / max(frames, 1) >= _MIN_FRAME_LINE_GAP_PX:
            xs = np.arange(1, frames + 1) * FRAME_LENGTH
            ax.vlines(xs, 0, 1, transform=ax.get_xaxis_transform(), colors="0.5",
                      alpha=0.25, linewidth=0.6, zorder=0, gid="frames")
    ax.set_xlabel(f"sample of {n:,} per phase (faint lines: frames of {FRAME_LENGTH})")
    ax.set_ylabel("value (8-bit steps)")
    ax.ticklabel_format(axis="x", style="plain")
    ax.grid(axis="y", alpha=0.2)
    result = getattr(classification, "result", None)
    if title is None:
        title = f"Result {format_result(result)} ({_result_words(result)})"
    ax.set_title(title, loc="left")
    # Above the axes, right of the title, so that it hides no sample.
    _legend(ax, loc="lower right", bbox_to_anchor=(1.0, 1.0), fontsize="small", frameon=False,
              ncols=3, borderaxespad=0.2)
    return fig


@dataclass(frozen=True)
class PeakSizes:
    """Signed sizes of a classification's peaks, for :func:`plot_phase_resolved`.

    ``sizes[p][i]`` is the size of peak ``i`` of phase ``p`` (at
    ``positions[p][i]``): its sample minus the level of its frame (the frame's
    sample sum divided by 20000, truncated toward zero), in 8-bit steps. That
    is the peak's signed extreme, the value the library weighs and averages.
    ``length`` is the number of samples per phase, which maps positions to
    phase angles.
    """

    positions: tuple[np.ndarray, np.ndarray, np.ndarray]
    sizes: tuple[np.ndarray, np.ndarray, np.ndarray]
    length: int


def _frame_levels(signal: np.ndarray) -> np.ndarray:
    frames = len(signal) // FRAME_LENGTH
    sums = signal[: frames * FRAME_LENGTH].reshape(frames, FRAME_LENGTH).sum(axis=1, dtype=np.int64)
    # Truncation toward zero, as the library divides.
    return np.sign(sums) * (np.abs(sums) // FRAME_LENGTH)


def peak_sizes(measurement: Any, classification: Any) -> PeakSizes:
    """The signed sizes of ``classification``'s peaks, read from ``measurement``.

    ``classification`` must come from ``korvane.classify(measurement,
    positions=True)``. Positions outside the whole frames are dropped.

    Raises
    ------
    ValueError
        When ``classification`` counted peaks but holds no positions (it was
        made without ``positions=True``).
    """
    phases = _as_phases(measurement)
    positions = _require_positions(classification)
    out_pos, out_size = [], []
    for p, signal in enumerate(phases):
        levels = _frame_levels(signal)
        pos = positions[p] if p < len(positions) else np.zeros(0, dtype=np.int64)
        pos = pos[(pos >= 0) & (pos < len(levels) * FRAME_LENGTH)]
        out_pos.append(pos)
        out_size.append(signal[pos].astype(np.int64) - levels[pos // FRAME_LENGTH])
    return PeakSizes(tuple(out_pos), tuple(out_size), len(phases[0]))


def plot_phase_resolved(classification: Any, peaks: Any, *, ax: Axes | None = None,
                        cycles: float = 1, hist: bool = False,
                        bins: tuple[int, int] = (72, 32)) -> Figure:
    """The phase-resolved peak pattern: where in the power cycle the peaks sit.

    x is the position in the power cycle in degrees (0 to 360; the
    measurement spans ``cycles`` cycles, one by default), y the signed peak
    size in 8-bit steps, one colour per phase, over a faint reference sine
    (a full-scale sine of the cycle, for orientation only). With
    ``hist=True`` a 2-D histogram of the counts of all phases replaces the
    points.

    Parameters
    ----------
    classification : korvane.Classification
        Classified with ``positions=True``; its result goes into the title.
    peaks : PeakSizes, or the measurement
        The peaks' signed sizes: a :class:`PeakSizes` from :func:`peak_sizes`,
        or the measurement itself (int8, shape (3, N) or three signals), from
        which they are read.
    cycles : float
        Power cycles the measurement spans.
    hist : bool
        Draw a 2-D histogram of counts (``bins`` = (angle bins, size bins)).

    Returns
    -------
    matplotlib.figure.Figure

    Raises
    ------
    ValueError
        When ``peaks`` is the measurement and ``classification`` was made
        without ``positions=True`` (it counted peaks but holds no positions).
    """
    if not isinstance(peaks, PeakSizes):
        peaks = peak_sizes(peaks, classification)
    if not cycles > 0:
        raise ValueError(f"cycles must be positive, not {cycles}")
    fig, ax = _new_axes(ax, (7, 4.2))
    length = max(peaks.length, 1)
    angles = [(np.asarray(p, dtype=np.float64) * (360.0 * cycles / length)) % 360.0
              for p in peaks.positions]
    sizes = [np.asarray(s, dtype=np.float64) for s in peaks.sizes]
    top = max([10.0] + [float(np.abs(s).max()) for s in sizes if len(s)]) * 1.12
    x = np.linspace(0.0, 360.0, 361)
    ax.plot(x, top / 1.12 * np.sin(np.radians(x)), color="0.55", alpha=0.35, linewidth=1.2,
            zorder=1, gid="reference-sine")
    ax.axhline(0, color="0.5", linewidth=0.6, alpha=0.5, zorder=1)
    if hist:
        all_a = np.concatenate(angles) if angles else np.zeros(0)
        all_s = np.concatenate(sizes) if sizes else np.zeros(0)
        counts, xe, ye = np.histogram2d(all_a, all_s, bins=bins, range=[[0, 360], [-top, top]])
        masked = np.ma.masked_equal(counts.T, 0)
        mesh = ax.pcolormesh(xe, ye, masked, cmap="viridis", zorder=2, gid="histogram")
        bar = fig.colorbar(mesh, ax=ax, label="peaks per cell")
        bar.locator = MaxNLocator(integer=True)
        bar.update_ticks()
    else:
        for p in range(len(angles)):
            ax.scatter(angles[p], sizes[p], s=22, color=PHASE_COLOURS[p], edgecolors="white",
                       linewidths=0.5, alpha=0.9, zorder=3, label=f"P{p + 1} ({len(angles[p])})",
                       gid=f"peaks-P{p + 1}")
        # Above the axes: the points may sit anywhere inside.
        _legend(ax, loc="lower right", bbox_to_anchor=(1.0, 1.0), fontsize="small", frameon=False, ncols=3,
                  borderaxespad=0.2, handletextpad=0.1, columnspacing=0.8)
    ax.set_xlim(0, 360)
    ax.set_ylim(-top, top)
    ax.set_xticks(np.arange(0, 361, 45))
    ax.set_xlabel("phase angle (degrees of the power cycle)")
    ax.set_ylabel("peak size (steps from the frame level)")
    ax.grid(alpha=0.2)
    # Raised above the legend row, which narrow figures could not fit beside it.
    ax.set_title(f"Phase-resolved, result {format_result(classification.result)}", loc="left",
                 pad=4 if hist else 18)
    return fig


def _bins_of(histogram: Any) -> np.ndarray:
    bins = getattr(histogram, "bins", histogram)
    bins = np.asarray(bins, dtype=np.int64)
    if bins.shape != (10,):
        raise ValueError(f"a distance histogram has 10 bins, not {bins.shape}")
    return bins


def plot_distances(histogram: Any, *, ax: Axes | None = None,
                   labels: Sequence[str] | None = None) -> Figure:
    """The ten distance ranges of a peak distance histogram as bars.

    Parameters
    ----------
    histogram : korvane.DistanceHistogram, ten counts, or a list of either
        One histogram, or several (one per phase, say) drawn as grouped bars
        in the phase colours.
    labels : list of str, optional
        Legend labels of several histograms (``P1``, ``P2``, ... by default).

    Each bar group is labelled with its range in samples (``1-30`` ...
    ``6000-400000``); each bar carries its count. With one histogram that
    has them, the title shows its near peaks and near-peak ratio.

    Returns
    -------
    matplotlib.figure.Figure
    """
    single = hasattr(histogram, "bins") or all(np.isscalar(v) for v in histogram)
    hists = [histogram] if single else list(histogram)
    counts = [_bins_of(h) for h in hists]
    if labels is None:
        labels = [f"P{i + 1}" for i in range(len(counts))]
    fig, ax = _new_axes(ax, (7, 4.2))
    x = np.arange(10)
    width = 0.8 / max(len(counts), 1)
    for i, c in enumerate(counts):
        colour = PHASE_COLOURS[i % 3] if len(counts) > 1 else "#4C6A92"
        bars = ax.bar(x - 0.4 + width * (i + 0.5), c, width, color=colour,
                      label=labels[i] if len(counts) > 1 else None)
        # Side by side, counts of two or more digits would run into each
        # other: several histograms label their bars upright.
        ax.bar_label(bars, labels=[str(v) if v else "" for v in c], fontsize="x-small", padding=1,
                     rotation=90 if len(counts) > 1 else 0)
    ax.set_xticks(x, [f"{lo}\u2013{hi}" for lo, hi in DISTANCE_RANGES], rotation=35, ha="right",
                  fontsize="small")
    ax.set_xlabel("distance to the previous peak (samples)")
    ax.set_ylabel("peaks")
    ax.yaxis.set_major_locator(MaxNLocator(integer=True))
    ax.margins(y=0.18 if len(counts) > 1 else 0.12)
    # Counts are never negative: the axis starts at 0, and an empty histogram
    # still shows a scale up to 1.
    ax.set_ylim(0, max(ax.get_ylim()[1], 1))
    ax.grid(axis="y", alpha=0.2)
    if len(counts) > 1:
        _legend(ax, fontsize="small")
    title = "Distances between successive peaks"
    h = hists[0]
    if single and hasattr(h, "near_peaks"):
        title += f" \u2013 near peaks {h.near_peaks}, ratio {h.near_peak_ratio:.2f}"
    ax.set_title(title, loc="left")
    return fig


def plot_filter(signal: np.ndarray, filtered: np.ndarray, from_bin: int, to_bin: int, *,
                axes: Sequence[Axes] | None = None, buckets: int | None = None,
                rasterized: bool = False) -> Figure:
    """A band-stop filter at work: spectra before and after, and both signals.

    The upper axes shows the magnitude spectra of ``signal`` and ``filtered``
    over the bins 0 to length-1 (log scale, decimated to the pixel width by
    the maximum of each stretch) with the stopped band ``from_bin..to_bin`` and
    its mirror ``length-to_bin..length-from_bin`` shaded; the lower one the
    two signals as envelopes. ``from_bin > to_bin`` stops nothing.

    Parameters
    ----------
    signal, filtered : 1-D int8 arrays of equal length
        Input and output of ``korvane.filter_frequencies(signal, from_bin, to_bin)``.
    axes : two Axes, optional
        Where to draw the spectra and the signals; a new figure without them.
    rasterized : bool
        Store spectra and envelopes as images inside vector output.

    Returns
    -------
    matplotlib.figure.Figure
    """
    signal = np.asarray(signal)
    filtered = np.asarray(filtered)
    if signal.ndim != 1 or signal.shape != filtered.shape:
        raise ValueError(f"signal and filtered are 1-D of one length, not {signal.shape} and {filtered.shape}")
    if axes is None:
        fig = Figure(figsize=(9, 5.5), layout="constrained")
        ax_spec, ax_sig = fig.subplots(2, 1)
    else:
        ax_spec, ax_sig = axes
        fig = ax_spec.figure
    n = len(signal)
    nb = buckets if buckets is not None else _pixel_width(ax_spec)
    # "before" wide and light below "after": outside the band the two coincide.
    for data, colour, width, label in ((signal, "0.7", 2.4, "before"), (filtered, PHASE_COLOURS[0], 0.8, "after")):
        mag = np.abs(np.fft.fft(data.astype(np.float64))) if n else np.zeros(0)
        edges, _, hi = envelope(mag, nb)
        if len(hi):
            ax_spec.step(edges[:-1], np.maximum(hi, 1e-3), where="post", color=colour,
                         linewidth=width, label=label, rasterized=rasterized)
    stopped = from_bin <= to_bin and n > 0
    if stopped:
        ax_spec.axvspan(from_bin, to_bin + 1, color="#E69F00", alpha=0.3, label="stopped band", lw=0)
        ax_spec.axvspan(n - to_bin, n - from_bin + 1, color="#E69F00", alpha=0.3, lw=0)
    ax_spec.set_yscale("log")
    if n:
        ax_spec.set_xlim(0, n)
    ax_spec.set_xlabel("FFT bin")
    ax_spec.set_ylabel("magnitude")
    band = f"bins {from_bin}\u2013{to_bin} and mirror stopped" if stopped else "nothing stopped"
    ax_spec.set_title(f"Band-stop filter, {n:,} samples: {band}", loc="left")
    _legend(ax_spec, fontsize="small", loc="upper center", ncols=3)
    nb = buckets if buckets is not None else _pixel_width(ax_sig)
    _draw_envelope(ax_sig, signal, nb, color="0.45", alpha=0.5, label="before", rasterized=rasterized)
    _draw_envelope(ax_sig, filtered, nb, color=PHASE_COLOURS[0], alpha=0.6, label="after",
                   rasterized=rasterized)
    if n:
        ax_sig.set_xlim(0, n)
    ax_sig.set_xlabel("sample")
    ax_sig.set_ylabel("value (8-bit steps)")
    _legend(ax_sig, fontsize="small", loc="upper right", ncols=2)
    ax_sig.grid(axis="y", alpha=0.2)
    return fig

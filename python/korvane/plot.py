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
>>> korvane.plot.plot_phase_resolved(c).savefig("prpd.png")

Units: samples along the measurement, signed 8-bit steps for values, degrees
of the power cycle for phase angles, FFT bins for frequencies.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Sequence

import numpy as np
from matplotlib.axes import Axes
from matplotlib.figure import Figure
from matplotlib.ticker import FuncFormatter, MaxNLocator, MultipleLocator

from ._chart import envelope
from ._core import PeakSizes, peak_sizes

__all__ = [
    "PHASE_COLOURS",
    "DISTANCE_RANGES",
    "PeakSizes",
    "envelope",
    "peak_sizes",
    "plot_measurement",
    "plot_phase_resolved",
    "plot_prpd",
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


def _phase_counts(classification: Any) -> list[Any]:
    phases = getattr(classification, "phases", None) or ()
    return list(phases)


def plot_measurement(measurement: Any, classification: Any, *, ax: Axes | None = None,
                     buckets: int | None = None, title: str | None = None,
                     rasterized: bool = False, sample_rate: float | None = None,
                     degrees: bool = False) -> Figure:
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
    sample_rate : float, optional
        Samples per second: label the x-axis in milliseconds instead of
        samples.
    degrees : bool
        Add an axis above with phase 1's angle in the power cycle (degrees
        from its upward zero crossing, from ``classification.phi`` and
        ``classification.cycles``), ticked every quarter, half or whole cycle
        as space allows.

    Returns
    -------
    matplotlib.figure.Figure

    Examples
    --------
    >>> c = korvane.classify(m, positions=True, cycles=50)  # one second of 50 Hz
    >>> plot_measurement(m, c, sample_rate=m.shape[1], degrees=True)
    """
    if sample_rate is not None and not (np.isfinite(sample_rate) and sample_rate > 0):
        raise ValueError(f"sample_rate must be a positive number of samples per second, not {sample_rate}")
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
    if sample_rate is None:
        ax.set_xlabel(f"sample of {n:,} per phase (faint lines: frames of {FRAME_LENGTH})")
        ax.ticklabel_format(axis="x", style="plain")
    else:
        # The data stay in samples; ticks fall on round milliseconds.
        per_ms = sample_rate / 1000.0
        ms = MaxNLocator(nbins=10, steps=[1, 2, 2.5, 5, 10]).tick_values(0.0, n / per_ms)
        ax.set_xticks(ms * per_ms, [f"{v:g}" for v in ms])
        ax.set_xlim(0, n)
        ax.set_xlabel(f"time (ms at {sample_rate:,.0f} samples/s; faint lines: frames of {FRAME_LENGTH})")
    if degrees and n > 0:
        _degree_axis(ax, n, float(classification.phi[0]), int(getattr(classification, "cycles", 1)))
    ax.set_ylabel("value (8-bit steps)")
    ax.grid(axis="y", alpha=0.2)
    result = getattr(classification, "result", None)
    if title is None:
        title = f"Result {format_result(result)} ({_result_words(result)})"
    # Above the axes (and the degree axis), right of the title, so that it
    # hides no sample.
    raise_by = 0.16 if degrees else 0.0
    ax.set_title(title, loc="left", y=1.0 + raise_by)
    _legend(ax, loc="lower right", bbox_to_anchor=(1.0, 1.0 + raise_by), fontsize="small", frameon=False,
              ncols=3, borderaxespad=0.2)
    return fig


def _degree_axis(ax: Axes, n: int, phi: float, cycles: int) -> None:
    """An axis above ``ax`` with phase 1's angle of each sample, unwrapped
    (360 K n / N + phi) and labelled modulo 360."""
    scale = 360.0 * cycles / n
    top = ax.secondary_xaxis("top", functions=(lambda x: x * scale + phi, lambda a: (a - phi) / scale))
    span = 360.0 * cycles
    step = next((s for s in (90.0, 180.0, 360.0) if span / s <= 12), 360.0 * np.ceil(cycles / 12))
    top.xaxis.set_major_locator(MultipleLocator(step))
    top.xaxis.set_major_formatter(FuncFormatter(lambda a, _pos: f"{a % 360:g}\u00b0"))
    top.set_xlabel("phase angle of P1 (degrees of the power cycle)", fontsize="small")
    top.tick_params(labelsize="small")


def plot_phase_resolved(classification: Any, peaks: Any = None, *, ax: Axes | None = None,
                        cycles: int | None = None, hist: bool = False,
                        bins: tuple[int, int] = (72, 32)) -> Figure:
    """The phase-resolved peak pattern: where in the power cycle the peaks sit.

    x is each peak's angle in the power cycle in degrees (0 to 360), from its
    own phase's reference (:attr:`korvane.Classification.peaks`), so that a
    recording that starts anywhere in the cycle shows its pattern in place;
    y the signed peak size in 8-bit steps, one colour per phase, over a faint
    sine of the cycle for orientation (every phase's own: its zero crossing
    at 0 degrees). With ``hist=True`` a 2-D histogram of the counts of all
    phases replaces the points.

    Parameters
    ----------
    classification : korvane.Classification
        Its peak table gives angles and sizes, its result goes into the
        title; classify with ``cycles=K`` for a recording of K power cycles.
    peaks : optional
        Accepted for older calls (a :class:`PeakSizes` or the measurement)
        and not needed: the peak table has the sizes.
    cycles : int, optional
        The cycles the classification was made for; a different value is
        refused (ValueError), as the angles cannot be rescaled without the
        samples.
    hist : bool
        Draw a 2-D histogram of counts (``bins`` = (angle bins, size bins)).

    Returns
    -------
    matplotlib.figure.Figure
    """
    del peaks  # the peak table of the classification carries everything
    own = getattr(classification, "cycles", 1)
    if cycles is not None and cycles != own:
        raise ValueError(f"cycles must be those of the classification ({own}), not {cycles}: "
                         f"classify with cycles={cycles}")
    fig, ax = _new_axes(ax, (7, 4.2))
    table = classification.peaks
    angles = [np.asarray(table["angle"][table["phase"] == p], dtype=np.float64) for p in (1, 2, 3)]
    sizes = [np.asarray(table["size"][table["phase"] == p], dtype=np.float64) for p in (1, 2, 3)]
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
    ax.set_xlabel("phase angle (degrees of the power cycle, from each phase's zero crossing)")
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


def plot_prpd(pattern: Any, *, fig: Figure | None = None, title: str | None = None) -> Figure:
    """An accumulated phase-resolved pattern, one row of axes per phase.

    x is the angle in the power cycle in degrees (0 to 360, from each phase's
    own upward zero crossing), y the signed peak size in 8-bit steps from the
    frame level, the colour the number of peaks in each cell on a log scale
    (empty cells left blank). A faint sine, scaled to the plotted sizes, shows
    where the phase's voltage rises and falls.

    Parameters
    ----------
    pattern : korvane.Pattern
        From :func:`korvane.prpd` (or anything with ``counts`` of shape
        (3, A, 256), ``angle_edges`` and ``size_edges``).
    fig : matplotlib.figure.Figure, optional
        Draw into this figure (it should be empty); a new one otherwise.
    title : str, optional
        Above the first row; the number of peaks by default.

    Returns
    -------
    matplotlib.figure.Figure
        Three axes (phase 1 on top) and a colour bar.

    Example
    -------
    >>> c = korvane.classify(korvane.load("demo/measurement.npy"))
    >>> korvane.plot.plot_prpd(korvane.prpd(c)).savefig("pattern.png")
    """
    from matplotlib.colors import LogNorm

    counts = np.asarray(pattern.counts)
    if counts.ndim != 3 or counts.shape[0] != 3 or counts.shape[2] != 256:
        raise ValueError(f"pattern counts must have shape (3, A, 256), got {counts.shape}")
    angle_edges = np.asarray(pattern.angle_edges, dtype=np.float64)
    size_edges = np.asarray(pattern.size_edges, dtype=np.float64)
    if fig is None:
        fig = Figure(figsize=(8, 7), layout="constrained")
    axes = fig.subplots(3, 1, sharex=True, sharey=True)
    # The sizes that occur, with a margin, so that small patterns stay legible.
    occupied = np.nonzero(counts.sum(axis=(0, 1)))[0]
    reach = 10.0 if occupied.size == 0 else max(10.0, float(np.abs(size_edges[[occupied[0], occupied[-1] + 1]]).max()))
    top = min(128.0, reach * 1.1)
    peak = max(1, int(counts.max()))
    norm = LogNorm(vmin=1, vmax=max(peak, 2))
    x = np.linspace(0.0, 360.0, 361)
    mesh = None
    for p, ax in enumerate(axes):
        cells = np.ma.masked_equal(counts[p].T.astype(np.float64), 0)
        mesh = ax.pcolormesh(angle_edges, size_edges, cells, cmap="viridis", norm=norm, zorder=2,
                             gid=f"pattern-P{p + 1}")
        ax.plot(x, top / 1.1 * np.sin(np.radians(x)), color=PHASE_COLOURS[p], alpha=0.5,
                linewidth=1.2, zorder=3, gid=f"sine-P{p + 1}")
        ax.axhline(0, color="0.5", linewidth=0.6, alpha=0.5, zorder=1)
        ax.set_ylim(-top, top)
        ax.set_xlim(0, 360)
        ax.set_xticks(np.arange(0, 361, 45))
        ax.grid(alpha=0.2)
        ax.set_ylabel(f"P{p + 1} size (steps)")
        ax.text(0.995, 0.97, f"P{p + 1}: {int(counts[p].sum()):,} peaks", transform=ax.transAxes,
                ha="right", va="top", fontsize="small")
    axes[-1].set_xlabel("phase angle (degrees of the power cycle, from the phase's zero crossing)")
    bar = fig.colorbar(mesh, ax=list(axes), label="peaks per cell (log scale)")
    # Plain counts at 1, 2, 5, 10, 20, ... rather than powers of ten.
    ticks = [m * 10**e for e in range(len(str(peak)) + 1) for m in (1, 2, 5) if m * 10**e <= max(peak, 2)]
    bar.set_ticks(ticks)
    bar.set_ticklabels([f"{t:,}" for t in ticks])
    bar.ax.minorticks_off()
    angle_step = 360.0 / counts.shape[1]
    axes[0].set_title(title if title is not None else
                      f"Phase-resolved pattern: {int(counts.sum()):,} peaks, {angle_step:g}\u00b0 bins",
                      loc="left")
    return fig

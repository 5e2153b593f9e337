"""Light inline SVG figures for the HTML report.

The report draws thousands of pages, so its figures are written here as SVG
text directly (a few milliseconds a page) instead of through matplotlib
(about a second a page): axes, ticks and labels as SVG elements, long signals
as min/max envelopes decimated to the figure's width, and phase-resolved
patterns as small PNG images of their cells (one pixel per cell, scaled up
without smoothing). Everything is self-contained: no fonts, scripts or images
are loaded from elsewhere. :mod:`korvane.plot` remains the figure API for
notebooks and scripts.

Units as in :mod:`korvane.plot`: samples along a measurement, signed 8-bit
steps for values and sizes, degrees of the power cycle for angles.
"""

from __future__ import annotations

import base64
import html
import math
import struct
import zlib
from typing import Callable, Sequence

import numpy as np

__all__ = ["measurement_svg", "pattern_svg", "distances_svg", "filter_svg", "envelope", "png"]

PHASE_COLOURS = ("#0072B2", "#D55E00", "#009E73")
DISTANCE_RANGES = (
    (1, 30), (31, 100), (101, 200), (201, 999), (1000, 1999),
    (2000, 2999), (3000, 3999), (4000, 4999), (5000, 5999), (6000, 400000),
)
FRAME_LENGTH = 20000

# Stops of the viridis colour map (0, 1/8, ..., 1), interpolated linearly.
_VIRIDIS = np.array([
    (68, 1, 84), (71, 44, 122), (59, 81, 139), (44, 113, 142), (33, 144, 141),
    (39, 173, 129), (92, 200, 99), (170, 220, 50), (253, 231, 37)], dtype=np.float64)


def _e(text: object) -> str:
    return html.escape(str(text), quote=True)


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


def png(rgba: np.ndarray) -> bytes:
    """A PNG file of an (h, w, 4) uint8 RGBA image."""
    rgba = np.ascontiguousarray(rgba, dtype=np.uint8)
    h, w = rgba.shape[:2]
    raw = np.zeros((h, w * 4 + 1), dtype=np.uint8)  # filter byte 0 on every row
    raw[:, 1:] = rgba.reshape(h, w * 4)

    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw.tobytes(), 6)) + chunk(b"IEND", b""))


def nice_ticks(lo: float, hi: float, count: int = 6) -> list[float]:
    """Round tick values (1, 2 or 5 times a power of ten apart) within [lo, hi]."""
    if not (math.isfinite(lo) and math.isfinite(hi)) or hi <= lo:
        return [lo]
    raw = (hi - lo) / max(count, 1)
    mag = 10.0 ** math.floor(math.log10(raw))
    step = next(m * mag for m in (1, 2, 5, 10) if m * mag >= raw)
    first = math.ceil(lo / step - 1e-9)
    last = math.floor(hi / step + 1e-9)
    return [round(k * step, 10) for k in range(first, last + 1)]


def _num(v: float) -> str:
    return f"{v:g}" if abs(v) < 1e6 else f"{v:,.0f}"


class _Figure:
    """An SVG canvas in user units (about CSS pixels at the figure's own size)."""

    def __init__(self, width: int, height: int, label: str):
        self.width, self.height = width, height
        self.pieces: list[str] = [
            f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {width} {height}" role="img" '
            f'aria-label="{_e(label)}" font-family="system-ui, sans-serif" font-size="12">',
            f'<rect width="{width}" height="{height}" fill="#fff"/>']

    def add(self, text: str) -> None:
        self.pieces.append(text)

    def text(self, x: float, y: float, s: str, anchor: str = "start", size: float = 12, **attrs: str) -> None:
        extra = "".join(f' {k.replace("_", "-")}="{_e(v)}"' for k, v in attrs.items())
        self.add(f'<text x="{x:.1f}" y="{y:.1f}" text-anchor="{anchor}" font-size="{size:g}"{extra}>'
                 f"{_e(s)}</text>")

    def svg(self) -> str:
        return "".join(self.pieces) + "</svg>"


class _Axes:
    """A plot area of a figure with linear x and y scales."""

    def __init__(self, fig: _Figure, box: tuple[float, float, float, float],
                 xlim: tuple[float, float], ylim: tuple[float, float]):
        self.fig = fig
        self.x0, self.y0, self.w, self.h = box
        self.xlim, self.ylim = xlim, ylim

    def x(self, v):
        a, b = self.xlim
        return self.x0 + (np.asarray(v, dtype=np.float64) - a) * (self.w / (b - a))

    def y(self, v):
        a, b = self.ylim
        return self.y0 + self.h - (np.asarray(v, dtype=np.float64) - a) * (self.h / (b - a))

    def frame(self, xticks: Sequence[float], yticks: Sequence[float], xlabel: str = "", ylabel: str = "",
              xfmt: Callable[[float], str] = _num, yfmt: Callable[[float], str] = _num,
              grid: bool = True, xtick_labels: bool = True) -> None:
        f = self.fig
        for t in yticks:
            y = float(self.y(t))
            if grid:
                f.add(f'<line x1="{self.x0:.1f}" x2="{self.x0 + self.w:.1f}" y1="{y:.1f}" y2="{y:.1f}" '
                      'stroke="#000" stroke-opacity="0.1"/>')
            f.text(self.x0 - 5, y + 4, yfmt(t), "end", 11)
        for t in xticks:
            x = float(self.x(t))
            if grid:
                f.add(f'<line x1="{x:.1f}" x2="{x:.1f}" y1="{self.y0:.1f}" y2="{self.y0 + self.h:.1f}" '
                      'stroke="#000" stroke-opacity="0.1"/>')
            if xtick_labels:
                f.text(x, self.y0 + self.h + 14, xfmt(t), "middle", 11)
        f.add(f'<rect x="{self.x0:.1f}" y="{self.y0:.1f}" width="{self.w:.1f}" height="{self.h:.1f}" '
              'fill="none" stroke="#555" stroke-width="0.8"/>')
        if xlabel:
            f.text(self.x0 + self.w / 2, self.y0 + self.h + 30, xlabel, "middle", 12)
        if ylabel:
            cx, cy = self.x0 - 40, self.y0 + self.h / 2
            f.text(cx, cy, ylabel, "middle", 12, transform=f"rotate(-90 {cx:.1f} {cy:.1f})")

    def band(self, edges: np.ndarray, lo: np.ndarray, hi: np.ndarray, colour: str, gid: str) -> None:
        """A min/max envelope as one filled outline through the stretches'
        centres (about one point per unit across, so twice the width in all)."""
        if len(lo) == 0:
            return
        edges = np.asarray(edges, dtype=np.float64)
        xs = self.x((edges[:-1] + edges[1:]) / 2)
        xs = np.concatenate([xs, xs[::-1]])
        ys = np.concatenate([self.y(hi), self.y(lo)[::-1]])
        d = "M" + "L".join(f"{x:.1f},{y:.1f}" for x, y in zip(xs, ys)) + "Z"
        self.fig.add(f'<path id="{gid}" d="{d}" fill="{colour}" fill-opacity="0.45" stroke="{colour}" '
                     'stroke-width="0.6" stroke-linejoin="round"/>')

    def line(self, xs, ys, colour: str, width: float = 1.2, opacity: float = 1.0, gid: str = "") -> None:
        px, py = self.x(xs), self.y(ys)
        d = "M" + " ".join(f"{x:.1f},{y:.1f}" for x, y in zip(px, py))
        ident = f' id="{gid}"' if gid else ""
        self.fig.add(f'<path{ident} d="{d}" fill="none" stroke="{colour}" stroke-width="{width:g}" '
                     f'stroke-opacity="{opacity:g}"/>')

    def dots(self, xs, ys, colour: str, gid: str, r: float = 3.2) -> None:
        """Markers, as one path of small circles."""
        px, py = self.x(xs), self.y(ys)
        if len(px) == 0:
            return
        d = "".join(f"M{x - r:.1f},{y:.1f}a{r},{r} 0 1,0 {2 * r},0a{r},{r} 0 1,0 {-2 * r},0"
                    for x, y in zip(px, py))
        self.fig.add(f'<path id="{gid}" d="{d}" fill="{colour}" stroke="#fff" stroke-width="0.8"/>')

    def image(self, rgba: np.ndarray, gid: str) -> None:
        """An image filling the plot area, its first row at the top, one
        cell per pixel scaled up without smoothing."""
        data = base64.b64encode(png(rgba)).decode("ascii")
        self.fig.add(f'<image id="{gid}" x="{self.x0:.1f}" y="{self.y0:.1f}" width="{self.w:.1f}" '
                     f'height="{self.h:.1f}" preserveAspectRatio="none" style="image-rendering:pixelated" '
                     f'href="data:image/png;base64,{data}"/>')


def measurement_svg(m: np.ndarray, positions: Sequence[np.ndarray], labels: Sequence[str],
                    title: str, width: int = 1000, height: int = 330) -> str:
    """The three phases as min/max envelopes with their coincident peaks."""
    n = int(m.shape[1])
    fig = _Figure(width, height, title)
    # 34 px on the right, so that the last sample label fits.
    ax = _Axes(fig, (62, 34, width - 96, height - 84), (0, max(n, 1)), (-128, 128))
    ax.frame(nice_ticks(0, n, 8) if n else [0], [-128, -64, 0, 64, 127],
             f"sample of {n:,} per phase", "value (8-bit steps)", xfmt=lambda v: f"{v:,.0f}")
    frames = n // FRAME_LENGTH
    if 0 < frames and ax.w / frames >= 4:
        xs = ax.x(np.arange(1, frames + 1) * FRAME_LENGTH)
        d = "".join(f"M{x:.1f},{ax.y0:.1f}v{ax.h:.1f}" for x in xs)
        fig.add(f'<path id="frames" d="{d}" stroke="#000" stroke-opacity="0.08" stroke-width="0.6"/>')
    buckets = int(ax.w)
    for p in range(3):
        edges, lo, hi = envelope(m[p], buckets)
        ax.band(edges, lo, hi, PHASE_COLOURS[p], f"envelope-P{p + 1}")
    for p in range(3):
        pos = np.asarray(positions[p], dtype=np.int64)
        pos = pos[(pos >= 0) & (pos < n)]
        ax.dots(pos, m[p][pos].astype(np.float64), PHASE_COLOURS[p], f"peaks-P{p + 1}")
    fig.text(ax.x0, 20, title, size=14, font_weight="600")
    x = ax.x0 + ax.w
    for p in reversed(range(3)):
        fig.text(x, 20, labels[p], "end", 12, fill=PHASE_COLOURS[p])
        x -= 8 + 6.6 * len(labels[p])
    return fig.svg()


def _colours(counts: np.ndarray, peak: int) -> np.ndarray:
    """RGBA of counts on a log scale from 1 to ``peak``; 0 is transparent."""
    c = counts.astype(np.float64)
    t = np.zeros_like(c)
    if peak > 1:
        t = np.log(np.maximum(c, 1)) / math.log(peak)
    pos = np.clip(t, 0, 1) * (len(_VIRIDIS) - 1)
    i = np.minimum(pos.astype(np.int64), len(_VIRIDIS) - 2)
    frac = (pos - i)[..., None]
    rgb = _VIRIDIS[i] * (1 - frac) + _VIRIDIS[i + 1] * frac
    out = np.zeros(c.shape + (4,), dtype=np.uint8)
    out[..., :3] = np.rint(rgb).astype(np.uint8)
    out[..., 3] = np.where(c > 0, 255, 0)
    return out


def pattern_svg(counts: np.ndarray, title: str, width: int = 620, height: int = 460) -> str:
    """A phase-resolved pattern (counts of shape (3, A, 256): phase, angle bin,
    size + 128), one row per phase: angle 0 to 360 degrees across, signed size
    up, the count of each cell as its colour on a log scale, over the phase's
    sine for orientation."""
    counts = np.asarray(counts)
    if counts.ndim != 3 or counts.shape[0] != 3 or counts.shape[2] != 256:
        raise ValueError(f"pattern counts must have shape (3, A, 256), not {counts.shape}")
    bins = counts.shape[1]
    occupied = np.nonzero(counts.sum(axis=(0, 1)))[0]
    reach = 10 if occupied.size == 0 else max(10, int(max(abs(occupied[0] - 128), abs(occupied[-1] - 128))) + 1)
    reach = min(128, int(math.ceil(reach * 1.1)))
    sizes = slice(max(0, 128 - reach), min(256, 128 + reach))
    peak = max(1, int(counts.max()))
    fig = _Figure(width, height, title)
    fig.text(62, 18, title, size=14, font_weight="600")
    top, gap, bar = 30, 10, 56
    row_h = (height - top - 56 - 2 * gap) / 3
    x = np.linspace(0.0, 360.0, 73)
    for p in range(3):
        y0 = top + p * (row_h + gap)
        ax = _Axes(fig, (62, y0, width - 62 - bar - 14, row_h), (0, 360), (sizes.start - 128.5, sizes.stop - 128.5))
        cells = counts[p][:, sizes].T[::-1]  # rows: largest size on top
        fig.add(f'<g id="pattern-P{p + 1}">')
        ax.image(_colours(cells, peak), f"cells-P{p + 1}")
        fig.add("</g>")
        ax.line([0, 360], [0, 0], "#777", 0.6, 0.6)
        ax.line(x, (reach / 1.1) * np.sin(np.radians(x)), PHASE_COLOURS[p], 1.2, 0.55, f"sine-P{p + 1}")
        step = 10 if reach <= 30 else 20 if reach <= 60 else 50
        ax.frame(range(0, 361, 45), [v for v in range(-120, 121, step) if abs(v) < reach],
                 "phase angle (degrees from the phase's zero crossing)" if p == 2 else "",
                 f"P{p + 1} size", xtick_labels=p == 2, xfmt=lambda v: f"{v:g}\u00b0")
        fig.text(ax.x0 + ax.w - 4, y0 + 13, f"P{p + 1}: {int(counts[p].sum()):,} peaks", "end", 11,
                 stroke="#fff", stroke_width="3", paint_order="stroke")
    # Colour bar: 1 at the bottom, the largest count at the top.
    bx, by, bh = width - bar + 4, top, 3 * row_h + 2 * gap
    ramp = _colours(np.geomspace(peak, 1, 64)[:, None] if peak > 1 else np.ones((64, 1)), peak)
    cb = _Axes(fig, (bx, by, 12, bh), (0, 1), (0, 1))
    cb.image(ramp, "colour-bar")
    fig.add(f'<rect x="{bx}" y="{by}" width="12" height="{bh:.1f}" fill="none" stroke="#555" stroke-width="0.6"/>')
    fig.text(bx + 16, by + 9, f"{peak:,}", size=10)
    fig.text(bx + 16, by + bh, "1", size=10)
    fig.text(bx + 6, by + bh + 28, "peaks per cell", "middle", 10)
    fig.text(bx + 6, by + bh + 40, f"(log, {360 / bins:g}\u00b0 \u00d7 1 step)", "middle", 10)
    return fig.svg()


def distances_svg(hists: Sequence[np.ndarray], width: int = 620, height: int = 400) -> str:
    """Ten distance ranges per phase as grouped bars."""
    counts = [np.asarray(h, dtype=np.int64) for h in hists]
    top = max(1, max(int(c.max()) for c in counts if c.size) if counts else 1)
    fig = _Figure(width, height, "Distances between successive peaks")
    ax = _Axes(fig, (62, 34, width - 78, height - 112), (0, 10), (0, top * 1.15))
    ticks = [t for t in nice_ticks(0, top * 1.15, 5) if float(t).is_integer()] or [0]
    ax.frame([], ticks, "", "peaks", yfmt=lambda v: f"{v:,.0f}")
    width_bar = 0.8 / max(len(counts), 1)
    for i, c in enumerate(counts):
        bars = []
        for k, v in enumerate(c.tolist()):
            if v <= 0:
                continue
            x = float(ax.x(k + 0.1 + width_bar * i))
            y = float(ax.y(v))
            bars.append(f'<rect x="{x:.1f}" y="{y:.1f}" width="{ax.w / 10 * width_bar:.1f}" '
                         f'height="{ax.y0 + ax.h - y:.1f}"><title>P{i + 1}: {v}</title></rect>')
        fig.add(f'<g id="bars-P{i + 1}" fill="{PHASE_COLOURS[i % 3]}">' + "".join(bars) + "</g>")
    for k, (lo, hi) in enumerate(DISTANCE_RANGES):
        cx, cy = float(ax.x(k + 0.5)), ax.y0 + ax.h + 10
        fig.text(cx, cy, f"{lo}\u2013{hi}", "end", 10, transform=f"rotate(-35 {cx:.1f} {cy:.1f})")
    fig.text(ax.x0 + ax.w / 2, height - 8, "distance to the previous peak (samples)", "middle")
    fig.text(ax.x0, 20, "Distances between successive peaks", size=14, font_weight="600")
    x = ax.x0 + ax.w
    for i in reversed(range(len(counts))):
        fig.text(x, 20, f"P{i + 1}", "end", 12, fill=PHASE_COLOURS[i % 3])
        x -= 28
    return fig.svg()


def filter_svg(signal: np.ndarray, filtered: np.ndarray, start: int, from_bin: int, to_bin: int,
               width: int = 820, height: int = 440) -> str:
    """A window of a signal above, the same window band-stopped below."""
    n = len(signal)
    fig = _Figure(width, height, "Band-stop filter")
    h = (height - 100) / 2
    for k, (s, caption) in enumerate(((signal, "signal"),
                                      (filtered, f"filtered: bins {from_bin} to {to_bin} stopped"))):
        y0 = 30 + k * (h + 22)
        edges, lo, hi = envelope(s, width - 78)
        vmin = float(lo.min()) if len(lo) else -1.0
        vmax = float(hi.max()) if len(hi) else 1.0
        if vmax <= vmin:
            vmin, vmax = vmin - 1, vmax + 1
        pad = (vmax - vmin) * 0.06
        ax = _Axes(fig, (62, y0, width - 78, h), (start, start + max(n, 1)), (vmin - pad, vmax + pad))
        ax.frame(nice_ticks(start, start + n, 6), nice_ticks(vmin, vmax, 4),
                 f"sample of phase 1, from {start:,}" if k == 1 else "", "steps",
                 xfmt=lambda v: f"{v:,.0f}", xtick_labels=k == 1)
        ax.band(edges + start, lo, hi, PHASE_COLOURS[0] if k == 0 else "#444", f"filter-{k}")
        fig.text(ax.x0 + 4, y0 + 13, caption, size=11)
    return fig.svg()

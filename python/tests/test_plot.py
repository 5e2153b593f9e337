"""korvane.plot: what the figures draw, checked on the artists matplotlib holds."""

import io

import matplotlib

matplotlib.use("Agg")

import numpy as np
import pytest
from matplotlib.collections import PolyCollection
from matplotlib.figure import Figure

import korvane
from korvane import plot


@pytest.fixture(scope="module")
def demo(demo_dir):
    m = korvane.load(demo_dir / "measurement.npy")
    return m, korvane.classify(m, positions=True)


def _by_gid(ax, gid):
    found = [a for a in ax.get_children() if a.get_gid() == gid]
    assert len(found) == 1, gid
    return found[0]


def _envelope_reference(signal, buckets):
    n = len(signal)
    edges = [i * n // buckets for i in range(buckets + 1)]
    return ([min(signal[a:b]) for a, b in zip(edges, edges[1:])],
            [max(signal[a:b]) for a, b in zip(edges, edges[1:])])


@pytest.mark.parametrize("n, buckets", [(1, 5), (7, 3), (1000, 7), (20011, 64), (64, 64)])
def test_envelope_equals_the_stretchwise_min_and_max(n, buckets):
    signal = np.random.default_rng(n).integers(-128, 128, n, dtype=np.int8)
    edges, lo, hi = plot.envelope(signal, buckets)
    want_lo, want_hi = _envelope_reference(signal, min(buckets, n))
    assert edges[0] == 0 and edges[-1] == n and np.all(np.diff(edges) >= 1)
    assert lo.tolist() == want_lo and hi.tolist() == want_hi


def test_measurement_figure_marks_every_position_on_its_trace_and_titles_the_result(demo):
    m, c = demo
    fig = plot.plot_measurement(m, c)
    ax = fig.axes[0]
    assert f"Result {plot.format_result(c.result)}" in ax.get_title(loc="left")
    assert plot.format_result(c.result) == "0.8666666"
    legend = [t.get_text() for t in ax.get_legend().get_texts()]
    for p in range(3):
        line = _by_gid(ax, f"peaks-P{p + 1}")
        assert len(line.get_xdata()) == len(c.positions[p]) == c.phases[p].n_c > 0
        assert np.array_equal(line.get_ydata(), m[p, c.positions[p]])
        assert f"N_C {c.phases[p].n_c}" in legend[p]
        # The envelope reaches exactly the phase's extremes.
        ys = np.concatenate([path.vertices[:, 1] for path in _by_gid(ax, f"envelope-P{p + 1}").get_paths()])
        assert ys.min() == m[p].min() and ys.max() == m[p].max()
    assert len(_by_gid(ax, "frames").get_segments()) == m.shape[1] // 20000


def test_decimation_keeps_an_8000000_sample_phase_to_the_pixel_width():
    rng = np.random.default_rng(3)
    m = rng.integers(-128, 128, (3, 8_000_000), dtype=np.int8)
    m[1, 4_321_987] = -128
    c = korvane.classify(m[:, :0])  # -1, no positions
    fig = plot.plot_measurement(m, c)
    ax = fig.axes[0]
    width = int(round(ax.bbox.width))
    for p in range(3):
        collection = _by_gid(ax, f"envelope-P{p + 1}")
        assert isinstance(collection, PolyCollection)
        vertices = sum(len(path.vertices) for path in collection.get_paths())
        assert vertices <= 4 * (width + 2) + 8
    assert "Result -1 (not analysable)" in ax.get_title(loc="left")
    # Too many frames for lines a few pixels apart: none drawn.
    assert not [a for a in ax.get_children() if a.get_gid() == "frames"]
    fig.savefig(io.BytesIO(), format="png")


def test_figures_draw_into_a_given_axes_and_render_with_agg(demo):
    m, c = demo
    fig = Figure()
    axes = fig.subplots(1, 3)
    assert plot.plot_measurement(m, c, ax=axes[0]) is fig
    assert plot.plot_phase_resolved(c, m, ax=axes[1]) is fig
    assert plot.plot_distances(np.arange(10), ax=axes[2]) is fig
    buf = io.BytesIO()
    fig.savefig(buf, format="png")
    assert buf.getvalue().startswith(b"\x89PNG")


def test_peak_sizes_are_the_sizes_the_library_counted(demo):
    m, c = demo
    sizes = plot.peak_sizes(m, c)
    assert sizes.length == m.shape[1]
    for p, f in enumerate(c.phases):
        s = sizes.sizes[p]
        assert np.array_equal(sizes.positions[p], c.positions[p])
        assert np.abs(s).sum() // len(s) == f.avg_abs_size
        assert np.count_nonzero(s >= 0) == f.n_pp + f.n_np
        assert np.count_nonzero(s < 0) == f.n_pn + f.n_nn


def test_phase_resolved_points_sit_at_their_own_phase_angle_and_size(demo):
    m, c = demo
    sizes = plot.peak_sizes(m, c)
    ax = plot.plot_phase_resolved(c, sizes).axes[0]
    assert plot.format_result(c.result) in ax.get_title(loc="left")
    assert ax.get_xlim() == (0, 360)
    for p in range(3):
        xy = _by_gid(ax, f"peaks-P{p + 1}").get_offsets()
        assert len(xy) == len(c.positions[p])
        assert np.allclose(xy[:, 0], (c.positions[p] * 360.0 / m.shape[1] + c.phi[p]) % 360.0)
        assert np.array_equal(xy[:, 1], sizes.sizes[p])
    # A recording that starts elsewhere in the cycle shows the same pattern.
    shifted = np.roll(m, -m.shape[1] // 3, axis=1)
    c2 = korvane.classify(shifted, cycles=2)
    xy = _by_gid(plot.plot_phase_resolved(c2).axes[0], "peaks-P1").get_offsets()
    assert np.array_equal(xy[:, 0], c2.peaks["angle"][c2.peaks["phase"] == 1])
    with pytest.raises(ValueError, match="cycles"):
        plot.plot_phase_resolved(c2, cycles=1)


def test_signal_figure_in_milliseconds_and_degrees(demo):
    m, c = demo
    fig = plot.plot_measurement(m, c, sample_rate=1_000_000, degrees=True)
    ax = fig.axes[0]
    assert "ms" in ax.get_xlabel()
    labels = [t.get_text() for t in ax.get_xticklabels()]
    assert labels[0] == "0" and labels[-1] == str(m.shape[1] // 1000)
    (top,) = ax.child_axes
    fig.savefig(io.BytesIO(), format="png")
    # P1's angle runs from phi at sample 0 over the one cycle, ticked every
    # quarter and labelled modulo 360.
    assert top.xaxis.get_view_interval() == pytest.approx([c.phi[0], c.phi[0] + 360.0])
    ticks = top.get_xticks()
    inside = ticks[(ticks >= c.phi[0]) & (ticks <= c.phi[0] + 360.0)]
    assert np.array_equal(np.diff(inside), [90.0] * (len(inside) - 1))
    labels = dict(zip(ticks, (t.get_text() for t in top.get_xticklabels())))
    assert all(labels[t] == f"{t % 360:g}\u00b0" for t in inside)
    with pytest.raises(ValueError, match="sample_rate"):
        plot.plot_measurement(m, c, sample_rate=0)


def test_phase_resolved_histogram_counts_every_peak(demo):
    m, c = demo
    fig = plot.plot_phase_resolved(c, m, hist=True)
    mesh = _by_gid(fig.axes[0], "histogram")
    assert mesh.get_array().sum() == sum(len(p) for p in c.positions)


def test_phase_resolved_reads_the_peak_table_with_or_without_positions(demo):
    m, with_positions = demo
    without = korvane.classify(m)
    a, b = plot.peak_sizes(m, with_positions), plot.peak_sizes(m, without)
    for p in range(3):
        assert np.array_equal(a.positions[p], b.positions[p])
        assert np.array_equal(a.sizes[p], b.sizes[p])
    assert sum(len(s) for s in a.sizes) > 0
    # Nothing coincident: an empty pattern is the right one, with or without positions.
    flat = np.zeros((3, 20000), np.int8)
    fig = plot.plot_phase_resolved(korvane.classify(flat), flat)
    assert all(len(c.get_offsets()) == 0 for c in fig.axes[0].collections)


@pytest.mark.parametrize("hists", [np.zeros(10, np.int64), [np.zeros(10, np.int64)] * 3,
                                   np.arange(10)])
def test_distance_axis_starts_at_zero(hists):
    ax = plot.plot_distances(hists).axes[0]
    lo, hi = ax.get_ylim()
    assert lo == 0 and hi >= 1 and min(ax.get_yticks()) >= 0


def test_distance_bars_carry_the_counts_and_the_ranges():
    h = korvane.distance_histogram([120, 135, 180, 5200, 5230], [14, -9, 22, -17, 11])
    ax = plot.plot_distances(h).axes[0]
    bars = ax.containers[0]
    assert [b.get_height() for b in bars] == h.bins.tolist() == [2, 1, 0, 0, 0, 0, 0, 0, 1, 0]
    ticks = [t.get_text() for t in ax.get_xticklabels()]
    assert ticks[0] == "1\u201330" and ticks[3] == "201\u2013999" and ticks[9] == "6000\u2013400000"
    assert "near peaks 4, ratio 0.80" in ax.get_title(loc="left")
    # One group of bars per histogram.
    ax3 = plot.plot_distances([h, np.ones(10, int), np.arange(10)]).axes[0]
    assert [len(bars) for bars in ax3.containers] == [10, 10, 10]
    assert [b.get_height() for b in ax3.containers[2]] == list(range(10))
    with pytest.raises(ValueError, match="10 bins"):
        plot.plot_distances(np.arange(9))


def test_filter_figure_shades_the_band_and_its_mirror():
    s = korvane.test_spectrum(1024)
    f = korvane.filter_frequencies(s, 10, 40)
    fig = plot.plot_filter(s, f, 10, 40)
    spectrum_ax, signal_ax = fig.axes
    spans = sorted((p.get_xy()[:, 0].min(), p.get_xy()[:, 0].max()) for p in spectrum_ax.patches)
    assert spans == [(10, 41), (1024 - 40, 1024 - 10 + 1)]
    assert len(spectrum_ax.get_lines()) == 2 and len(signal_ax.collections) == 2
    assert "bins 10\u201340" in spectrum_ax.get_title(loc="left")
    empty = plot.plot_filter(s, s, 5, 4)
    assert not empty.axes[0].patches and "nothing stopped" in empty.axes[0].get_title(loc="left")
    with pytest.raises(ValueError):
        plot.plot_filter(s, f[:-1], 10, 40)


@pytest.mark.parametrize("result, text, cls", [
    (-1.0, "-1", "invalid"), (0.0, "0", "zero"), (0.6, "0.6", "graded"),
    (np.float32(0.8666666), "0.8666666", "graded"), (1.0, "1", "graded"), (None, "-", "none"),
    # (0.6 + 0.8) / 2 in single precision: shortest decimal 0.70000005, seven digits 0.7
    ((np.float32(0.6) + np.float32(0.8)) / np.float32(2), "0.7", "graded"),
    (np.float32(-1.5e-5), "-1.5E-05", "invalid"), (np.float32(1234567.0), "1234567", "graded"),
    (np.float32(12345678.0), "1.234568E+07", "graded"),
])
def test_result_text_and_class(result, text, cls):
    assert plot.format_result(result) == text
    assert plot.result_class(result) == cls


def test_prpd_figure_shows_every_phase_pattern(demo):
    m, c = demo
    pattern = korvane.prpd(c)
    fig = plot.plot_prpd(pattern)
    pattern_axes = [ax for ax in fig.axes if ax.get_ylabel().startswith("P")]
    assert len(pattern_axes) == 3
    for p, ax in enumerate(pattern_axes):
        cells = _by_gid(ax, f"pattern-P{p + 1}").get_array()
        assert cells.count() == np.count_nonzero(pattern.counts[p])
        assert cells.sum() == c.phases[p].n_c
        assert ax.get_xlim() == (0, 360)
        assert _by_gid(ax, f"sine-P{p + 1}").get_ydata().max() > 0
    buf = io.BytesIO()
    fig.savefig(buf, format="png", dpi=50)
    from matplotlib.image import imread

    pixels = imread(io.BytesIO(buf.getvalue()))
    # Not blank: the image holds the light background and many other colours.
    assert len(np.unique(pixels.reshape(-1, pixels.shape[-1]), axis=0)) > 20
    # An empty pattern still draws.
    empty = korvane.prpd(np.zeros(0, dtype=korvane.PEAK_DTYPE), angle_bins=36)
    plot.plot_prpd(empty).savefig(io.BytesIO(), format="svg")
    with pytest.raises(ValueError):
        plot.plot_prpd(type("P", (), {"counts": np.zeros((2, 3)), "angle_edges": 0, "size_edges": 0})())

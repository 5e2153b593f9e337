"""The peak table, the frame table, phase references and patterns."""

import numpy as np
import pytest

import korvane

FRAME = 20000


@pytest.mark.parametrize("cycles", [1, 3])
def test_peaks_reproduce_positions_and_features(demo, cycles):
    c = korvane.classify(demo, positions=True, cycles=cycles)
    peaks = c.peaks
    assert peaks.dtype == korvane.PEAK_DTYPE
    assert sum(f.n_c for f in c.phases) == len(peaks)
    n = demo.shape[1]
    for p, f in enumerate(c.phases):
        rows = peaks[peaks["phase"] == p + 1]
        assert len(rows) == f.n_c > 0
        assert np.array_equal(rows["position"], c.positions[p])
        assert np.array_equal(rows["frame"], rows["position"] // FRAME)
        size = rows["size"].astype(np.int64)
        # The sample minus its frame's level, as the size statistics use it.
        assert np.array_equal(size, demo[p, rows["position"]].astype(np.int64) - rows["frame_level"])
        assert np.abs(size).sum() // len(size) == f.avg_abs_size
        positive_frame = rows["window_level"] >= 0
        assert (f.n_pp, f.n_pn) == (np.count_nonzero(positive_frame & (size >= 0)),
                                    np.count_nonzero(positive_frame & (size < 0)))
        assert (f.n_np, f.n_nn) == (np.count_nonzero(~positive_frame & (size >= 0)),
                                    np.count_nonzero(~positive_frame & (size < 0)))
        expected = (360.0 * cycles * rows["position"].astype(np.float64) / n + c.phi[p]) % 360.0
        assert np.allclose(rows["angle"], expected, rtol=0, atol=1e-9)
        assert ((rows["angle"] >= 0) & (rows["angle"] < 360)).all()
    # Without positions the table is the same and the positions stay empty.
    plain = korvane.classify(demo, cycles=cycles)
    assert np.array_equal(plain.peaks, peaks)
    assert all(len(pos) == 0 for pos in plain.positions)
    assert plain.text != c.text


def test_demo_phases_are_120_degrees_apart(demo):
    c = korvane.classify(demo)
    assert c.reliable.tolist() == [True, True, True]
    assert (c.amplitude > 30).all()
    gaps = (c.phi - np.roll(c.phi, -1)) % 360.0
    assert np.allclose(gaps, 120.0, atol=0.01)


@pytest.mark.parametrize("cycles, offset", [(1, 331.0), (4, 90.0), (7, 12.5)])
def test_phi_of_a_sine_of_known_offset(cycles, offset):
    n = 60000
    t = np.arange(n)
    x = np.round(40 * np.sin(2 * np.pi * cycles * t / n + np.radians(offset))).astype(np.int8)
    flat = np.zeros(n, dtype=np.int8)
    c = korvane.classify([x, flat, x], cycles=cycles)
    assert c.reliable.tolist() == [True, False, True]
    assert abs((c.phi[0] - offset + 180.0) % 360.0 - 180.0) < 0.01
    assert c.amplitude[0] == pytest.approx(40, abs=0.1)
    assert c.amplitude[1] == 0.0


def test_frames_are_the_levels_and_scattering_of_each_frame(demo):
    table = korvane.frames(demo)
    assert table.dtype == korvane.FRAME_DTYPE
    frames = demo.shape[1] // FRAME
    assert len(table) == 3 * frames
    for p in range(3):
        rows = table[table["phase"] == p + 1]
        assert np.array_equal(rows["frame"], np.arange(frames))
        x = demo[p, : frames * FRAME].reshape(frames, FRAME).astype(np.int64)
        sums = x.sum(axis=1)
        level = np.sign(sums) * (np.abs(sums) // FRAME)
        assert np.array_equal(rows["level"], level)
        mean = (np.abs(x - level[:, None]).sum(axis=1).astype(np.float32) / np.float32(FRAME))
        assert np.array_equal(rows["scattering"], np.floor(mean + np.float32(0.5)).astype(np.int64))
        upper = np.trunc(np.float32(max(level.max(), 0)) * np.float32(0.85))
        lower = np.trunc(np.float32(min(level.min(), 0)) * np.float32(0.85))
        used = np.where(level >= 0, level <= upper, level >= lower)
        assert np.array_equal(rows["used"], used)
        assert not rows["used"].all()
    # Every peak's window starts in a frame that takes part.
    c = korvane.classify(demo)
    start_levels = {(int(r["phase"]), int(r["level"])) for r in table[table["used"]]}
    assert all((int(k["phase"]), int(k["window_level"])) in start_levels for k in c.peaks)


def test_short_and_unanalysable_measurements():
    short = np.zeros((3, FRAME - 1), dtype=np.int8)
    assert len(korvane.frames(short)) == 0
    c = korvane.classify(short)
    assert c.result == -1.0 and len(c.peaks) == 0 and c.peaks.dtype == korvane.PEAK_DTYPE
    # Constant phases: too few distinct levels, but the frame table shows them.
    flat = np.zeros((3, 3 * FRAME), dtype=np.int8)
    assert korvane.classify(flat).result == -1.0
    assert korvane.frames(flat)["level"].tolist() == [0] * 9


def test_cycles_must_be_a_positive_integer(demo):
    for bad, error in [(0, ValueError), (2**32, ValueError), (1.5, TypeError), ("2", TypeError),
                       (True, TypeError)]:
        with pytest.raises(error):
            korvane.classify(demo, cycles=bad)


def test_pattern_counts_every_peak_in_its_bin(demo):
    c = korvane.classify(demo)
    pattern = korvane.prpd(c)
    assert pattern.counts.shape == (3, 72, 256) and pattern.counts.dtype == np.uint64
    assert pattern.total == len(c.peaks)
    assert np.array_equal(pattern.counts.sum(axis=(1, 2)), [f.n_c for f in c.phases])
    assert pattern.angle_edges[[0, 1, -1]].tolist() == [0.0, 5.0, 360.0]
    assert pattern.size_edges[[0, -1]].tolist() == [-128.5, 127.5]
    # Tables accumulate; a Classification, its array and a list of them agree.
    assert korvane.prpd([c, c.peaks]).total == 2 * len(c.peaks)
    assert korvane.prpd(c.peaks) == pattern

    table = np.zeros(5, dtype=korvane.PEAK_DTYPE)
    table["phase"] = [1, 1, 2, 3, 3]
    table["angle"] = [0.0, 4.999999, 5.0, 359.999, 90.0]
    table["size"] = [-3, 7, 127, 300, -200]
    got = korvane.prpd(table)
    expected = {(0, 0, -3 + 128), (0, 0, 7 + 128), (1, 1, 255), (2, 71, 255), (2, 18, 0)}
    assert {tuple(i) for i in np.argwhere(got.counts)} == expected
    assert got.counts[0, 0, 125] == 1 and got.total == 5
    assert korvane.prpd(table, angle_bins=1).counts.shape == (3, 1, 256)


@pytest.mark.parametrize("phase, angle, bins, error", [
    (4, 10.0, 72, ValueError), (0, 10.0, 72, ValueError), (1, 360.0, 72, ValueError),
    (1, -0.5, 72, ValueError), (1, float("nan"), 72, ValueError), (1, 10.0, 0, ValueError),
    (1, 10.0, 36001, ValueError), (1, 10.0, 7.5, TypeError)])
def test_pattern_errors(phase, angle, bins, error):
    table = np.zeros(2, dtype=korvane.PEAK_DTYPE)
    table["phase"] = [1, phase]
    table["angle"] = [1.0, angle]
    with pytest.raises(error):
        korvane.prpd(table, angle_bins=bins)


def test_pattern_refuses_what_is_no_peak_table():
    with pytest.raises(TypeError):
        korvane.prpd(np.zeros(3))
    with pytest.raises(TypeError):
        korvane.prpd([{"phase": 1}])


def test_classify_files_gives_the_long_peak_table(demo_dir, tmp_path):
    missing = tmp_path / "missing.npy"
    paths = [demo_dir / "measurement.npy", missing, demo_dir / "measurement.npy"]
    rows, peaks = korvane.classify_files(paths, peaks=True, cycles=2, progress=False, jobs=2)
    assert len(rows) == 3 and rows["error"].iloc[1] is not None
    c = korvane.classify(korvane.load(demo_dir / "measurement.npy"), cycles=2)
    assert list(peaks.columns) == ["measurement", *korvane.PEAK_DTYPE.names]
    assert len(peaks) == 2 * len(c.peaks)
    assert peaks["measurement"].tolist() == [str(paths[0])] * (2 * len(c.peaks))
    for name in korvane.PEAK_DTYPE.names:
        assert np.array_equal(peaks[name].to_numpy(), np.concatenate([c.peaks[name]] * 2))
    assert korvane.prpd(peaks).total == len(peaks)
    # The rows carry each phase's reference; without peaks they do not.
    reference = [f"P{p}_{c}" for c in ("phi", "amplitude") for p in (1, 2, 3)]
    assert rows[reference].iloc[0].tolist() == [*c.phi, *c.amplitude]
    assert rows[reference].iloc[1].isna().all()
    assert korvane.classify_files(paths, progress=False).equals(rows.drop(columns=reference))

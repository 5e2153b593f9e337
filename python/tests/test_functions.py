"""pulses, distance_histogram, filter_frequencies, test_spectrum and load
against the korvane tool, and their errors."""

import json
import os

import numpy as np
import pytest

import korvane


def save_raw(path, samples):
    path.write_bytes(np.asarray(samples, np.int8).tobytes())
    return path


@pytest.fixture(scope="module")
def pulse_signal():
    """Zeros with one pulse, and a signal with many narrow rising pulses."""
    one = np.zeros(100, np.int8)
    one[45] = 9
    many = np.zeros(200000, np.int8)
    many[1000::3000] = 9
    return {"one": one, "many": many}


@pytest.mark.parametrize("name", ["one", "many"])
def test_pulses_equal_the_tool(tmp_path, run_tool, pulse_signal, name):
    signal = pulse_signal[name]
    path = save_raw(tmp_path / "s.bin", signal)
    p = korvane.pulses(signal)
    text, _ = run_tool("pulses", path)
    doc = json.loads(run_tool("pulses", "--json", path)[0])
    assert p.text.encode() == text
    assert (p.fault, len(p.peaks), p.peaks["order"].tolist()) == (doc["fault"], doc["count"], doc["peaks"])
    assert p.peaks.dtype == korvane.PULSE_DTYPE
    assert p == korvane.pulses(np.repeat(signal, 2)[::2])  # strided input
    assert p.fault == (name == "many")


def test_pulses_of_an_empty_signal():
    p = korvane.pulses(np.zeros(0, np.int8))
    assert (p.fault, len(p.peaks), p.text) == (False, 0, "Fault: 0; #Peaks: 0\n")


PEAKS = [(120, 14), (135, -9), (180, 22), (5200, -17), (5230, 11)]


def test_distance_histogram_equals_the_tool(tmp_path, run_tool):
    path = tmp_path / "peaks.csv"
    path.write_text("order,maxSize\n" + "".join(f"{o},{s}\n" for o, s in PEAKS))
    orders, sizes = zip(*PEAKS)
    h = korvane.distance_histogram(np.array(orders), np.array(sizes, np.int16))
    assert h.text.encode() == run_tool("distances", path)[0]
    doc = json.loads(run_tool("distances", "--json", path)[0])
    assert h.bins.tolist() == doc["bins"] and h.bins.dtype == np.int32
    assert (h.n_mid_range_dist, h.n_far_dist, h.near_peaks) == (doc["nMidRangeDist"], doc["nFarDist"], doc["nearPeaks"])
    assert np.float32(h.avg_abs_size) == np.float32(doc["avgAbsSize"])
    assert np.float32(h.near_peak_ratio) == np.float32(doc["nearPeakRatio"])
    # Without sizes they count as 0, as peak files without maxSize.
    assert korvane.distance_histogram(list(orders)).avg_abs_size == 0.0
    assert korvane.distance_histogram([]).bins.tolist() == [0] * 10


@pytest.mark.parametrize("orders, sizes, error, words", [
    ([1.5, 2.0], None, TypeError, ["float64"]),
    ([1, 2], [1, 2, 3], ValueError, ["2 orders", "3 sizes"]),
    ([2**31, 1], None, ValueError, ["2147483648", "int32"]),
    ([1, 2], [40000, 0], ValueError, ["40000", "int16"]),
    ([[1, 2]], None, ValueError, ["one-dimensional"]),
])
def test_distance_histogram_errors(orders, sizes, error, words):
    with pytest.raises(error) as e:
        korvane.distance_histogram(orders, sizes)
    assert all(w in str(e.value) for w in words)


def test_filter_equals_the_tool_new_out_and_in_place(tmp_path, run_tool):
    rng = np.random.default_rng(3)
    signal = rng.integers(-128, 128, 4096).astype(np.int8)
    src, dst = save_raw(tmp_path / "in.bin", signal), tmp_path / "out.bin"
    run_tool("filter", "--from", 5, "--to", 300, src, dst)
    expected = np.frombuffer(dst.read_bytes(), np.int8)

    before = signal.copy()
    got = korvane.filter_frequencies(signal, 5, 300)
    assert got.dtype == np.int8 and np.array_equal(got, expected)
    assert np.array_equal(signal, before)

    out = np.zeros_like(signal)
    assert korvane.filter_frequencies(signal, 5, 300, out=out) is out
    assert np.array_equal(out, expected)

    assert korvane.filter_frequencies(signal, np.int64(5), 300, out=signal) is signal
    assert np.array_equal(signal, expected)

    assert korvane.filter_frequencies(np.array([3, 1, 4, 1, 5, 9, 2, 6], np.int8), 2, 2).tolist() == [2, 0, 4, 1, 4, 8, 2, 6]


@pytest.mark.parametrize("length, band, out, error, words", [
    (12, (1, 2), None, ValueError, ["12"]),
    (16, (0, 3), None, ValueError, ["16"]),
    (16, (3, 16), None, ValueError, ["16"]),
    (0, (1, 1), None, ValueError, []),
    (16, (1.0, 2), None, TypeError, ["from_bin"]),
    (16, (1, 2**31), None, ValueError, ["to_bin", "int32"]),
    (16, (1, 2), np.zeros(8, np.int8), ValueError, ["8", "16"]),
    (16, (1, 2), np.zeros(16, np.int16), TypeError, ["int8"]),
    (16, (1, 2), np.zeros(32, np.int8)[::2], ValueError, ["contiguous"]),
])
def test_filter_errors_write_nothing(length, band, out, error, words):
    signal = np.arange(length, dtype=np.int8)
    target = np.full(length, 77, np.int8) if out is None else out
    before = target.copy()
    with pytest.raises(error) as e:
        korvane.filter_frequencies(signal, *band, out=target if out is None else out)
    assert all(w in str(e.value) for w in words)
    assert np.array_equal(target, before)
    assert np.array_equal(signal, np.arange(length, dtype=np.int8))


def test_filter_of_a_read_only_out_is_refused():
    out = np.zeros(8, np.int8)
    out.flags.writeable = False
    with pytest.raises(ValueError, match="read-only"):
        korvane.filter_frequencies(np.zeros(8, np.int8), 1, 2, out=out)


def test_spectrum_equals_the_tool(tmp_path, run_tool):
    run_tool("spectrum", 16, tmp_path / "s.bin")
    expected = np.frombuffer((tmp_path / "s.bin").read_bytes(), np.int8)
    s = korvane.test_spectrum(16)
    assert s.dtype == np.int8 and np.array_equal(s, expected)
    assert s.tolist() == [33, 38, 69, -100, -16, -5, -2, 0, 0, 0, -2, -5, -16, -100, 69, 38]
    assert korvane.test_spectrum(0).size == 0 and korvane.test_spectrum(1).tolist() == [0]


@pytest.mark.parametrize("length, error", [(12, ValueError), (-4, ValueError), (2**32, ValueError), (2.0, TypeError)])
def test_spectrum_errors(length, error):
    with pytest.raises(error):
        korvane.test_spectrum(length)


def test_spectrum_above_the_length_limit_is_a_memory_error():
    with pytest.raises(MemoryError):
        korvane.test_spectrum(0x10000000)


@pytest.mark.parametrize("function, args", [
    (korvane.pulses, (np.zeros(10, np.int16),)),
    (korvane.filter_frequencies, (np.zeros(8, np.uint8), 1, 2)),
])
def test_one_signal_functions_want_int8(function, args):
    with pytest.raises(TypeError, match="int8"):
        function(*args)
    with pytest.raises(ValueError, match="one-dimensional"):
        function(np.zeros((2, 8), np.int8), *args[1:])


# ---------------------------------------------------------------------------
# load

def test_load_reads_every_format_of_the_tool(tmp_path, demo_dir, demo):
    (tmp_path / "a.csv").write_text("# comment\n1, -2\t3\r\n+4,,-128 127\n")
    assert korvane.load(tmp_path / "a.csv").tolist() == [1, -2, 3, 4, -128, 127]
    assert korvane.load(str(tmp_path / "a.csv"), format="raw").tobytes() == (tmp_path / "a.csv").read_bytes()
    save_raw(tmp_path / "b.dat", [5, -6])
    assert korvane.load(tmp_path / "b.dat").tolist() == [5, -6]
    with open(tmp_path / "c.NPY", "wb") as f:
        np.save(f, np.array([7, 8], np.int8))
    assert korvane.load(tmp_path / "c.NPY").tolist() == [7, 8]
    phase = korvane.load(demo_dir / "phase2.npy")
    assert phase.shape == (800000,) and np.array_equal(phase, demo[1])
    assert demo.shape == (3, 800000) and demo.flags.c_contiguous
    with pytest.raises(korvane.FormatError):
        korvane.load(tmp_path / "a.csv", format="npy")
    with pytest.raises(ValueError, match="format"):
        korvane.load(tmp_path / "a.csv", format="xml")


@pytest.mark.parametrize("name, contents", [
    ("bad.csv", b"1,2\n3,x\n"),
    ("big.csv", b"1\n2\n300\n"),
    ("f32.npy", None),
    ("shape.npy", None),
    ("fortran.npy", None),
    ("junk.npy", b"not numpy at all"),
])
def test_malformed_files_raise_the_tools_message(tmp_path, tool, name, contents):
    import subprocess

    path = tmp_path / name
    if name == "f32.npy":
        np.save(path, np.zeros(4, np.float32))
    elif name == "shape.npy":
        np.save(path, np.zeros((2, 4), np.int8))
    elif name == "fortran.npy":
        np.save(path, np.asfortranarray(np.zeros((3, 4), np.int8)))
    else:
        path.write_bytes(contents)
    with pytest.raises(korvane.FormatError) as e:
        korvane.load(path)
    assert isinstance(e.value, ValueError)
    args = ["classify", path] if name.endswith(".npy") else ["pulses", path]
    p = subprocess.run([tool, *map(str, args)], capture_output=True)
    assert p.returncode == 1
    assert p.stderr.decode() == f"korvane: error: {e.value}\n"


def test_files_that_cannot_be_read_raise_os_errors(tmp_path):
    with pytest.raises(FileNotFoundError) as e:
        korvane.load(tmp_path / "missing.npy")
    assert e.value.filename == str(tmp_path / "missing.npy")
    with pytest.raises(IsADirectoryError):
        korvane.load(tmp_path)
    if os.geteuid() != 0:
        locked = save_raw(tmp_path / "locked.bin", [1])
        locked.chmod(0)
        with pytest.raises(PermissionError):
            korvane.load(locked)

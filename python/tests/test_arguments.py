"""Arguments refused before any work: booleans that are not booleans, counts
that are not whole numbers, paths with a NUL byte, and sizes beyond the
library's limits checked before a copy."""

import numpy as np
import pytest

import korvane


@pytest.fixture
def small():
    return np.zeros((3, 100), np.int8)


@pytest.mark.parametrize("call", [
    lambda m, f: korvane.classify(m, positions="yes"),
    lambda m, f: korvane.classify(m, echo=1),
    lambda m, f: korvane.pulses(m[0], echo="no"),
    lambda m, f: korvane.distance_histogram([1, 2], echo=None),
    lambda m, f: korvane.classify_files([f], positions="yes", progress=False),
    lambda m, f: korvane.classify_files([f], progress="no"),
    lambda m, f: korvane.expand_inputs([f], recursive=1),
], ids=["classify positions", "classify echo", "pulses echo", "histogram echo",
        "files positions", "files progress", "expand recursive"])
def test_flags_must_be_booleans(tmp_path, small, call):
    f = tmp_path / "m.npy"
    np.save(f, small)
    with pytest.raises(TypeError, match="must be True or False"):
        call(small, f)
    assert korvane.classify(small, positions=np.bool_(True)).result == -1.0


@pytest.mark.parametrize("value, error", [
    (2.5, TypeError), ("3", TypeError), (True, TypeError), (0, ValueError), (-1, ValueError),
])
def test_counts_must_be_whole_numbers_of_one_or_more(tmp_path, small, value, error):
    from korvane import report

    f = tmp_path / "m.npy"
    np.save(f, small)
    for call in (lambda: korvane.classify_files([f], jobs=value, progress=False),
                 lambda: report.write_report([f], tmp_path / "r", jobs=value, progress=False)):
        with pytest.raises(error, match="jobs must be"):
            call()
    assert not (tmp_path / "r").exists()
    assert korvane.classify_files([f], jobs=np.int64(2), progress=False)["result"][0] == -1.0


def test_paths_with_a_nul_byte_are_refused(tmp_path, small):
    a = tmp_path / "a.npy"
    np.save(a, small)
    for call in (lambda: korvane.load(f"{a}\0"),
                 lambda: korvane.load(f"{a}\0.csv".encode()),
                 lambda: korvane.classify_files(f"{a}\0x.npy", progress=False),
                 lambda: korvane.expand_inputs([tmp_path, f"{a}\0"])):
        with pytest.raises(ValueError, match="embedded null byte"):
            call()
    # A manifest's phase file: that measurement's row.
    m = tmp_path / "m.csv"
    m.write_bytes(b"measurement,phase1,phase2,phase3\nx,a.npy\0.csv,a.npy,a.npy\n")
    df = korvane.classify_files(m, progress=False)
    assert df["error"][0] == f"{tmp_path}/a.npy\0.csv: embedded null byte"


# Run with the address space capped at 1 GiB: a copy of the views below
# (gigabytes) fails with MemoryError instead of reaching the check.
_CAPPED = """
import resource, sys
import numpy as np
import korvane
resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
byte = np.zeros(1, np.int8)
huge = np.lib.stride_tricks.as_strided(byte, shape=(3, 2**32), strides=(0, 0))
calls = {
    "classify": lambda: korvane.classify(huge),
    "classify rows": lambda: korvane.classify([huge[0], huge[1], huge[2]]),
    "filter": lambda: korvane.filter_frequencies(huge[0], 0, 1),
    "pulses": lambda: korvane.pulses(huge[0, :2**31]),
    "histogram": lambda: korvane.distance_histogram(
        np.lib.stride_tricks.as_strided(np.ones(1, np.int32), shape=(300_000_000,), strides=(0,))),
}
for name, call in calls.items():
    try:
        r = call()
        print(name, "ok", int(r.bins.sum()))
    except ValueError as e:
        print(name, "ValueError", e)
"""


def test_sizes_are_checked_before_any_copy():
    import os
    import subprocess
    import sys

    p = subprocess.run([sys.executable, "-c", _CAPPED], capture_output=True, text=True,
                       env=os.environ, timeout=120)
    assert p.returncode == 0, p.stderr
    assert p.stdout.splitlines() == [
        "classify ValueError more than 4294967295 samples per phase",
        "classify rows ValueError more than 4294967295 samples per phase",
        "filter ValueError more than 4294967295 samples",
        "pulses ValueError signal has 2147483648 samples, more than 2147483647",
        "histogram ok 0",  # every order checked in place, 5000 of them converted
    ]


def test_distance_histogram_uses_the_first_peaks_and_checks_every_value():
    rng = np.random.default_rng(5)
    orders = np.cumsum(rng.integers(1, 9000, 6000)).astype(np.int64)
    sizes = rng.integers(-100, 100, 6000)
    assert korvane.distance_histogram(orders, sizes) == korvane.distance_histogram(orders[:5000], sizes[:5000])
    orders[5500] = 2**40
    with pytest.raises(ValueError, match="does not fit int32"):
        korvane.distance_histogram(orders, sizes)


# load with the address space capped at 1 GiB: a 400 MB measurement is read
# straight into its array (not held twice), and a header announcing more than
# the tool's limit is refused before anything is allocated.
_LOAD = """
import resource, sys
import numpy as np
import korvane
resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
for path in sys.argv[1:]:
    try:
        m = korvane.load(path)
        print(m.shape, int(m[2, -1]))
    except OSError as e:
        print(type(e).__name__, e)
"""


def _sparse_npy(path, shape, last=0):
    header = np.lib.format.header_data_from_array_1_0(np.zeros((1,), np.int8))
    header["shape"] = shape
    with open(path, "wb") as f:
        np.lib.format.write_array_header_1_0(f, header)
        f.truncate(f.tell() + int(np.prod(shape)))
        if last:
            f.seek(-1, 2)
            f.write(bytes([last]))


def test_load_reads_into_its_array_with_the_tools_limit(tmp_path, request):
    import os
    import subprocess
    import sys

    big, huge = tmp_path / "big.npy", tmp_path / "huge.npy"
    _sparse_npy(big, (3, 400_000_000 // 3), last=7)
    _sparse_npy(huge, (3, 2**32))
    p = subprocess.run([sys.executable, "-c", _LOAD, str(big), str(huge)], capture_output=True,
                       text=True, env=os.environ, timeout=120)
    assert p.returncode == 0, p.stderr
    assert p.stdout.splitlines() == [
        "(3, 133333333) 7",
        f"OSError {huge}: more than 4294967295 samples per phase",
    ]

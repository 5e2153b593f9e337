"""Reads from FIFOs: a writer that comes later is waited for, and Ctrl-C stops
a read that waits for one that never comes."""

import os
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import korvane


def feed_later(path, data: bytes) -> threading.Thread:
    """Writes `data` into the FIFO `path` in small pieces, after a pause."""

    def feed():
        time.sleep(0.2)
        with open(path, "wb") as f:
            for i in range(0, len(data), 4096):
                f.write(data[i:i + 4096])
                f.flush()

    t = threading.Thread(target=feed, daemon=True)
    t.start()
    return t


def test_a_writer_that_comes_later_is_waited_for(tmp_path, variant_files):
    fifo = tmp_path / "m.npy"
    os.mkfifo(fifo)
    data = variant_files[0].read_bytes()
    writer = feed_later(fifo, data)
    assert np.array_equal(korvane.load(fifo), korvane.load(variant_files[0]))
    writer.join()
    writer = feed_later(fifo, data)
    df = korvane.classify_files([variant_files[0], fifo], jobs=2, progress=False)
    writer.join()
    assert df["error"].isna().all() and df["result"][0] == df["result"][1]
    # A writer that closes without writing: the end of an empty file.
    writer = feed_later(fifo, b"")
    with pytest.raises(korvane.FormatError, match="empty file"):
        korvane.load(fifo)
    writer.join()


# Each call waits for a FIFO that no one writes, until SIGINT from a timer.
_WAIT_FOR_CTRL_C = """
import os, signal, sys, threading
import korvane
from korvane import report
calls = {
    "load": lambda: korvane.load("m.npy"),
    "report load": lambda: report._load(("m.npy",)),
    "manifest": lambda: korvane.expand_inputs("list.csv"),
    "files serial": lambda: korvane.classify_files(["m.npy"], jobs=1, progress=False),
    "files threads": lambda: korvane.classify_files(["m.npy"] * 3, jobs=4, progress=False),
}
threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start()
try:
    calls[sys.argv[1]]()
    print("returned")
except KeyboardInterrupt:
    print("KeyboardInterrupt")
"""


@pytest.mark.parametrize("call", ["load", "report load", "manifest", "files serial", "files threads"])
def test_ctrl_c_stops_a_read_that_waits_for_a_writer(tmp_path, call):
    os.mkfifo(tmp_path / "m.npy")
    os.mkfifo(tmp_path / "list.csv")
    # In a process of its own: a read that is not stopped fails the test by
    # the timeout instead of hanging the suite.
    p = subprocess.run([sys.executable, "-c", _WAIT_FOR_CTRL_C, call], cwd=tmp_path,
                       capture_output=True, text=True, env=os.environ, timeout=30)
    # With worker threads the call returns only once none of them waits.
    assert p.stdout == "KeyboardInterrupt\n", p.stderr

#!/usr/bin/env python3
"""Keeps an HDF5 archive open in single-writer/multiple-reader mode.

    hdf5_swmr_writer.py PATH READY DONE

Writes two measurements of the tests' pattern (see make_hdf5_files.py),
flushes them, creates READY, waits (at most 60 s) for DONE to appear, then
appends a third measurement and closes the file.
"""
import os
import sys
import time

import h5py
import numpy as np

from make_hdf5_files import pattern

N = 5000


def main() -> None:
    path, ready, done = sys.argv[1:4]
    with h5py.File(path, "w", libver="latest") as f:
        d = f.create_dataset("m", shape=(0, 3, N), maxshape=(None, 3, N), chunks=(1, 3, N),
                             dtype=np.int8, compression="gzip")
        f.swmr_mode = True
        for m in range(2):
            d.resize((m + 1, 3, N))
            d[m] = pattern(m, N)
            d.flush()
        open(ready, "w").close()
        deadline = time.monotonic() + 60
        while not os.path.exists(done) and time.monotonic() < deadline:
            time.sleep(0.02)
        d.resize((3, 3, N))
        d[2] = pattern(2, N)
        d.flush()


if __name__ == "__main__":
    main()

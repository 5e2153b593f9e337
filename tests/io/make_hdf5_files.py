#!/usr/bin/env python3
"""Writes the HDF5 files the io tests read, with h5py as the independent writer.

    make_hdf5_files.py OUT_DIR

Sample k of phase p of measurement m is ((7 k + 13 p + 31 m) mod 256) - 128,
which the tests recompute.
"""
import os
import sys

import h5py
import numpy as np


def pattern(m: int, n: int) -> np.ndarray:
    k = np.arange(n, dtype=np.int64)
    rows = [((7 * k + 13 * p + 31 * m) % 256) - 128 for p in range(3)]
    return np.array(rows, dtype=np.int8)


def archive(count: int, n: int) -> np.ndarray:
    return np.stack([pattern(m, n) for m in range(count)])


def main() -> None:
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    path = lambda name: os.path.join(out, name)

    with h5py.File(path("contiguous.h5"), "w") as f:
        f.create_dataset("signal", data=pattern(0, 1000))
    with h5py.File(path("bigendian.hdf5"), "w") as f:
        f.create_dataset("be", data=pattern(0, 1000).astype(">i1"))
    with h5py.File(path("chunked.h5"), "w") as f:
        g = f.create_group("lab/run1")
        # Chunks that cut across measurements and phases, compressed.
        g.create_dataset("m", data=archive(5, 3001), chunks=(2, 2, 700),
                         compression="gzip", compression_opts=4, shuffle=True)
        g.create_dataset("gain", data=np.ones(5))
        f.create_dataset("names", data=[b"a", b"b", b"c", b"d", b"e"])
    with h5py.File(path("one_per_chunk.h5"), "w") as f:
        f.create_dataset("m", data=archive(3, 20000), chunks=(1, 3, 20000), compression="gzip")
    with h5py.File(path("two.h5"), "w") as f:
        f.create_dataset("a", data=pattern(0, 10))
        f.create_dataset("g/b", data=archive(2, 10))
    with h5py.File(path("none.h5"), "w") as f:
        f.create_dataset("x", data=np.zeros((3, 10)))
        f.create_dataset("u", data=np.zeros((3, 10), dtype=np.uint8))
    with h5py.File(path("types.h5"), "w") as f:
        f.create_dataset("float", data=np.zeros((3, 10)))
        f.create_dataset("uint8", data=np.zeros((3, 10), dtype=np.uint8))
        f.create_dataset("int16be", data=np.zeros((3, 10), dtype=">i2"))
        f.create_dataset("rows4", data=np.zeros((4, 10), dtype=np.int8))
        f.create_dataset("flat", data=np.zeros(30, dtype=np.int8))
        f.create_dataset("strings", data=[b"x", b"y"])
        f.create_dataset("good", data=archive(2, 10))
        f.create_group("group")
    with h5py.File(path("huge.h5"), "w") as f:
        # Announced, never written: 2**33 samples per phase.
        f.create_dataset("m", shape=(1, 3, 2**33), dtype=np.int8, chunks=(1, 1, 2**20))
    with h5py.File(path("lzf.h5"), "w") as f:
        f.create_dataset("m", data=archive(2, 100), compression="lzf")

    with open(path("chunked.h5"), "rb") as f:
        whole = f.read()
    with open(path("truncated.h5"), "wb") as f:
        f.write(whole[: len(whole) // 2])
    with open(path("not_hdf5.h5"), "wb") as f:
        f.write(b"just text\n")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Checks an archive written by Hdf5Writer with h5py, an independent reader.

    hdf5_check_archive.py PATH M N [results]

Expects /measurements int8 (M, 3, N) in the tests' pattern (see
make_hdf5_files.py), one measurement per chunk, deflate level 1; /names
"m0".."m{M-1}"; with "results", the /results group of the documented layout.
Exits 0 when all holds, else prints what differs and exits 1.
"""
import sys

import h5py
import numpy as np

from make_hdf5_files import pattern


def main() -> int:
    path, m, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    problems = []
    with h5py.File(path, "r") as f:
        d = f["measurements"]
        if d.dtype != np.int8 or d.shape != (m, 3, n):
            problems.append(f"measurements: {d.dtype} {d.shape}")
        if d.chunks != (1, 3, n) or d.compression != "gzip" or d.compression_opts != 1:
            problems.append(f"layout: chunks {d.chunks}, {d.compression} {d.compression_opts}")
        for k in range(m):
            if not np.array_equal(d[k], pattern(k, n)):
                problems.append(f"measurement {k} differs")
        names = [s.decode() for s in f["names"][...]]
        if names != [f"m{k}" for k in range(m)]:
            problems.append(f"names: {names}")
        if len(sys.argv) > 4:
            r = f["results"]
            result = r["result"][...]
            if r["result"].dtype != np.float32 or result.shape != (m,) or not np.isnan(result[-1]):
                problems.append(f"result: {r['result'].dtype} {result}")
            if not np.array_equal(result[:-1], np.arange(m - 1, dtype=np.float32) / 4):
                problems.append(f"result values: {result}")
            errors = [s.decode() for s in r["error"][...]]
            if errors != [""] * (m - 1) + ["x.npy: broken"]:
                problems.append(f"error: {errors}")
            counts = ("N_C", "N_F", "N_p", "N_n", "N_pp", "N_pn", "N_np", "N_nn")
            for field, dtype in [(c, np.uint32) for c in counts] + [("AvgAbsSize", np.float32)]:
                if r[field].dtype != dtype or r[field].shape != (m, 3):
                    problems.append(f"{field}: {r[field].dtype} {r[field].shape}")
            expected = np.array([[10 * k + p for p in range(3)] for k in range(m)], dtype=np.uint32)
            if not (np.array_equal(r["N_C"][...], expected) and np.array_equal(r["N_n"][...], expected + 3)
                    and np.array_equal(r["N_nn"][...], expected + 7)):
                problems.append(f"counts: {r['N_C'][...]} {r['N_n'][...]}")
            if not np.array_equal(r["AvgAbsSize"][...], expected.astype(np.float32) + 0.5):
                problems.append(f"AvgAbsSize: {r['AvgAbsSize'][...]}")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

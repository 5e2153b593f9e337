#!/usr/bin/env python3
"""The batch from files: ``korvane batch DIR`` against ``korvane.classify_files``.

Writes COUNT measurement files (the tool's demo measurement, each turned by a
different number of samples) into a temporary directory, reads them once into
the page cache, then, for each job count, runs the tool over the directory and
classify_files over the same directory in this process, alternately. Prints
one Markdown row per run: measurements per second, CPU time per measurement,
the kernel's share of it and minor page faults per measurement.

    PYTHONPATH=build/release/python python3 bench/batch_files_bench.py \\
        --tool build/release/cli/korvane --jobs 1 4 15
"""

from __future__ import annotations

import argparse
import os
import resource
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from typing import Callable, List

import numpy as np


@dataclass
class Run:
    seconds: float
    user: float
    system: float
    faults: int


def measure(call: Callable[[], None], children: bool) -> Run:
    """Wall time and the CPU time and minor faults of this process (or of its
    waited-for children) that `call` takes."""
    who = resource.RUSAGE_CHILDREN if children else resource.RUSAGE_SELF
    before = resource.getrusage(who)
    start = time.perf_counter()
    call()
    seconds = time.perf_counter() - start
    after = resource.getrusage(who)
    return Run(seconds, after.ru_utime - before.ru_utime, after.ru_stime - before.ru_stime,
               after.ru_minflt - before.ru_minflt)


def write_files(tool: str, folder: str, count: int) -> None:
    demo = os.path.join(folder, "demo")
    subprocess.run([tool, "demo", "--write", demo], check=True, stdout=subprocess.DEVNULL)
    m = np.load(os.path.join(demo, "measurement.npy"))
    files = os.path.join(folder, "files")
    os.makedirs(files)
    n = m.shape[1]
    for k in range(count):
        np.save(os.path.join(files, f"m{k:03d}.npy"), np.ascontiguousarray(np.roll(m, -(k * 12343 % n), axis=1)))
    for name in os.listdir(files):  # into the page cache
        with open(os.path.join(files, name), "rb") as f:
            while f.read(1 << 20):
                pass


def row(what: str, jobs: int, count: int, run: Run) -> str:
    cpu = run.user + run.system
    return (f"| {what} | {jobs} | {count / run.seconds:,.0f} | {1e6 * cpu / count:.0f} µs | "
            f"{100 * run.system / cpu:.0f} % | {run.faults / count:.1f} |")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", required=True, help="the korvane program")
    parser.add_argument("--count", type=int, default=256)
    parser.add_argument("--jobs", type=int, nargs="+", default=[1, 4, os.cpu_count() or 1])
    args = parser.parse_args()

    import korvane

    with tempfile.TemporaryDirectory(prefix="korvane-files-") as folder:
        write_files(args.tool, folder, args.count)
        files = os.path.join(folder, "files")
        out = os.path.join(folder, "rows.jsonl")
        korvane.classify_files(files, jobs=1, progress=False)  # imports and first-call costs
        print("| Path | Jobs | measurements/s | CPU per measurement | kernel share | faults per measurement |")
        print("|---|---:|---:|---:|---:|---:|")
        for jobs in args.jobs:
            tool = measure(lambda: subprocess.run(
                [args.tool, "batch", files, "--jobs", str(jobs), "-o", out],
                check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL), children=True)
            os.remove(out)
            python = measure(lambda: korvane.classify_files(files, jobs=jobs, progress=False), children=False)
            print(row("korvane batch", jobs, args.count, tool))
            print(row("classify_files", jobs, args.count, python))
            sys.stdout.flush()


if __name__ == "__main__":
    main()

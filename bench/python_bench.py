#!/usr/bin/env python3
"""Times korvane.classify on the demo measurement against the C++ call and
scipy.signal.find_peaks, and prints a Markdown table.

    PYTHONPATH=build/release/python python3 bench/python_bench.py \\
        --tool build/release/cli/korvane --cxx-bench build/bench/bench/korvane_bench

The C++ figure is BM_Classify3P/800000 of korvane_bench (the same managed
call with positions, its text written to /dev/null); without --cxx-bench that
row is left out. Single calls are timed in CPU time of the calling thread
(the benchmark's cpu_time), in alternating rounds with the C++ program. scipy (Debian python3-scipy) is needed for its rows only.
Pin the process to one core (taskset -c 2) for steady single-call figures;
the thread rows then show one core too.
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import korvane


def per_call(fn, repeats: int, loops: int) -> float:
    """Median over `repeats` of the mean CPU time of `loops` calls, in
    seconds. CPU time of the calling thread, as the C++ figure: on a shared
    machine wall time also counts the time the thread waited for a core."""
    fn()
    times = []
    for _ in range(repeats):
        start = time.thread_time()
        for _ in range(loops):
            fn()
        times.append((time.thread_time() - start) / loops)
    return statistics.median(times)


def cxx_classify(binary: str, repeats: int) -> float:
    out = subprocess.run(
        [binary, "--benchmark_filter=^BM_Classify3P/800000$", "--benchmark_format=json",
         f"--benchmark_repetitions={repeats}", "--benchmark_report_aggregates_only=true"],
        check=True, capture_output=True, text=True).stdout
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
            return b["cpu_time"] * scale
    raise RuntimeError("no median in the benchmark output")


def threads_rate(m: np.ndarray, jobs: int, count: int) -> float:
    """Classifications per second on `jobs` threads."""
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        list(pool.map(lambda _: korvane.classify(m), range(jobs)))
        start = time.perf_counter()
        list(pool.map(lambda _: korvane.classify(m, positions=True), range(count)))
        return count / (time.perf_counter() - start)


def fmt(seconds: float) -> str:
    if seconds < 1e-3:
        return f"{seconds * 1e6:.0f} µs"
    return f"{seconds * 1e3:.2f} ms"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True, help="the korvane tool (writes the demo)")
    parser.add_argument("--cxx-bench", help="korvane_bench of the bench preset")
    parser.add_argument("--repeats", type=int, default=7, help="alternating rounds")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as d:
        subprocess.run([args.tool, "demo", "--write", d], check=True, capture_output=True)
        m = korvane.load(os.path.join(d, "measurement.npy"))

    # Python and C++ in alternating rounds, so that both see the same load of
    # a shared machine; the median of the rounds counts.
    py_rounds, cxx_rounds = [], []
    for _ in range(args.repeats):
        py_rounds.append(per_call(lambda: korvane.classify(m, positions=True), 3, 300))
        if args.cxx_bench:
            cxx_rounds.append(cxx_classify(args.cxx_bench, 3))
    py = statistics.median(py_rounds)
    rows = [("korvane.classify(m, positions=True)", py),
            ("korvane.classify(m)", per_call(lambda: korvane.classify(m), args.repeats, 300))]
    cxx = statistics.median(cxx_rounds) if cxx_rounds else None
    if cxx is not None:
        rows.append(("C++ PeakClassifier::ClassifySignal_3Phases (BM_Classify3P/800000)", cxx))
    try:
        from scipy.signal import find_peaks

        rows.append(("scipy.signal.find_peaks, 3 phases",
                     per_call(lambda: [find_peaks(p) for p in m], args.repeats, 5)))
        rows.append(("scipy.signal.find_peaks(prominence=10), 3 phases",
                     per_call(lambda: [find_peaks(p, prominence=10) for p in m], args.repeats, 2)))
    except ImportError:
        print("scipy missing: its rows are left out", file=sys.stderr)

    print("| Demo measurement, 3 x 800000 int8 | Time per call |")
    print("|---|---:|")
    for name, t in rows:
        print(f"| {name} | {fmt(t)} |")
    cores = len(os.sched_getaffinity(0))
    one = threads_rate(m, 1, 400)
    print()
    print("| Threads | Classifications per second | Speed-up |")
    print("|---:|---:|---:|")
    print(f"| 1 | {one:.0f} | 1.00x |")
    if cores > 1:
        many = threads_rate(m, cores, 400 * cores)
        print(f"| {cores} | {many:.0f} | {many / one:.2f}x |")
    if cxx is not None:
        ratio = py / cxx
        print()
        print(f"Python call / C++ call: {ratio:.3f}x (target <= 1.10x: "
              f"{'holds' if ratio <= 1.10 else 'missed'})")
    return 0


if __name__ == "__main__":
    sys.exit(main())

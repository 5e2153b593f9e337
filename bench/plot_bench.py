#!/usr/bin/env python3
"""Times the figures of korvane.plot: the measurement figure (envelopes
decimated to the pixel width, peaks, frame lines) drawn and rendered to PNG
with Agg, for 800,000 and 8,000,000 samples per phase, and the envelope
alone. Run from a release build:

    PYTHONPATH=build/release/python python3 bench/plot_bench.py
"""

import io
import time

import numpy as np

import korvane
from korvane import plot


def best(f, repeat=5):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        f()
        times.append(time.perf_counter() - t)
    return min(times)


def main():
    rng = np.random.default_rng(7)
    print("| samples per phase | envelope of one phase | measurement figure, drawn to PNG |")
    print("|---|---|---|")
    for n in (800_000, 8_000_000):
        m = rng.integers(-128, 128, (3, n), dtype=np.int8)
        c = korvane.classify(m, positions=True)

        def figure():
            plot.plot_measurement(m, c).savefig(io.BytesIO(), format="png")

        env = best(lambda: plot.envelope(m[0], 1000))
        print(f"| {n:,} | {env * 1e3:.1f} ms | {best(figure) * 1e3:.0f} ms |")


if __name__ == "__main__":
    main()

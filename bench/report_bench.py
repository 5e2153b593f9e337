#!/usr/bin/env python3
"""Measures ``python3 -m korvane report`` at the scale of a data set:

- ``pages``: CPU seconds per measurement page (the report process and its
  workers, user + system), over ``--page-count`` measurements drawn with
  ``--pages all`` on one worker;
- ``report``: a whole report of ``--count`` measurements (default 2,904) with
  the default choice of pages on ``--jobs`` workers (default 4): wall time,
  CPU time of all its processes, peak memory (the summed proportional set
  size of the report process and its workers, sampled every 20 ms, and the
  largest resident size of one process) and the bytes written;
- ``index``: an index of ``--rows`` rows (default 3,000) in headless
  Chromium: the time from navigation start until the table is built, laid
  out and its first rows painted (the page records it in
  ``data-ready-ms`` of its root element), and the whole Chromium run beside a
  blank page's.

The data set is made once under ``--data`` (a temporary folder by default):
a few variants of the demo measurement (3 x 800,000 samples), hard-linked
under ``--count`` names, one in ``--flagged-every`` of them flagged (result
0.6 or more), the rest classifying to 0 or -1, and one unreadable file.

Run from a release build, with headless Chromium installed:

    PYTHONPATH=build/release/python /usr/bin/python3 bench/report_bench.py pages report index
"""

from __future__ import annotations

import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import numpy as np


def _variants() -> tuple[dict[str, np.ndarray], dict[str, np.ndarray]]:
    """(flagged, others): measurements of 3 x 800,000 samples."""
    from korvane import _korvane

    demo = _korvane.demo_measurement(800000)
    rng = np.random.default_rng(5)
    flagged = {"demo": demo, "rolled": np.roll(demo, 123457, axis=1)}
    quiet = demo.copy()
    quiet[2] //= 8
    flagged["quiet-p3"] = quiet
    others = {}
    for k, shift in enumerate((0, 200000, 470000)):
        two = np.roll(demo, shift, axis=1)
        two[1] //= 8
        two[2] //= 8
        others[f"quiet-p2p3-{k}"] = two
    wave = (40 * np.sin(np.linspace(0, 2 * np.pi, 800000, endpoint=False))).astype(np.int16)
    sine = np.stack([wave, np.roll(wave, 266667), np.roll(wave, 533333)])
    others["sine"] = (sine + rng.integers(-2, 3, sine.shape)).astype(np.int8)
    others["noise"] = rng.integers(-3, 4, (3, 800000), dtype=np.int8)
    half = np.zeros_like(demo)
    half[:, :400000] = demo[:, :400000]
    others["half"] = half
    return flagged, others


def make_data(folder: Path, count: int, flagged_every: int) -> Path:
    """``folder/data-<count>-<flagged_every>``: the measurements, made once."""
    data = folder / f"data-{count}-{flagged_every}"
    if (data / ".complete").exists():
        return data
    shutil.rmtree(data, ignore_errors=True)
    (data / "variants").mkdir(parents=True)
    flagged, others = _variants()
    names = {}
    for group, variants in (("f", flagged), ("o", others)):
        names[group] = []
        for name, m in variants.items():
            path = data / "variants" / f"{name}.npy"
            np.save(path, m)
            names[group].append(path)
    runs = data / "run"
    runs.mkdir()
    for i in range(count - 1):
        group = "f" if i % flagged_every == 0 else "o"
        source = names[group][i % len(names[group])]
        os.link(source, runs / f"m{i:05d}.npy")
    (runs / f"m{count - 1:05d}.npy").write_bytes(b"\x93NUMPY\x01\x00 broken")
    (data / ".complete").write_text("")
    return data


class _Sampler:
    """Samples a process and its descendants every 20 ms: the summed
    proportional set size (PSS: each shared page split among the processes
    that map it, so the sum is the memory the tree takes), the largest
    resident size of any one process, and the CPU time of each process as
    last seen (workers are children of the forkserver, which the report
    process does not wait for, so its own resource usage misses them)."""

    def __init__(self, pid: int):
        self.pid, self.peak_pss, self.peak_rss = pid, 0, 0
        self.cpu: dict[int, float] = {}
        self._tick = os.sysconf("SC_CLK_TCK")
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _tree(self) -> list[int]:
        children: dict[int, list[int]] = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                children.setdefault(int(fields[1]), []).append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
        out, todo = [], [self.pid]
        while todo:
            p = todo.pop()
            out.append(p)
            todo.extend(children.get(p, ()))
        return out

    def _run(self) -> None:
        while not self._stop.is_set():
            pss = 0
            for p in self._tree():
                try:
                    with open(f"/proc/{p}/stat") as f:
                        fields = f.read().rsplit(")", 1)[1].split()
                    self.cpu[p] = (int(fields[11]) + int(fields[12])) / self._tick
                    with open(f"/proc/{p}/smaps_rollup") as f:
                        for line in f:
                            if line.startswith("Rss:"):
                                self.peak_rss = max(self.peak_rss, int(line.split()[1]) * 1024)
                            elif line.startswith("Pss:"):
                                pss += int(line.split()[1]) * 1024
                except (OSError, IndexError, ValueError):
                    pass
            self.peak_pss = max(self.peak_pss, pss)
            self._stop.wait(0.02)

    def stop(self) -> None:
        self._stop.set()
        self._thread.join()


def run_report(args: list[str], env: dict[str, str]) -> dict[str, float]:
    """Runs ``python3 -m korvane report ARGS``; its times and memory."""
    before = os.times()
    t0 = time.perf_counter()
    p = subprocess.Popen([sys.executable, "-m", "korvane", "report", "-q", *args], env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    sampler = _Sampler(p.pid)
    out, err = p.communicate()
    sampler.stop()
    wall = time.perf_counter() - t0
    after = os.times()
    if p.returncode != 0:
        raise SystemExit(f"report failed ({p.returncode}): {err[-2000:]}")
    waited = (after.children_user - before.children_user) + (after.children_system - before.children_system)
    cpu = max(waited, sum(sampler.cpu.values()))
    return {"wall_s": wall, "cpu_s": cpu, "peak_tree_bytes": sampler.peak_pss,
            "peak_process_bytes": sampler.peak_rss, "stdout": out.strip()}


def _size(folder: Path) -> tuple[int, int]:
    files = [p for p in folder.iterdir() if p.is_file()]
    return len(files), sum(p.stat().st_size for p in files)


def bench_pages(opts, env) -> None:
    data = make_data(opts.data, opts.page_count, opts.flagged_every)
    with tempfile.TemporaryDirectory() as out:
        extra = ["--pages", "all"] if opts.pages_option else []
        r = run_report(["-j", "1", *extra, "-o", out, str(data / "run")], env)
        pages, size = _size(Path(out))
    n = opts.page_count - 1  # the broken file has no page
    print(f"pages: {n} measurement pages on 1 worker: {r['cpu_s']:.2f} CPU-s in all, "
          f"{r['cpu_s'] / n:.3f} CPU-s per page; wall {r['wall_s']:.2f} s; {pages} files, "
          f"{size / 1e6:.1f} MB ({size / max(pages - 1, 1) / 1e3:.0f} kB per page)")


def bench_report(opts, env) -> None:
    data = make_data(opts.data, opts.count, opts.flagged_every)
    with tempfile.TemporaryDirectory() as out:
        r = run_report(["-j", str(opts.jobs), "-o", out, str(data / "run")], env)
        pages, size = _size(Path(out))
    print(f"report: {opts.count} measurements, {opts.jobs} workers: {r['stdout']}")
    print(f"  wall {r['wall_s']:.1f} s, CPU {r['cpu_s']:.1f} s; peak memory {r['peak_tree_bytes'] / 1e6:.0f} MB "
          f"(PSS of all processes), {r['peak_process_bytes'] / 1e6:.0f} MB (RSS of the largest); "
          f"{pages} files, {size / 1e6:.1f} MB written")


def _chromium() -> str:
    path = os.environ.get("KORVANE_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
    if not path:
        raise SystemExit("headless Chromium is needed (Debian package chromium)")
    return path


def _browse(url: str) -> tuple[str, float]:
    with tempfile.TemporaryDirectory() as profile:
        cmd = [_chromium(), "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
               "--disable-component-update", "--disable-sync", f"--user-data-dir={profile}",
               "--window-size=1400,900", "--dump-dom", url]
        if os.geteuid() == 0:
            cmd.insert(1, "--no-sandbox")
        t0 = time.perf_counter()
        p = subprocess.run(cmd, capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)
        wall = time.perf_counter() - t0
    if p.returncode != 0:
        raise SystemExit(p.stderr[-2000:])
    return p.stdout, wall


def _index_rows(count: int):
    from korvane import report

    rng = np.random.default_rng(3)
    rows = []
    for i in range(count):
        result = float(rng.choice([-1.0, 0.0, 0.0, 0.0, 0.6, 0.8, 0.8666666, 1.0]))
        phases = [{"n_c": int(rng.integers(0, 60)), "n_p": int(rng.integers(0, 30)),
                   "n_n": int(rng.integers(0, 30)), "avg_abs_size": float(rng.uniform(0, 40))}
                  for _ in range(3)]
        error = "m.npy: unreadable" if i % 500 == 7 else None
        rows.append(report.Row(f"site-{i % 17}/run-{i // 17:04d}/m{i:05d}.npy", page=f"m{i:05d}.html",
                               result=None if error else result, phases=[] if error else phases, error=error))
    return rows


_PROBE = ("<script>document.body.offsetHeight;"
          "document.documentElement.setAttribute('data-ready-ms', performance.now());</script>")


def bench_index(opts, env) -> None:
    from korvane import report

    rows = _index_rows(opts.rows)
    with tempfile.TemporaryDirectory() as out:
        page = Path(out, "index.html")
        if hasattr(report, "_Patterns"):
            # With its two accumulated patterns, as a report of that size has.
            patterns = report._Patterns()
            rng = np.random.default_rng(4)
            for counts in (patterns.all, patterns.flagged):
                cells = rng.integers(0, counts.size, 20000)
                counts[cells] += rng.integers(1, 50, cells.size).astype(np.uint64)
            patterns.measurements, patterns.flagged_measurements = len(rows), len(rows) // 7
            text = report._index_page(rows, "Korvane report", patterns, "Pages only for the flagged ones.")
        else:
            text = report._index_page(rows, "Korvane report")
        if "data-ready-ms" not in text:
            # A page that does not time itself: time it after its own script,
            # with the table laid out.
            text = text.replace("</body>", _PROBE + "</body>")
        page.write_text(text, encoding="utf-8")
        blank = Path(out, "blank.html")
        blank.write_text("<!DOCTYPE html><title>blank</title><p>blank</p>", encoding="utf-8")
        ready, walls, blanks = [], [], []
        for _ in range(opts.repeat):
            dom, wall = _browse(page.as_uri() + opts.fragment)
            m = re.search(r'data-ready-ms="([0-9.]+)"', dom)
            if m:
                ready.append(float(m.group(1)))
            walls.append(wall)
            blanks.append(_browse(blank.as_uri())[1])
    size = len(text.encode("utf-8"))
    got = (f"usable after {statistics.median(ready):.0f} ms (median of {len(ready)}: "
           + ", ".join(f"{x:.0f}" for x in ready) + ")") if ready else "no data-ready-ms mark in the page"
    print(f"index: {opts.rows} rows, {size / 1e6:.2f} MB, address '{opts.fragment}': {got}; Chromium run "
          f"{statistics.median(walls):.2f} s against {statistics.median(blanks):.2f} s for a blank page")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("what", nargs="+", choices=("pages", "report", "index"))
    parser.add_argument("--data", type=Path, default=None, help="folder for the data set (kept)")
    parser.add_argument("--count", type=int, default=2904)
    parser.add_argument("--page-count", type=int, default=41)
    parser.add_argument("--flagged-every", type=int, default=7)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--rows", type=int, default=3000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--fragment", default="", help="address fragment for the index, e.g. '#rmin=0.6'")
    parser.add_argument("--no-pages-option", dest="pages_option", action="store_false",
                        help="for a report without --pages (every page drawn)")
    opts = parser.parse_args()
    env = dict(os.environ)
    tmp = None
    if opts.data is None:
        tmp = tempfile.TemporaryDirectory()
        opts.data = Path(tmp.name)
    opts.data.mkdir(parents=True, exist_ok=True)
    try:
        for what in opts.what:
            {"pages": bench_pages, "report": bench_report, "index": bench_index}[what](opts, env)
    finally:
        if tmp is not None:
            tmp.cleanup()
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Benchmarks of `korvane serve`: ingest throughput with concurrent clients
against `korvane batch` on the same files, and the asset page with a large
store.

    python3 bench/service_bench.py --tool build/release/cli/korvane

Everything runs on 127.0.0.1 in a scratch directory, which is removed."""

import argparse
import io
import json
import os
import re
import shutil
import sqlite3
import statistics
import subprocess
import tempfile
import threading
import time
import urllib.request
from concurrent.futures import ThreadPoolExecutor

import numpy as np


def percentile(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(q / 100 * (len(values) - 1))))]


def start(tool, db, *args):
    proc = subprocess.Popen([tool, "serve", "--db", db, "--listen", "127.0.0.1:0", *args],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        line = proc.stderr.readline()
        m = re.search(r"listening on http://127\.0\.0\.1:(\d+)/", line)
        if m:
            threading.Thread(target=lambda: [None for _ in proc.stderr], daemon=True).start()
            return proc, int(m.group(1))
    proc.kill()
    raise RuntimeError("korvane serve did not start")


def stop(proc):
    proc.terminate()
    proc.wait(timeout=60)


def variants(demo, count):
    """`count` distinct measurements: the demo with one sample changed each."""
    out = []
    for i in range(count):
        a = demo.copy()
        a[i % 3, 1000 + i] = 1 if a[i % 3, 1000 + i] != 1 else 2
        buf = io.BytesIO()
        np.save(buf, a)
        out.append(buf.getvalue())
    return out


def ingest_bench(tool, work, clients, count):
    subprocess.run([tool, "demo", "--write", work], check=True, capture_output=True)
    demo = np.load(os.path.join(work, "measurement.npy"))
    bodies = variants(demo, count)
    files = os.path.join(work, "files")
    os.makedirs(files)
    for i, body in enumerate(bodies):
        with open(os.path.join(files, f"m{i:04d}.npy"), "wb") as f:
            f.write(body)

    t0 = time.perf_counter()
    subprocess.run([tool, "batch", "-o", os.path.join(work, "batch.jsonl"), files], check=True, capture_output=True)
    batch_s = time.perf_counter() - t0

    proc, port = start(tool, "sqlite:" + os.path.join(work, "ingest.db"))
    latencies = []
    lock = threading.Lock()

    def post(body):
        req = urllib.request.Request(f"http://127.0.0.1:{port}/api/measurements?asset=B1", data=body, method="POST",
                                     headers={"Content-Type": "application/octet-stream"})
        for _ in range(100):  # 503 when every worker is busy: retry
            t = time.perf_counter()
            try:
                with urllib.request.urlopen(req, timeout=120) as r:
                    assert r.status in (200, 201)
                    r.read()
                break
            except urllib.error.HTTPError as e:
                if e.code != 503:
                    raise
                time.sleep(0.05)
        with lock:
            latencies.append(time.perf_counter() - t)

    try:
        t0 = time.perf_counter()
        with ThreadPoolExecutor(clients) as pool:
            list(pool.map(post, bodies))
        serve_s = time.perf_counter() - t0
    finally:
        stop(proc)
    return {
        "measurements": count,
        "clients": clients,
        "serve_per_s": count / serve_s,
        "batch_per_s": count / batch_s,
        "p50_ms": 1000 * percentile(latencies, 50),
        "p99_ms": 1000 * percentile(latencies, 99),
    }


def page_bench(tool, work, rows, rounds):
    db = os.path.join(work, "page.db")
    subprocess.run([tool, "demo", "--write", work], check=True, capture_output=True)
    subprocess.run([tool, "ingest", "--db", "sqlite:" + db, "--asset", "big", os.path.join(work, "measurement.npy")],
                   check=True, capture_output=True)
    # Copies of the stored row, one a minute, under their own hashes.
    con = sqlite3.connect(db)
    cols = [r[1] for r in con.execute("PRAGMA table_info(measurements)") if r[1] != "id"]
    first = dict(zip(cols, con.execute(f"SELECT {', '.join(cols)} FROM measurements").fetchone()))
    t0 = first["time_ms"]
    con.executemany(
        f"INSERT INTO measurements ({', '.join(cols)}) VALUES ({', '.join('?' * len(cols))})",
        ([{**first, "time_ms": t0 + 60000 * i, "sha256": f"{i:064x}", "name": f"m{i}.npy"}[c] for c in cols]
         for i in range(1, rows)))
    # The peak table of the newest 1,000 copies, which the page's accumulated
    # pattern (the newest 100) reads.
    first_id = con.execute("SELECT MIN(id) FROM measurements").fetchone()[0]
    con.execute("INSERT INTO peaks (measurement_id, phase, position, angle, size) "
                "SELECT m.id, p.phase, p.position, p.angle, p.size FROM peaks p, "
                "(SELECT id FROM measurements ORDER BY time_ms DESC LIMIT 1000) m WHERE p.measurement_id = ?",
                (first_id,))
    peaks = con.execute("SELECT COUNT(*) FROM peaks WHERE measurement_id = ?", (first_id,)).fetchone()[0]
    con.commit()
    con.close()
    proc, port = start(tool, "sqlite:" + db)
    out = {"peaks_per_measurement": peaks}
    try:
        for path in ("/asset/big", "/", "/api/assets", "/api/assets/big/measurements?limit=1000",
                     f"/measurement/{first_id}"):
            times = []
            for _ in range(rounds):
                t = time.perf_counter()
                with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=60) as r:
                    r.read()
                times.append(time.perf_counter() - t)
            out[path] = {"p50_ms": 1000 * statistics.median(times), "max_ms": 1000 * max(times)}
    finally:
        stop(proc)
    return {"rows": rows, "pages": out}


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--tool", default="korvane")
    ap.add_argument("--clients", type=int, default=15)
    ap.add_argument("--measurements", type=int, default=60)
    ap.add_argument("--rows", type=int, default=100000)
    ap.add_argument("--rounds", type=int, default=20)
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="korvane-service-bench-")
    try:
        result = {
            "ingest": ingest_bench(args.tool, work, args.clients, args.measurements),
            "page": page_bench(args.tool, work, args.rows, args.rounds),
            "load": os.getloadavg(),
            "cpus": os.cpu_count(),
        }
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(json.dumps(result, indent=2))


if __name__ == "__main__":
    main()

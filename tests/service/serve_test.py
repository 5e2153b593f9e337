"""`korvane serve` and `korvane ingest` as processes: crashes, retries, two
services on one PostgreSQL store, a locked store, and the asset page in
headless Chromium. Every server listens on 127.0.0.1; every wait is bounded."""

import http.client
import io
import json
import os
import queue
import re
import resource
import shutil
import signal
import sqlite3
import subprocess
import tempfile
import threading
import time
import urllib.error
import urllib.request
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

KORVANE = os.environ.get("KORVANE_TOOL", "korvane")


def postgres_url():
    path = os.environ.get("KORVANE_TEST_POSTGRES_URL_FILE")
    if path and os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            return f.readline().strip()
    return ""


def measurement(seed: int, samples: int = 20000) -> bytes:
    """A distinct (3, N) int8 .npy measurement: the demo's noise with pulses."""
    rng = np.random.default_rng(seed)
    a = rng.integers(-3, 4, size=(3, samples), dtype=np.int8)
    for p in range(3):
        at = rng.integers(0, samples - 10, size=20)
        a[p, at] = rng.integers(40, 120, size=20)
    out = io.BytesIO()
    np.save(out, a)
    return out.getvalue()


class Service:
    """A `korvane serve` process on a free port of 127.0.0.1."""

    def __init__(self, db, *args, cwd=None, preexec_fn=None):
        self.proc = subprocess.Popen([KORVANE, "serve", "--db", db, "--listen", "127.0.0.1:0", *args],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True, cwd=cwd, preexec_fn=preexec_fn)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.port = None
        deadline = time.monotonic() + 30
        while self.port is None and time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=1)
            except queue.Empty:
                assert self.proc.poll() is None, "korvane serve ended at start"
                continue
            if "listening on http://" in line:
                self.port = int(line.rsplit(":", 1)[1].strip().strip("/"))
        assert self.port, "korvane serve did not say where it listens"

    def _read(self):
        for line in self.proc.stderr:
            self.lines.put(line)

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def post(self, asset, body, timeout=30, **params):
        query = "&".join(f"{k}={v}" for k, v in {"asset": asset, **params}.items())
        req = urllib.request.Request(self.url("/api/measurements?" + query), data=body, method="POST",
                                     headers={"Content-Type": "application/octet-stream"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return r.status, json.loads(r.read())
        except urllib.error.HTTPError as e:
            return e.code, json.loads(e.read() or b"{}")

    def get(self, path):
        with urllib.request.urlopen(self.url(path), timeout=30) as r:
            return json.loads(r.read())

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            self.proc.wait(timeout=30)


@pytest.fixture(params=["sqlite", "postgres"])
def db(request, tmp_path):
    if request.param == "postgres":
        url = postgres_url()
        if not url:
            pytest.skip("no PostgreSQL test server")
        return url
    return "sqlite:" + str(tmp_path / "store.db")


def unique_asset(name):
    return f"{name}-{os.getpid()}-{time.monotonic_ns()}"


def rows_of(service, asset):
    return service.get(f"/api/assets/{asset}/measurements?limit=10000")


def test_kill_during_posts_then_retries_store_each_acknowledged_once(db, tmp_path):
    asset = unique_asset("K")
    bodies = [measurement(i) for i in range(40)]
    acknowledged = {}
    lock = threading.Lock()
    service = Service(db)

    def post(i):
        try:
            status, row = service.post(asset, bodies[i], timeout=10)
        except (OSError, urllib.error.URLError, http.client.HTTPException):
            return  # the service died under it (a reply cut off too): not acknowledged
        if status in (200, 201):
            with lock:
                acknowledged[i] = row["id"]
                # The tenth answer kills the service at once, however
                # slowly this process runs: the rest are in flight or unsent.
                if len(acknowledged) == 10:
                    service.proc.kill()

    with ThreadPoolExecutor(4) as pool:
        futures = [pool.submit(post, i) for i in range(len(bodies))]
        for f in futures:
            f.result(timeout=120)
    service.stop(signal.SIGKILL)
    assert 10 <= len(acknowledged) < len(bodies)

    service = Service(db)
    try:
        stored = {r["id"]: r for r in rows_of(service, asset)}
        for i, row_id in acknowledged.items():
            assert row_id in stored, f"acknowledged measurement {i} was lost"
        # The clients retry everything: nothing is stored twice.
        for i, body in enumerate(bodies):
            status, row = service.post(asset, body)
            assert status in (200, 201)
            if i in acknowledged:
                assert status == 200 and row["id"] == acknowledged[i]
        rows = rows_of(service, asset)
        assert len(rows) == len(bodies)
        assert len({r["sha256"] for r in rows}) == len(bodies)
    finally:
        service.stop()


def test_two_services_on_one_postgres_store_neither_duplicate_nor_lose():
    url = postgres_url()
    if not url:
        pytest.skip("no PostgreSQL test server")
    asset = unique_asset("P")
    bodies = [measurement(100 + i) for i in range(30)]
    services = [Service(url, "--jobs", "2"), Service(url, "--jobs", "2")]
    try:
        # Every measurement posted to both at once.
        with ThreadPoolExecutor(8) as pool:
            answers = list(pool.map(lambda job: services[job[0]].post(asset, bodies[job[1]]),
                                    [(s, i) for i in range(len(bodies)) for s in (0, 1)]))
        assert all(status in (200, 201) for status, _ in answers)
        assert sum(status == 201 for status, _ in answers) == len(bodies)
        for i in range(len(bodies)):
            assert answers[2 * i][1]["id"] == answers[2 * i + 1][1]["id"]
        for s in services:
            assert len(rows_of(s, asset)) == len(bodies)
    finally:
        for s in services:
            s.stop()


def test_a_locked_store_answers_503_stores_nothing_and_recovers(tmp_path):
    path = tmp_path / "store.db"
    service = Service("sqlite:" + str(path))
    try:
        assert service.post("L", measurement(1))[0] == 201
        lock = sqlite3.connect(path, timeout=1, isolation_level=None)
        lock.execute("BEGIN EXCLUSIVE")
        status, answer = service.post("L", measurement(2), timeout=60)
        assert status == 503, answer
        assert "store" in answer["error"]
        lock.execute("ROLLBACK")
        lock.close()
        assert len(rows_of(service, "L")) == 1
        assert service.post("L", measurement(2))[0] == 201
        assert service.get("/healthz")["status"] == "ok"
    finally:
        service.stop()


def test_a_full_disk_answers_503_keeps_what_it_acknowledged_and_keeps_serving(tmp_path):
    path = tmp_path / "store.db"
    first = Service("sqlite:" + str(path))
    assert first.post("F", measurement(1))[0] == 201
    first.stop()
    # The disk fills a little past the store's size: no file of the service
    # may grow beyond that (the signal that would end it is ignored, so the
    # write fails as on a full disk).
    limit = os.path.getsize(path) + 48 * 1024

    def small_disk():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    service = Service("sqlite:" + str(path), preexec_fn=small_disk)
    acknowledged, refused = [], []
    try:
        for i in range(2, 60):
            status, answer = service.post("F", measurement(i), timeout=60)
            assert status in (201, 503), answer
            if status == 201:
                acknowledged.append(answer["id"])
            else:
                assert "store" in answer["error"]
                refused.append(i)
                if len(refused) == 3:
                    break
        assert refused, "the store never filled"
        # It keeps serving what it has.
        assert sorted(r["id"] for r in rows_of(service, "F"))[1:] == sorted(acknowledged)
        assert service.get("/healthz")["status"] == "ok"
        with urllib.request.urlopen(service.url("/asset/F"), timeout=30) as r:
            assert r.status == 200
    finally:
        service.stop()
    # With room again: every acknowledged row once, the refused ones not stored.
    service = Service("sqlite:" + str(path))
    try:
        rows = rows_of(service, "F")
        assert len(rows) == 1 + len(acknowledged)
        assert set(acknowledged) <= {r["id"] for r in rows}
        assert service.post("F", measurement(refused[0]))[0] == 201
    finally:
        service.stop()


def test_ingest_command_stores_once_and_reports_failures(tmp_path):
    files = tmp_path / "in"
    files.mkdir()
    for i in range(6):
        (files / f"2026-12-25T10-00-{i:02d}Z.npy").write_bytes(measurement(200 + i))
    (files / "copy.npy").write_bytes(measurement(200))
    # The copy and its original are ingested at once, and either may be the
    # one stored: the copy's time (its modification time) is the original's.
    os.utime(files / "copy.npy", (1798192800, 1798192800))
    db = "sqlite:" + str(tmp_path / "store.db")
    run = subprocess.run([KORVANE, "ingest", "--db", db, "--asset", "T1", str(files)], capture_output=True,
                         text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert len(lines) == 7
    assert sum("already stored" in line for line in lines) == 1
    # Each result reads as the library's own "Result:" line for that file.
    for line in lines:
        name, result = re.fullmatch(r"(.*): (?:already )?stored as \d+, result (.*)", line).groups()
        shown = subprocess.run([KORVANE, "classify", name], capture_output=True, text=True, timeout=60).stdout
        assert f"Result: {result}\n" in shown, (line, shown)
    (tmp_path / "bad.npy").write_bytes(b"\x93NUMPY broken")
    run = subprocess.run([KORVANE, "ingest", "--db", db, "--asset", "T1", str(files), str(tmp_path / "bad.npy")],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 1
    assert sum("already stored" in line for line in run.stdout.splitlines()) == 7
    assert re.search(r"bad\.npy: stored as \d+, error: ", run.stdout), run.stdout
    rows = sqlite3.connect(tmp_path / "store.db").execute(
        "SELECT time_ms FROM measurements WHERE error IS NULL ORDER BY time_ms").fetchall()
    assert len(rows) == 6
    assert rows[0][0] == 1798192800000  # 2026-12-25T10:00:00Z, from the name


def test_ingest_takes_other_formats_as_the_same_content(tmp_path):
    # A COMTRADE record and an HDF5 archive of the samples of a .npy are the
    # .npy's content; an archive of two measurements is not stored.
    src = tmp_path / "src"
    src.mkdir()
    (src / "m.npy").write_bytes(measurement(300))
    for args in (["--to", "comtrade", "-o", str(tmp_path / "in")], ["-o", str(tmp_path / "in" / "one.h5")],
                 ["-o", str(tmp_path / "two.h5"), str(src / "m.npy")]):
        made = subprocess.run([KORVANE, "convert", *args, str(src / "m.npy")], capture_output=True, text=True,
                              timeout=60)
        assert made.returncode == 0, made.stderr
    db = "sqlite:" + str(tmp_path / "store.db")
    run = subprocess.run([KORVANE, "ingest", "--db", db, "--asset", "T1", str(src / "m.npy")], capture_output=True,
                         text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    run = subprocess.run([KORVANE, "ingest", "--db", db, "--asset", "T1", str(tmp_path / "in"),
                          str(tmp_path / "two.h5")], capture_output=True, text=True, timeout=60)
    assert run.returncode == 1
    lines = sorted(run.stdout.splitlines())
    assert len(lines) == 3, run.stdout
    assert "m.cfg: already stored as 1" in lines[0] and "one.h5: already stored as 1" in lines[1], lines
    assert lines[2].endswith("two.h5: not stored: holds 2 measurements; files of one are stored"), lines


def chromium():
    path = os.environ.get("KORVANE_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
    if not path:
        pytest.fail("headless Chromium is needed (Debian package chromium; or set KORVANE_CHROMIUM)")
    return path


def browse(url, *args):
    with tempfile.TemporaryDirectory() as profile:
        cmd = [chromium(), "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--hide-scrollbars", f"--user-data-dir={profile}", *args, url]
        if os.geteuid() == 0:
            cmd.insert(1, "--no-sandbox")  # Chromium refuses to sandbox as root
        p = subprocess.run(cmd, capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)
    assert p.returncode == 0, p.stderr[-2000:]
    return p.stdout


def test_asset_page_with_1000_measurements_in_chromium(tmp_path):
    files = tmp_path / "in"
    files.mkdir()
    start = 1798192800  # 2026-12-25T10:00:00Z
    for i in range(1000):
        stamp = time.strftime("%Y-%m-%dT%H-%M-%SZ", time.gmtime(start + 60 * i))
        (files / f"{stamp}.npy").write_bytes(measurement(1000 + i, samples=4000))
    db = "sqlite:" + str(tmp_path / "store.db")
    run = subprocess.run([KORVANE, "ingest", "--db", db, "--asset", "cable-A", str(files)], capture_output=True,
                         text=True, timeout=300)
    assert run.stdout.count("stored as") == 1000, run.stderr
    service = Service(db)
    try:
        dom = browse(service.url("/asset/cable-A"), "--dump-dom")
        assert "<h1>Asset cable-A</h1>" in dom
        try:
            with urllib.request.urlopen(service.url("/static/uplot.js"), timeout=30) as r:
                bundled = r.status == 200 and b"uPlot" in r.read()
        except urllib.error.HTTPError:
            bundled = False
        if bundled:
            # The bundled library drew the result and N_C of three phases.
            assert dom.count('class="uplot') == 2, dom[:3000]
            assert dom.count("<canvas") >= 2
            assert dom.count('class="u-series') >= 5  # x, result; x, three phases
        else:
            assert dom.count("<polyline") == 4  # the result, and N_C of three phases
        assert 'id="pattern-chart"' in dom
        assert dom.count("/measurement/") >= 50
        shot = tmp_path / "asset.png"
        browse(service.url("/asset/cable-A"), f"--screenshot={shot}", "--window-size=1000,900")
        from PIL import Image
        image = Image.open(shot).convert("RGB")
        colours = image.getcolors(maxcolors=1 << 16)
        assert colours is None or len(colours) > 20, "the screenshot is blank"
        if os.environ.get("KORVANE_SCREENSHOT_DIR"):
            shutil.copy(shot, os.path.join(os.environ["KORVANE_SCREENSHOT_DIR"], "service-asset.png"))
    finally:
        service.stop()

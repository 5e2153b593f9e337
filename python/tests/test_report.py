"""python3 -m korvane report: the files it writes, its errors, and the pages in
a real browser (headless Chromium)."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from html.parser import HTMLParser
from pathlib import Path

import numpy as np
import pytest

import korvane
from korvane import report

FRAME = 20000


@pytest.fixture(scope="module")
def inputs(tmp_path_factory, demo_dir):
    """A folder of measurements of every class: the demo (0.8666666), the demo
    twice in a row (1), stretches of it (0.6 and 0), one too short to analyse
    and one flat (-1), and one unreadable file."""
    d = tmp_path_factory.mktemp("inputs")
    m = korvane.load(demo_dir / "measurement.npy")
    np.save(d / "a-demo.npy", m)
    np.save(d / "b-twice.npy", np.concatenate([m, m], axis=1))
    np.save(d / "c-slice.npy", np.ascontiguousarray(m[:, 80000:520000]))
    np.save(d / "d-short.npy", np.ascontiguousarray(m[:, :FRAME - 1]))
    np.save(d / "e-flat.npy", np.zeros((3, 3 * FRAME), np.int8))
    (d / "f-broken.npy").write_bytes(b"\x93NUMPY\x09\x00 not a header")
    np.save(d / "g-tail.npy", np.ascontiguousarray(m[:, 600000:]))
    return d


@pytest.fixture(scope="module")
def written(inputs, tmp_path_factory):
    out = tmp_path_factory.mktemp("report")
    rows = report.write_report([inputs], out, jobs=2, progress=False)
    return out, rows


def _cli(*args, cwd=None):
    env = dict(os.environ)
    p = subprocess.run([sys.executable, "-m", "korvane", "report", *map(str, args)], capture_output=True,
                       text=True, env=env, cwd=cwd, timeout=240)
    return p.returncode, p.stdout, p.stderr


def test_report_has_one_row_per_measurement_and_a_page_for_each_readable_one(inputs, written):
    out, rows = written
    names = sorted(p.name for p in inputs.iterdir())
    assert [Path(r.name).name for r in rows] == names
    for r in rows:
        if r.name.endswith("f-broken.npy"):
            assert r.page is None and r.result is None and "f-broken.npy" in r.error
            continue
        c = korvane.classify(korvane.load(r.name))
        assert r.error is None, r.error
        assert r.result == c.result and [p["n_c"] for p in r.phases] == [p.n_c for p in c.phases]
        page = (out / r.page).read_text(encoding="utf-8")
        assert page.count("<svg") == 4 and "This figure failed" not in page
        assert f"Result: {korvane.plot.format_result(c.result)}" in page  # the library's text
    results = {Path(r.name).name: r.result for r in rows}
    assert [results[n] for n in ("a-demo.npy", "b-twice.npy", "c-slice.npy", "d-short.npy", "e-flat.npy",
                                 "g-tail.npy")] == [np.float32(0.8666666), 1, np.float32(0.6), -1, -1, 0]


def test_pages_load_nothing_from_elsewhere(written):
    out, _ = written
    for page in out.glob("*.html"):
        text = page.read_text(encoding="utf-8")
        assert not re.search(r"""(src|href)\s*=\s*["']?(https?:|//)|url\(\s*["']?(https?:|//)|@import""", text), page
        assert "<script src" not in text


def test_page_names_are_safe_and_distinct():
    assert report._page_names(["a/b.npy", "a_b", "A_B.NPY", "index", "x y?.npy", "../up.npy", "..", "a_b-2"]) == [
        "a__b.html", "a_b.html", "A_B-2.html", "index-2.html", "x_y.html", "up.html", "measurement.html",
        "a_b-2-2.html"]


def test_a_failing_figure_leaves_an_error_row_and_the_report_goes_on(inputs, tmp_path, monkeypatch):
    def fail(*args, **kwargs):
        raise RuntimeError("no bars today")

    monkeypatch.setattr(korvane.plot, "plot_distances", fail)
    rows = report.write_report([inputs / "a-demo.npy", inputs / "c-slice.npy"], tmp_path, jobs=1, progress=False)
    assert [r.result for r in rows] == [korvane.classify(korvane.load(inputs / n)).result
                                        for n in ("a-demo.npy", "c-slice.npy")]
    for r in rows:
        assert "Distances" in r.error and "no bars today" in r.error
        page = (tmp_path / r.page).read_text(encoding="utf-8")
        assert page.count("<svg") == 3 and "This figure failed: RuntimeError: no bars today" in page
    assert "no bars today" in (tmp_path / "index.html").read_text(encoding="utf-8")


def test_report_from_a_results_file_reads_each_measurement_again(inputs, tmp_path):
    lines = []
    for name in ("a-demo.npy", "d-short.npy"):
        c = korvane.classify(korvane.load(inputs / name))
        phases = [{"phase": p.phase, "N_C": p.n_c, "N_F": p.n_f, "N_p": p.n_p, "N_n": p.n_n, "N_pp": p.n_pp,
                   "N_pn": p.n_pn, "N_np": p.n_np, "N_nn": p.n_nn, "AvgAbsSize": p.avg_abs_size}
                  for p in c.phases]
        lines.append({"measurement": name, "result": c.result, "phases": phases})
    lines.append({"measurement": "f-broken.npy", "result": None, "error": "f-broken.npy: bad header"})
    lines.append({"measurement": "gone.npy", "result": 0.0, "phases": lines[0]["phases"]})
    results = inputs / "results.jsonl"
    results.write_text("".join(json.dumps(o) + "\n" for o in lines), encoding="utf-8")
    out = tmp_path / "rep"
    try:
        status, stdout, stderr = _cli("-q", "-o", out, "--from", results, cwd=tmp_path)
    finally:
        results.unlink()
    assert status == 0, stderr
    assert stdout == f"Report: {out / 'index.html'} (4 measurements, 2 with an error)\n"
    index = (out / "index.html").read_text(encoding="utf-8")
    assert 'href="a-demo.html"' in index and 'href="d-short.html"' in index
    assert "f-broken.npy: bad header" in index and "gone.npy" in index
    assert not (out / "f-broken.html").exists() and not (out / "gone.html").exists()
    assert (out / "a-demo.html").read_text(encoding="utf-8").count("<svg") == 4


@pytest.mark.parametrize("args, status, message", [
    ((), 2, "report needs INPUT or --from"),
    (("nothing.txt",), 1, "No such file or directory"),
    (("no-manifest.csv",), 1, "korvane: error:"),
    (("--jobs", "0", "x.npy"), 2, "--jobs must be 1 or more"),
    (("--band", "3-4", "x.npy"), 2, "a band is FROM:TO"),
    (("--from", "none.jsonl"), 1, "korvane: error:"),
])
def test_command_line_errors(tmp_path, args, status, message):
    got, stdout, stderr = _cli(*args, cwd=tmp_path)
    assert got == status and message in stderr and stdout == ""
    assert not (tmp_path / "report").exists()


def test_a_missing_measurement_is_an_error_row(tmp_path):
    got, stdout, _ = _cli("-q", "missing.npy", cwd=tmp_path)
    assert got == 0 and stdout == "Report: report/index.html (1 measurement, 1 with an error)\n"
    assert "missing.npy" in (tmp_path / "report" / "index.html").read_text(encoding="utf-8")


# ---------------------------------------------------------------------------
# In a browser


def _chromium():
    path = os.environ.get("KORVANE_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
    if not path:
        pytest.fail("headless Chromium is needed (Debian package chromium; or set KORVANE_CHROMIUM)")
    return path


def _browse(url, *args):
    """Runs headless Chromium on url with a fresh profile; returns its stdout."""
    with tempfile.TemporaryDirectory() as profile:
        cmd = [_chromium(), "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--hide-scrollbars", f"--user-data-dir={profile}", *args, url]
        if os.geteuid() == 0:
            cmd.insert(1, "--no-sandbox")  # Chromium refuses to sandbox as root
        p = subprocess.run(cmd, capture_output=True, text=True, timeout=90, stdin=subprocess.DEVNULL)
    assert p.returncode == 0, p.stderr[-2000:]
    return p.stdout


class _Rows(HTMLParser):
    """Rows of the index table as rendered: (hidden, link, cells, result key)."""

    def __init__(self):
        super().__init__()
        self.rows, self._row, self._cell = [], None, None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "tr" and "data-i" in a:
            self._row = {"hidden": "hidden" in a, "href": None, "cells": [], "keys": []}
        elif self._row is not None and tag == "td":
            self._cell = []
            self._row["keys"].append(a.get("data-v"))
        elif self._row is not None and tag == "a":
            self._row["href"] = a.get("href")

    def handle_data(self, data):
        if self._cell is not None:
            self._cell.append(data)

    def handle_endtag(self, tag):
        if tag == "td" and self._cell is not None:
            self._row["cells"].append("".join(self._cell).strip())
            self._cell = None
        elif tag == "tr" and self._row is not None:
            self.rows.append(self._row)
            self._row = None


def _rows(dom):
    parser = _Rows()
    parser.feed(dom)
    return parser.rows


def test_index_in_a_browser_links_sorts_and_filters(written):
    out, rows = written
    index = (out / "index.html").as_uri()
    shown = _rows(_browse(index, "--dump-dom"))
    assert [r["cells"][0] for r in shown] == [r.name for r in rows]
    for r, want in zip(shown, rows):
        assert r["href"] == want.page and not r["hidden"]
        if want.page:
            assert (out / want.page).is_file()
    # The address keeps the view; loading it clicks the header as a user would.
    by_result = _rows(_browse(index + "#sort=result&desc=1", "--dump-dom"))
    keys = [r["keys"][1] for r in by_result]
    numbers = [float(k) for k in keys if k]
    assert numbers == sorted(numbers, reverse=True) and keys[-1] == ""  # no result: last
    assert [r["cells"][0] for r in by_result][:1] == [max(rows, key=lambda r: r.result or -9).name]
    by_name = _rows(_browse(index + "#sort=name&desc=1", "--dump-dom"))
    assert [r["cells"][0] for r in by_name] == sorted((r.name for r in rows), reverse=True)
    filtered = _rows(_browse(index + "#q=SHORT", "--dump-dom"))
    assert [r["cells"][0] for r in filtered if not r["hidden"]] == [r.name for r in rows if "short" in r.name]


def _not_blank(png):
    import matplotlib.image

    pixels = matplotlib.image.imread(png)[..., :3]
    ink = (pixels.min(axis=2) < 0.8).mean()  # share of pixels that are not near white
    colour = (pixels.max(axis=2) - pixels.min(axis=2) > 0.25).mean()
    return ink, colour


def test_pages_in_a_browser_render_figures_and_tables(written, tmp_path):
    out, rows = written
    demo = next(r for r in rows if r.name.endswith("a-demo.npy"))
    dom = _browse((out / demo.page).as_uri(), "--dump-dom")
    assert dom.count("<svg") == 4 and 'href="index.html"' in dom
    assert "<td>54</td><td>47</td><td>23</td>" in dom  # n_c of the three phases
    for shot, url, size in (("index.png", out / "index.html", "1100,700"),
                            ("page.png", out / demo.page, "1100,1400")):
        _browse(url.as_uri(), f"--screenshot={tmp_path / shot}", f"--window-size={size}")
        ink, colour = _not_blank(tmp_path / shot)
        assert ink > 0.01 and colour > 0.002, (shot, ink, colour)

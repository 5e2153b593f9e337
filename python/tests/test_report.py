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
import korvane.plot
from korvane import _chart, report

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


def _index_data(out):
    """The rows of an index page as its script reads them: dicts of name,
    page, error, result (exact), text (as shown) and n_c (three phases)."""
    text = (Path(out) / "index.html").read_text(encoding="utf-8") if not isinstance(out, str) else out
    m = re.search(r'<script type="application/json" id="rows">(.*?)</script>', text, re.S)
    rows = []
    for r in json.loads(m.group(1)):
        rows.append({"name": r[0], "page": r[1], "error": r[2], "class": r[3], "result": r[4],
                     "text": r[5], "n_c": [r[6], r[8], r[10]]})
    return rows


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

    monkeypatch.setattr(_chart, "distances_svg", fail)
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
    index = {r["name"]: r for r in _index_data(out)}
    assert index["a-demo.npy"]["page"] == "a-demo.html" and index["d-short.npy"]["page"] == "d-short.html"
    assert index["f-broken.npy"]["error"] == "f-broken.npy: bad header" and index["gone.npy"]["page"] is None
    assert not (out / "f-broken.html").exists() and not (out / "gone.html").exists()
    assert (out / "a-demo.html").read_text(encoding="utf-8").count("<svg") == 4


@pytest.mark.parametrize("args, status, message", [
    ((), 2, "report needs INPUT or --from"),
    (("nothing.txt",), 1, "No such file or directory"),
    (("no-manifest.csv",), 1, "korvane: error:"),
    (("--jobs", "0", "x.npy"), 2, "--jobs must be 1 or more"),
    (("--band", "3-4", "x.npy"), 2, "a band is FROM:TO"),
    (("--from", "none.jsonl"), 1, "korvane: error:"),
    (("--pages", "some", "x.npy"), 2, "invalid choice: 'some'"),
    (("--cycles", "0", "x.npy"), 2, "a whole number of 1 or more"),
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
    # Opened plainly, with an address part that cannot be decoded, or with a
    # sort key of no column: by result, highest first, rows without one last;
    # ties in input order.
    by_default = sorted(rows, key=lambda r: (r.result is None, -(r.result or 0)))
    for fragment, note in (("", False), ("#q=%E0%A4%A", False), ("#sort=nope&desc=1", True)):
        dom = _browse(index + fragment, "--dump-dom")
        shown = _rows(dom)
        assert [r["cells"][0] for r in shown] == [r.name for r in by_default], fragment
        assert f"{len(rows)} of {len(rows)} shown" in dom, fragment  # the script ran to its end
        assert ('No column "nope" to sort by' in dom) == note, fragment
    for r, want in zip(shown, by_default):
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


@pytest.mark.parametrize("fragment, want, note", [
    ("#rmin=0.6", lambda r: r.result is not None and r.result >= 0.6, ""),
    ("#rmin=0.9&sort=name", lambda r: r.result is not None and r.result >= 0.9, ""),
    ("#ncmin=40", lambda r: max((p["n_c"] for p in r.phases), default=-1) >= 40, ""),
    ("#rmin=0&ncmin=1&q=demo", lambda r: "demo" in r.name, ""),
    ("#rmin=abc", lambda r: True, 'Not a number for the result filter: "abc", ignored.'),
])
def test_index_in_a_browser_filters_by_result_and_n_c(written, fragment, want, note):
    out, rows = written
    dom = _browse((out / "index.html").as_uri() + fragment, "--dump-dom")
    shown = [r["cells"][0] for r in _rows(dom)]
    expected = [r for r in rows if want(r)]
    assert sorted(shown) == sorted(r.name for r in expected) and shown, fragment
    assert f"{len(expected)} of {len(rows)} shown" in dom
    assert note in dom


def test_index_of_many_rows_draws_the_first_ones_and_keeps_counting_all(tmp_path):
    rows = [report.Row(f"m{i:04d}.npy", page=f"m{i:04d}.html", result=[0.0, 0.6, 0.8, 1.0, -1.0][i % 5],
                       phases=[{"n_c": i % 50, "n_p": 1, "n_n": 2, "avg_abs_size": 3.0}] * 3)
            for i in range(700)]
    (tmp_path / "index.html").write_text(report._index_page(rows, "many"), encoding="utf-8")
    index = (tmp_path / "index.html").as_uri()
    dom = _browse(index + "#sort=nc1&desc=1&rmin=0.8", "--dump-dom", "--window-size=1000,600")
    expected = sorted((r for r in rows if r.result >= 0.8), key=lambda r: -r.phases[0]["n_c"])
    shown = [r["cells"][0] for r in _rows(dom)]
    assert f"{len(expected)} of 700 shown" in dom
    assert len(shown) == 200 and [int(r["keys"][2]) for r in _rows(dom)] == [r.phases[0]["n_c"] for r in expected[:200]]
    assert f"({len(expected) - 200} not shown yet)" in dom


def test_pages_choice(inputs, tmp_path, monkeypatch):
    # Results: a-demo 0.87, b-twice 1, c-slice 0.6, d-short and e-flat -1,
    # g-tail 0; f-broken cannot be read (an error, so flagged, but no page).
    flagged = {"a-demo", "b-twice", "c-slice"}
    everything = flagged | {"d-short", "e-flat", "g-tail"}
    monkeypatch.setattr(report, "ALL_PAGES_UP_TO", 6)  # one fewer than the inputs
    for pages, want, note in ((None, flagged, "Pages only for the flagged measurements (a result of 0.6 or more, "
                                              "or an error): the report has more than 6 measurements"),
                              ("all", everything, "Every measurement has its page."),
                              ("flagged", flagged, "Pages only for the flagged measurements"),
                              ("none", set(), "No measurement pages (--pages none).")):
        out = tmp_path / str(pages)
        rows = report.write_report([inputs], out, jobs=1, progress=False, pages=pages)
        assert {Path(r.name).stem for r in rows if r.page} == want, pages
        assert {p.name for p in out.iterdir()} == {r.page for r in rows if r.page} | {"index.html"}, pages
        assert note in (out / "index.html").read_text(encoding="utf-8"), pages
        assert sum(r.error is not None for r in rows) == 1 and all(r.result is not None for r in rows
                                                                    if r.error is None)
    monkeypatch.setattr(report, "ALL_PAGES_UP_TO", 7)
    rows = report.write_report([inputs], tmp_path / "up-to", jobs=1, progress=False)
    assert {Path(r.name).stem for r in rows if r.page} == everything
    assert ("Every measurement has its page: the report has at most 7 measurements (beyond, only the flagged"
            in (tmp_path / "up-to" / "index.html").read_text(encoding="utf-8"))
    with pytest.raises(ValueError, match="pages must be one of all, flagged, none"):
        report.write_report([inputs], tmp_path / "bad", pages="some")


def test_patterns_on_the_pages_and_accumulated_in_the_index(inputs, written):
    out, rows = written
    total = flagged = 0
    for r in rows:
        if r.page is None:
            continue
        c = korvane.classify(korvane.load(r.name))
        total += len(c.peaks)
        flagged += len(c.peaks) if c.result >= 0.6 else 0
        page = (out / r.page).read_text(encoding="utf-8")
        assert f"Phase-resolved pattern: {len(c.peaks):,} peaks" in page
        # Each phase's reference, in [0, 360) as shown (the demo's P1 is 359.9999...).
        assert "".join(f"<td>{round(phi, 3) % 360:.3f}</td>" for phi in c.phi) in page
    index = (out / "index.html").read_text(encoding="utf-8")
    assert flagged and total > flagged
    assert f"{total:,} peaks of 6 measurements" in index and f"{flagged:,} peaks of 3 measurements" in index
    assert len(re.findall(r'<g id="pattern-P[123]">', index)) == 6


def test_pattern_cells_land_in_their_pixels():
    counts = np.zeros((3, 72, 256), np.uint64)
    counts[0, 18, 128 + 20] = 5  # P1: 90 to 95 degrees, size 20
    counts[2, 71, 128 - 3] = 1   # P3: 355 to 360 degrees, size -3
    svg = _chart.pattern_svg(counts, "two cells")
    images = re.findall(r'<image id="cells-P(\d)"[^>]*href="data:image/png;base64,([^"]+)"', svg)
    import base64
    import io

    import matplotlib.image

    lit = {}
    for phase, data in images:
        pixels = matplotlib.image.imread(io.BytesIO(base64.b64decode(data)), format="png")
        rows_, cols = np.nonzero(pixels[..., 3])
        lit[int(phase)] = (pixels.shape[:2], list(zip(rows_.tolist(), cols.tolist())))
    # Sizes shown: -24..23 (the largest |size| 20, one more, 10 % margin,
    # rounded up): 48 rows, the largest size on top.
    assert lit[1] == ((48, 72), [(23 - 20, 18)]) and lit[2] == ((48, 72), [])
    assert lit[3] == ((48, 72), [(23 + 3, 71)])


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


# ---------------------------------------------------------------------------
# RESULTS rows from elsewhere: forged, oddly named, resolved from other folders


def _recorded_row(inputs, name, measurement=None):
    c = korvane.classify(korvane.load(inputs / name))
    phases = [{"phase": p.phase, "N_C": p.n_c, "N_F": p.n_f, "N_p": p.n_p, "N_n": p.n_n, "N_pp": p.n_pp,
               "N_pn": p.n_pn, "N_np": p.n_np, "N_nn": p.n_nn, "AvgAbsSize": p.avg_abs_size}
              for p in c.phases]
    return {"measurement": measurement or name, "result": c.result, "phases": phases}


_INJECT = "<img src=x onerror=alert(1)>"


def _forged(good, path, value):
    row = json.loads(json.dumps(good))
    if path[0] == "phases" and len(path) == 3:
        row["phases"][path[1]][path[2]] = value
    else:
        row[path[0]] = value
    return row


@pytest.mark.parametrize("path, value, field", [
    (("measurement",), 5, '"measurement"'),
    (("result",), "abc", '"result"'),
    (("result",), {}, '"result"'),
    (("result",), "0.8", '"result"'),
    (("result",), True, '"result"'),
    (("result",), 10**400, '"result"'),
    (("error",), ["x"], '"error"'),
    (("sources",), ["a.npy", "b.npy"], '"sources"'),
    (("sources",), "a.npy", '"sources"'),
    (("source_index",), -1, '"source_index"'),
    (("source_index",), 1, '"source_index"'),  # without "sources"
    (("phases",), {}, '"phases"'),
    (("phases",), [], '"phases"'),
    (("phases", 0, "AvgAbsSize"), "x", '"phases[0].AvgAbsSize"'),
    (("phases", 1, "N_C"), _INJECT, '"phases[1].N_C"'),
    (("phases", 2, "N_p"), 1.5, '"phases[2].N_p"'),
    (("phases", 2, "N_n"), -3, '"phases[2].N_n"'),
    (("phases", 2, "N_F"), 2**32, '"phases[2].N_F"'),
    (("phases", 1, "AvgAbsSize"), 10**400, '"phases[1].AvgAbsSize"'),
    (("phases", 0, "positions"), ["1"], '"phases[0].positions"'),
])
def test_a_forged_results_row_is_an_error_row_naming_the_field(inputs, tmp_path, path, value, field):
    good = _recorded_row(inputs, "a-demo.npy", str(inputs / "a-demo.npy"))
    results = tmp_path / "results.jsonl"
    rows = [_forged(good, path, value), good, {"measurement": _INJECT, "result": None, "error": _INJECT}]
    results.write_text("".join(json.dumps(o) + "\n" for o in rows), encoding="utf-8")
    got = report.write_report_from_results(results, tmp_path / "rep", jobs=1, progress=False)
    assert got[0].result is None and got[0].page is None
    assert got[0].error.startswith("results.jsonl line 1: field " + field), got[0].error
    assert got[1].error is None and got[1].page is not None  # the report goes on
    index = (tmp_path / "rep" / "index.html").read_text(encoding="utf-8")
    assert "<img" not in index
    assert _index_data(index)[2]["name"] == _INJECT and _index_data(index)[2]["error"] == _INJECT


def test_every_value_in_the_index_is_escaped():
    row = report.Row('"></script><b>x', page='p".html', result=0.5, error="<i>e</i>&amp;",
                     phases=[{"n_c": "<s>", "n_p": '"q"', "n_n": "<u>", "avg_abs_size": "</script>"}] * 3)
    page = report._index_page([row], "<title>")
    body = page[page.index("<body>"):]
    assert not re.search(r"<(b|i|s|u)>", body) and "<title>" not in body and "&amp;" not in body
    assert body.count("</script>") == 2  # the data's and the script's own
    got = _index_data(page)[0]
    assert (got["name"], got["page"], got["error"], got["n_c"]) == ('"></script><b>x', 'p".html', "<i>e</i>&amp;",
                                                                    ["<s>"] * 3)


def test_names_that_are_not_utf8_show_escaped_and_the_old_index_stays_until_the_new_one(tmp_path):
    out = tmp_path / "rep"
    out.mkdir()
    (out / "index.html").write_text("old report", encoding="utf-8")
    results = tmp_path / "results.jsonl"
    # A lone surrogate stands for the byte 0xff of a name that is not UTF-8.
    results.write_text('{"measurement": "bad\\udcff\\u001b.npy", "result": null, "error": "unreadable"}\n',
                       encoding="utf-8")
    rows = report.write_report_from_results(results, out, jobs=1, progress=False)
    assert len(rows) == 1 and rows[0].error == "unreadable"
    assert _index_data(out)[0]["name"] == "bad\\xff\\x1b.npy"
    assert sorted(p.name for p in out.iterdir()) == ["index.html"]  # no temporary left behind


class BytesPath:
    """An os.PathLike whose path is bytes."""

    def __init__(self, path: bytes):
        self.path = path

    def __fspath__(self) -> bytes:
        return self.path


def test_paths_may_be_str_bytes_or_path_like(inputs, tmp_path):
    d = tmp_path / "in"
    d.mkdir()
    shutil.copy(inputs / "d-short.npy", d / "d-short.npy")
    out = tmp_path / "out"
    rows = report.write_report(os.fsencode(d), BytesPath(os.fsencode(out)), jobs=1, progress=False)
    assert [(r.name, r.result, r.error) for r in rows] == [(f"{d}/d-short.npy", -1.0, None)]
    results = tmp_path / "results.jsonl"
    results.write_text(json.dumps(_recorded_row(d, "d-short.npy")) + "\n", encoding="utf-8")
    rows = report.write_report_from_results(BytesPath(os.fsencode(results)), os.fsencode(out),
                                            os.fsencode(d), jobs=1, progress=False)
    assert [(r.name, r.result, r.error) for r in rows] == [("d-short.npy", -1.0, None)]
    assert (out / "index.html").is_file() and (out / rows[0].page).is_file()


def test_recorded_relative_names_are_found_without_the_working_directory(inputs, tmp_path):
    # The batch ran in run/ on data/ and wrote run/out/results.jsonl; the
    # report runs elsewhere, where a different a-demo.npy lies about.
    run = tmp_path / "run"
    (run / "out").mkdir(parents=True)
    shutil.copytree(inputs, run / "data", ignore=shutil.ignore_patterns("results.jsonl"))
    shutil.copy(inputs / "a-demo.npy", run / "out" / "a-demo.npy")
    elsewhere = tmp_path / "elsewhere"
    (elsewhere / "data").mkdir(parents=True)
    shutil.copy(inputs / "e-flat.npy", elsewhere / "a-demo.npy")
    shutil.copy(inputs / "e-flat.npy", elsewhere / "data" / "a-demo.npy")
    lines = [_recorded_row(inputs, "a-demo.npy"), _recorded_row(inputs, "a-demo.npy", "data/a-demo.npy"),
             _recorded_row(inputs, "c-slice.npy", "data/c-slice.npy"),
             # A row that names the files read, relative to RESULTS' folder.
             dict(_recorded_row(inputs, "c-slice.npy", "slice"), sources=["../data/c-slice.npy"])]
    results = run / "out" / "results.jsonl"
    results.write_text("".join(json.dumps(o) + "\n" for o in lines), encoding="utf-8")
    for extra, want_errors in (((), [None, "data/a-demo.npy", "data/c-slice.npy", None]),
                               ((run / "data",), [None, None, None, None]),
                               ((Path("..") / "run" / "data",), [None, None, None, None])):
        status, stdout, stderr = _cli("-q", "-j", "1", "-o", "rep", "--from", results, *extra, cwd=elsewhere)
        assert status == 0, stderr
        errors = [r["error"] for r in _index_data(elsewhere / "rep")]
        assert len(errors) == len(want_errors), (extra, errors)
        for got, want in zip(errors, want_errors):
            assert (got is None) if want is None else (want in got and "now classifies" not in got), (extra, errors)
        shutil.rmtree(elsewhere / "rep")


def test_results_show_as_the_library_prints_them_and_keep_their_exact_value(tmp_path):
    results = tmp_path / "results.jsonl"
    results.write_text('{"measurement": "gone.npy", "result": 0.70000005, "phases": null}\n', encoding="utf-8")
    report.write_report_from_results(results, tmp_path / "rep", jobs=1, progress=False)
    got = _index_data(tmp_path / "rep")[0]
    assert (got["result"], got["text"], got["class"]) == (0.70000005, "0.7", "g06")


@pytest.mark.parametrize("value", [0.70000005, np.float32(0.8666666), -1.0, 0.0, 1.0, 1e-5, 1234567.9, 3e38,
                                   float("nan"), float("inf"), -float("inf"), None])
def test_the_report_shows_results_as_the_figures_do(value):
    assert report.format_result(value) == korvane.plot.format_result(value)


@pytest.mark.parametrize("n, buckets", [(1000, 7), (10, 64), (800000, 922), (1, 3), (0, 5)])
def test_envelope_keeps_every_stretchs_extremes(n, buckets):
    signal = np.random.default_rng(n).integers(-128, 128, n).astype(np.int8)
    edges, lo, hi = _chart.envelope(signal, buckets)
    assert edges[0] == 0 and edges[-1] == n and len(lo) == len(hi) == len(edges) - 1 == min(max(n, 0), buckets)
    for i in range(len(lo)):  # the straightforward reference, stretch by stretch
        stretch = signal[edges[i]:edges[i + 1]]
        assert len(stretch) and (lo[i], hi[i]) == (stretch.min(), stretch.max())


def test_report_of_parquet_measurements_reads_each_by_its_metadata(parquet_set, run_tool, tmp_path):
    parquet, meta, npys = parquet_set
    want = [korvane.classify(np.load(p)) for p in npys]  # measurements 7, 3 and 9
    rows = report.write_report([parquet], tmp_path / "rep", jobs=2, progress=False, metadata=meta)
    assert [r.name for r in rows] == [f"{parquet}:{k}" for k in (7, 3, 9)]
    assert [r.result for r in rows] == [c.result for c in want] and len({r.page for r in rows}) == 3
    for r, c in zip(rows, want):
        page = (tmp_path / "rep" / r.page).read_text(encoding="utf-8")
        assert f"Phase-resolved pattern: {len(c.peaks):,} peaks" in page

    # From a batch's rows: each measurement found among the INPUTs, read again, unchanged.
    _, status = run_tool("batch", "--metadata", meta, "-o", tmp_path / "r.jsonl", parquet)
    assert status == 0
    again = report.write_report_from_results(tmp_path / "r.jsonl", tmp_path / "from", [parquet], jobs=1,
                                             progress=False, metadata=meta)
    assert [(np.float32(r.result), r.error, r.page is not None) for r in again] == [
        (np.float32(c.result), None, True) for c in want]


def test_report_from_a_batch_run_elsewhere_finds_every_measurement(inputs, tmp_path, tool):
    # korvane batch in run/ on relative names (a folder and a manifest of
    # phase files), RESULTS in run/out/; the report made from another folder
    # reads every measurement again through the rows' sources.
    run = tmp_path / "run"
    (run / "data").mkdir(parents=True)
    for name in ("a-demo.npy", "c-slice.npy"):
        shutil.copy(inputs / name, run / "data" / name)
    m = korvane.load(inputs / "c-slice.npy")
    for p in range(3):
        np.save(run / f"phase{p + 1}.npy", m[p])
    (run / "site.csv").write_text("measurement,phase1,phase2,phase3\nfeeder,phase1.npy,phase2.npy,phase3.npy\n")
    (run / "out").mkdir()
    batch = subprocess.run([tool, "batch", "-o", "out/results.jsonl", "data", "site.csv"], cwd=run,
                           capture_output=True, text=True, timeout=120)
    assert batch.returncode == 0, batch.stderr
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    status, _, stderr = _cli("-q", "-j", "1", "-o", "rep", "--from", run / "out" / "results.jsonl", cwd=elsewhere)
    assert status == 0, stderr
    rows = _index_data(elsewhere / "rep")
    assert [(r["error"], r["page"] is not None) for r in rows] == [(None, True)] * 3


def test_each_measurement_of_a_file_of_several_is_read_for_its_own_row(parquet_set, tmp_path, tool):
    # Three measurements in one Parquet file, the last one different: each
    # row and page is its own measurement, directly and from the batch's
    # RESULTS, with the file given again or not.
    parquet, _, npys = parquet_set
    want = [korvane.classify(korvane.load(n)).result for n in npys]
    assert want[0] != want[2]
    rows = report.write_report([parquet], tmp_path / "direct", jobs=1, progress=False)
    assert [(r.result, r.error) for r in rows] == [(w, None) for w in want]
    results = tmp_path / "results.jsonl"
    batch = subprocess.run([tool, "batch", "-o", results, parquet], capture_output=True, text=True, timeout=120)
    assert batch.returncode == 0, batch.stderr
    # Recorded results are the rows' shortest decimals; a page read from
    # the wrong measurement would say that it now classifies differently.
    # The rows' sources name the file and which measurement of it, so the
    # file need not be given again.
    for given in ([parquet], []):
        rows = report.write_report_from_results(results, tmp_path / "from", given, jobs=1, progress=False)
        assert [(np.float32(r.result), r.error) for r in rows] == [(np.float32(w), None) for w in want], given

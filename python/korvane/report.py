"""A browsable HTML report of many measurements: ``python3 -m korvane report``.

``write_report(inputs, out_dir)`` classifies every measurement (inputs as for
``korvane batch``: ``.npy`` files of shape (3, N), folders of them, manifest
CSVs, ``.parquet`` files of signal columns with their ``metadata``) and writes

- ``out_dir/index.html``: the accumulated phase-resolved patterns of all
  measurements and of the flagged ones (a result of 0.6 or more, or an
  error), then one table row per measurement (name, result coloured by its
  class, peak counts and mean sizes per phase, error), sorted by result
  (highest first, rows without a result last), sortable by clicking a column
  header and filterable by text, by a least result and by a least N_C; each
  name with a page links to
- ``out_dir/<measurement>.html``: the measurement, its phase-resolved pattern,
  the distances between its peaks and the band-stop filter as light inline
  SVG (see :mod:`korvane._chart`), the feature table per phase, the peak
  positions and the library's text.

Which measurements get a page is ``pages``: ``"all"``, ``"flagged"`` or
``"none"``; by default all up to 500 measurements, the flagged ones beyond,
which the index says.

``write_report_from_results(results, out_dir)`` does the same for the rows of
a ``korvane batch`` RESULTS ``.jsonl`` file, reading each measurement again
for its figures and patterns.

The pages are self-contained: no script, style sheet or font is loaded from
anywhere, so they open from ``file://`` and can be mailed as a folder. The
index carries its rows as JSON data and builds the table 200 rows at a time,
so thousands of rows are usable at once; it keeps its view in the address
(``index.html#sort=result&desc=1&q=demo&rmin=0.6&ncmin=20``), so a sorted,
filtered table can be bookmarked.

A measurement that cannot be read or classified gets a row with its error and
no page; one whose figures fail gets its page with the error in place of the
figure and the error in its row. The report always goes on. Only the index
rows and the two patterns are kept while the workers run, so memory does not
grow with the number of measurements.

Results are shown as the library's result line prints them (at most seven
significant digits: ``0.7``, not ``0.70000005``); the index keeps the exact
value for sorting. Every file is written under a temporary name and renamed
over the old one, so an earlier report stays whole until the new file is.
"""

from __future__ import annotations

import concurrent.futures
import dataclasses
import html
import io
import json
import math
import multiprocessing
import os
import re
import secrets
import sys
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Iterable, Sequence, Union

import numpy as np

#: A path as the standard library takes it.
PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

__all__ = ["Row", "FLAG_RESULT", "ALL_PAGES_UP_TO", "PAGES", "format_result", "write_report",
           "write_report_from_results", "main"]

# The filter figure's window: at most this many samples of phase 1.
_FILTER_WINDOW = 65536

FLAG_RESULT = 0.6
"""Results of this or more are flagged (as are errors)."""

ALL_PAGES_UP_TO = 500
"""Without ``pages``, every measurement gets a page up to this many
measurements, only the flagged ones beyond."""

PAGES = ("all", "flagged", "none")

DEFAULT_JOBS = 4
"""Worker processes without ``jobs``: all cores, at most this many."""


@dataclass
class Row:
    """One measurement of the report, as its index row shows it."""

    name: str
    page: str | None = None
    result: float | None = None
    phases: list[dict[str, Any]] = field(default_factory=list)
    error: str | None = None


@dataclass(frozen=True)
class _Job:
    name: str
    sources: tuple[str, ...]
    page: str
    band: tuple[int, int] | None
    recorded: dict[str, Any] | None = None
    pages: str = "all"
    cycles: int = 1
    index: int = 0  # the measurement's position in a file of several (Parquet)
    metadata: str | None = None  # the metadata CSV of such a file


@dataclass(frozen=True)
class _Source:
    """Where a measurement is read from: its files, and for a file of
    several measurements its position and metadata CSV."""

    files: tuple[str, ...]
    index: int = 0
    metadata: str | None = None


# ---------------------------------------------------------------------------
# inputs


def _expand(inputs: Any, recursive: bool, metadata: Any = None) -> list[tuple[str, _Source]]:
    """(name, source) of every measurement, as ``korvane batch`` names and
    reads them; ``inputs`` is a path or paths (str, bytes, os.PathLike),
    ``metadata`` the metadata CSV of ``.parquet`` inputs."""
    import korvane

    return [(m.name, _Source(tuple(m.sources), m.index, m.metadata))
            for m in korvane.expand_inputs(inputs, recursive=recursive, metadata=metadata)]


def _load(sources: tuple[str, ...], index: int = 0, metadata: str | None = None) -> np.ndarray:
    """The (3, N) measurement of ``sources`` (for a file of several, the one
    at ``index``, grouped by ``metadata``), read as ``korvane batch`` reads it."""
    from korvane import _korvane

    meta = None if metadata is None else os.fsencode(metadata)
    return _korvane.load_measurement([os.fsencode(s) for s in sources], index, None, meta)


_UNSAFE = re.compile(r"[^A-Za-z0-9._-]+")


def _page_names(names: Iterable[str]) -> list[str]:
    """One distinct, file-system-safe page name per measurement name."""
    taken = {"index"}
    pages = []
    for name in names:
        stem = name[:-4] if name.lower().endswith(".npy") else name
        stem = _UNSAFE.sub("_", stem.replace(os.sep, "__").replace("/", "__")).strip("._") or "measurement"
        stem = stem[:120]
        page, k = stem, 2
        while page.lower() in taken:
            page, k = f"{stem}-{k}", k + 1
        taken.add(page.lower())
        pages.append(page + ".html")
    return pages


# ---------------------------------------------------------------------------
# one measurement


def _phase_dicts(classification: Any) -> list[dict[str, Any]]:
    out = []
    for f in classification.phases:
        if dataclasses.is_dataclass(f):
            out.append(dataclasses.asdict(f))
        else:
            out.append({k: v for k, v in vars(f).items() if not k.startswith("_")})
    return out


_COUNT_FIELDS = ("N_C", "N_F", "N_p", "N_n", "N_pp", "N_pn", "N_np", "N_nn")


def _recorded_phases(phases: Sequence[dict[str, Any]]) -> list[dict[str, Any]]:
    """Phase objects of a RESULTS row (``N_C`` ...) in the package's field names;
    fields of other names are left out."""
    out = []
    for p in phases or ():
        d = {k.lower(): p[k] for k in _COUNT_FIELDS if k in p}
        if "AvgAbsSize" in p:
            d["avg_abs_size"] = p["AvgAbsSize"]
        out.append(d)
    return out


def _is_number(v: Any) -> bool:
    """A JSON number that is a finite double (a huge integer is not)."""
    if isinstance(v, bool) or not isinstance(v, (int, float)):
        return False
    try:
        return math.isfinite(float(v))
    except OverflowError:
        return False


def _json_type(v: Any) -> str:
    if v is None:
        return "null"
    if isinstance(v, bool):
        return "a boolean"
    if isinstance(v, (int, float)):
        return f"{v!r}"[:40] if _is_number(v) else "a number out of range"
    return {str: "a string", list: "an array", dict: "an object"}.get(type(v), type(v).__name__)


def _is_count(v: Any, limit: int = 2**32) -> bool:
    """A whole number from 0 to below ``limit`` (the counts are 32-bit)."""
    return isinstance(v, int) and not isinstance(v, bool) and 0 <= v < limit


def _row_problem(obj: dict[str, Any]) -> str | None:
    """What is wrong with the field types of a RESULTS row, naming the first
    wrong field; None for a row the report can show."""
    def bad(name: str, want: str, v: Any) -> str:
        return f'field "{name}" must be {want}, not {_json_type(v)}'

    if not isinstance(obj["measurement"], str):
        return bad("measurement", "a string", obj["measurement"])
    result = obj.get("result")
    if result is not None and not _is_number(result):
        return bad("result", "a number or null", result)
    error = obj.get("error")
    if error is not None and not isinstance(error, str):
        return bad("error", "a string or null", error)
    sources = obj.get("sources")
    if sources is not None and not (isinstance(sources, list) and len(sources) in (1, 3)
                                    and all(isinstance(x, str) and x and "\0" not in x for x in sources)):
        return bad("sources", "an array of one or three file names", sources)
    index = obj.get("source_index")
    if index is not None and not (_is_count(index, 2**63) and sources is not None and len(sources) == 1):
        return bad("source_index", "a whole number of 0 or more beside one file in \"sources\"", index)
    phases = obj.get("phases")
    if phases is None:
        return None
    if not isinstance(phases, list):
        return bad("phases", "an array of three objects", phases)
    if len(phases) != 3:
        return f'field "phases" must be an array of three objects, not of {len(phases)}'
    for i, ph in enumerate(phases):
        where = f"phases[{i}]"
        if not isinstance(ph, dict):
            return bad(where, "an object", ph)
        for k in ("phase", *_COUNT_FIELDS):
            if k in ph and not _is_count(ph[k]):
                return bad(f"{where}.{k}", "a whole number from 0 to 4294967295", ph[k])
        if "AvgAbsSize" in ph and not (_is_number(ph["AvgAbsSize"]) and ph["AvgAbsSize"] >= 0):
            return bad(f"{where}.AvgAbsSize", "a number of 0 or more", ph["AvgAbsSize"])
        pos = ph.get("positions")
        if pos is not None and not (isinstance(pos, list) and all(_is_count(x, 2**31) for x in pos)):
            return bad(f"{where}.positions", "an array of sample positions", pos)
    return None


def _filter_window(m: np.ndarray, positions: Sequence[np.ndarray]) -> tuple[int, int]:
    """(start, length) of phase 1's filter window: the largest power of two up
    to 65536 samples, a quarter of it before phase 1's first peak."""
    n = m.shape[1]
    if n < 64:
        return 0, 0
    length = min(_FILTER_WINDOW, 1 << (n.bit_length() - 1))
    first = int(positions[0][0]) if len(positions) and len(positions[0]) else 0
    start = max(0, min(first - length // 4, n - length))
    return start, length


def format_result(result: float | None) -> str:
    """The result as the library's result line shows it (at most seven
    significant digits of the float32 value), as
    :func:`korvane.plot.format_result` does; kept here so that the report's
    workers need not load matplotlib."""
    if result is None or (isinstance(result, float) and math.isnan(result)):
        return "-"
    v = float(np.float32(result))
    if math.isinf(v):
        return "Infinity" if v > 0 else "-Infinity"
    if v == 0:
        return "0"
    text = f"{v:.7g}"
    if "e" in text:
        mantissa, exponent = text.split("e")
        text = f"{mantissa}E{exponent[0]}{int(exponent[1:]):02d}"
    return text


def _result_class(result: float | None) -> str:
    if result is None or (isinstance(result, float) and math.isnan(result)):
        return "none"
    if result < 0:
        return "invalid"
    if result == 0:
        return "zero"
    return "g10" if result >= 1.0 else "g08" if result >= 0.8 else "g06"


def _is_flagged(result: float | None, error: str | None) -> bool:
    """A measurement worth a look: a result of 0.6 or more, or an error."""
    return bool(error) or (result is not None and result >= FLAG_RESULT)


def _figures(m: np.ndarray, c: Any, pattern: np.ndarray,
             band: tuple[int, int] | None) -> list[tuple[str, str | None, str | None]]:
    """(caption, svg, error) of each figure of one measurement."""
    import korvane
    from korvane import _chart

    out: list[tuple[str, str | None, str | None]] = []

    def add(caption: str, make) -> None:
        try:
            out.append((caption, make(), None))
        except Exception as e:  # noqa: BLE001 - a failing figure becomes a note
            out.append((caption, None, f"{type(e).__name__}: {e}"))

    peaks = c.peaks
    by_phase = [peaks[peaks["phase"] == p] for p in (1, 2, 3)]

    def measurement():
        labels = [f"P{p + 1}  N_C {f.n_c}  (+{f.n_p} / \u2212{f.n_n})" for p, f in enumerate(c.phases)]
        return _chart.measurement_svg(m, c.positions, labels,
                                      f"Result {format_result(c.result)}")

    def phase_resolved():
        return _chart.pattern_svg(pattern, f"Phase-resolved pattern: {int(pattern.sum()):,} peaks")

    def distances():
        hists = [korvane.distance_histogram(np.asarray(t["position"], dtype=np.int32),
                                            np.asarray(t["size"], dtype=np.int16)).bins
                 for t in by_phase]
        return _chart.distances_svg(hists)

    def band_stop():
        start, length = _filter_window(m, c.positions)
        if length == 0:
            raise ValueError("the measurement is too short for the filter figure")
        window = np.ascontiguousarray(m[0, start:start + length])
        lo, hi = band if band is not None else (1, max(1, length // 64))
        hi = min(hi, length - 1)
        return _chart.filter_svg(window, korvane.filter_frequencies(window, lo, hi), start, lo, hi)

    add("The three phases with their coincident peaks", measurement)
    add("Phase-resolved pattern", phase_resolved)
    add("Distances between successive peaks, per phase", distances)
    add("Band-stop filter on a window of phase 1", band_stop)
    return out


def _sparse(counts: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """(flat cell indices, counts) of the cells of a pattern that are not 0."""
    flat = counts.reshape(-1)
    cells = np.flatnonzero(flat)
    return cells.astype(np.uint32), flat[cells].astype(np.uint64)


def _classify_file(job: _Job) -> Any:
    """The classification of ``job``'s measurement with its peak table, read
    as ``korvane batch`` reads it, into buffers this thread keeps for its next
    measurement: no array of the samples is made, and a worker does not map
    and fault in megabytes afresh for each measurement. ValueError with the
    tool's ``FILE: PROBLEM`` for a measurement that cannot be read."""
    from korvane import _korvane
    from korvane._core import _classification

    meta = None if job.metadata is None else os.fsencode(job.metadata)
    raw = _korvane.classify_item([os.fsencode(s) for s in job.sources], job.index, True, None, meta, None,
                                 True, job.cycles)
    if isinstance(raw, str):
        raise ValueError(raw)
    return _classification(raw, job.cycles)


def _render(job: _Job, out_dir: str) -> tuple[Row, tuple[np.ndarray, np.ndarray] | None]:
    """Reads and classifies one measurement; writes its page when ``job.pages``
    asks for it. Returns the index row and the measurement's pattern (sparse),
    or None when the measurement could not be classified."""
    import korvane

    row = Row(job.name)
    if job.recorded is not None:
        row.result = job.recorded.get("result")
        row.phases = _recorded_phases(job.recorded.get("phases") or [])
        row.error = job.recorded.get("error")
        if row.error:
            return row, None
    try:
        c = _classify_file(job)
    except Exception as e:  # noqa: BLE001 - the error goes into the row
        row.error = str(e) or type(e).__name__
        return row, None
    pattern = korvane.prpd(c).counts
    notes = []
    if job.recorded is None:
        row.result, row.phases = float(c.result), _phase_dicts(c)
    elif row.result is None or np.float32(row.result) != np.float32(c.result):
        notes.append(f"the measurement now classifies to {format_result(c.result)}, "
                     f"not {'no result' if row.result is None else format_result(row.result)}")
    if notes:
        row.error = "; ".join(notes)
    if job.pages == "all" or (job.pages == "flagged" and _is_flagged(row.result, row.error)):
        try:
            m = _load(job.sources, job.index, job.metadata)
        except Exception as e:  # noqa: BLE001 - gone or changed since it was classified
            notes.append(f"cannot be read again for its page: {e}")
            row.error = "; ".join(notes)
            return row, _sparse(pattern)
        figures = _figures(m, c, pattern, job.band)
        notes += [f"figure '{cap}': {err}" for cap, _, err in figures if err]
        if notes:
            row.error = "; ".join(notes)
        page = _measurement_page(job, m, c, figures, row.error)
        _write_file(Path(out_dir, job.page), page)
        row.page = job.page
    return row, _sparse(pattern)


# ---------------------------------------------------------------------------
# HTML

_STYLE = """
:root { color-scheme: light; --ink: #1d232b; --muted: #5b6672; --line: #d8dde3; }
* { box-sizing: border-box; }
body { font: 15px/1.45 system-ui, -apple-system, "Segoe UI", sans-serif; color: var(--ink);
       margin: 0 auto; padding: 18px 28px 40px; max-width: 1560px; background: #fff; }
h1 { font-size: 22px; margin: 6px 0 4px; } h2 { font-size: 17px; margin: 26px 0 8px; }
a { color: #0b5cad; } .muted { color: var(--muted); }
table { border-collapse: collapse; }
th, td { padding: 5px 8px; border-bottom: 1px solid var(--line); text-align: right; white-space: nowrap; }
th:first-child, td:first-child { text-align: left; }
td.err, th.err { text-align: left; white-space: normal; color: #9b1c1c; min-width: 200px; max-width: 520px; }
thead th { background: #f1f4f7; position: sticky; top: 0; }
#runs th { cursor: pointer; user-select: none; }
#runs th:hover { background: #e2e8ee; }
#runs th[aria-sort="ascending"]::after { content: " \\25B2"; font-size: 11px; }
#runs th[aria-sort="descending"]::after { content: " \\25BC"; font-size: 11px; }
#runs tbody tr:hover { background: #f7f9fb; }
.res { display: inline-block; min-width: 92px; padding: 1px 8px; border-radius: 10px;
       text-align: center; font-variant-numeric: tabular-nums; font-weight: 600; }
.r-invalid { background: #e4e6e9; color: #4a525b; }
.r-zero { background: #d9f0df; color: #1d5e2f; }
.r-g06 { background: #fff0b3; color: #6b5200; }
.r-g08 { background: #ffd2a6; color: #7a3b00; }
.r-g10 { background: #f7b4ae; color: #7c1212; }
.r-none { background: #f3d6d6; color: #8a1f1f; }
.legend span.res { min-width: 0; margin-right: 4px; font-weight: 500; }
#filter { font: inherit; padding: 5px 9px; width: 320px; border: 1px solid #b8c0c8; border-radius: 5px; }
input.num { font: inherit; padding: 5px 7px; width: 84px; border: 1px solid #b8c0c8; border-radius: 5px;
            margin-left: 4px; }
#more { font: inherit; padding: 5px 12px; }
.patterns figure { margin-top: 4px; }
.scroll { overflow-x: auto; }
.bar { display: flex; gap: 18px; align-items: center; flex-wrap: wrap; margin: 10px 0 12px; }
figure { margin: 14px 0 22px; } figcaption { font-weight: 600; margin-bottom: 4px; }
figure svg { width: 100%; height: auto; display: block; }
figure.narrow { max-width: 900px; }
.pair { display: grid; grid-template-columns: 1fr 1fr; gap: 18px; }
.figerr { color: #9b1c1c; border: 1px dashed #d99; padding: 10px; }
pre { background: #f5f7f9; border: 1px solid var(--line); padding: 10px; overflow-x: auto;
      font-size: 12.5px; line-height: 1.35; }
details { margin: 6px 0; } summary { cursor: pointer; }
.positions { font: 12.5px/1.5 ui-monospace, monospace; word-break: break-word; margin: 4px 0 10px 18px; }
"""

# The index's table. The rows come as JSON data; the script sorts and
# filters that array and builds table rows for the first 200 matches only,
# more as the reader scrolls to the end (or clicks "Show more"), so a report
# of thousands of measurements is usable at once. Clicking a header sorts by
# it (again: the other way); the text box keeps the rows that contain its
# text, the two number boxes those with a result, or a phase's N_C, of at
# least the value given. The view lives in the address fragment
# (#sort=result&desc=1&q=text&rmin=0.6&ncmin=20), so it can be bookmarked.
_SCRIPT = r"""
(function () {
  var data = JSON.parse(document.getElementById('rows').textContent);
  var table = document.getElementById('runs'), body = table.tBodies[0];
  var heads = table.tHead.rows[0].cells, box = document.getElementById('filter');
  var rmin = document.getElementById('rmin'), ncmin = document.getElementById('ncmin');
  var shown = document.getElementById('shown'), note = document.getElementById('note');
  var more = document.getElementById('more');
  var BATCH = 200, NUMERIC = 10, state = {sort: null, desc: false};
  var sorted = data.map(function (r, i) { return i; }), order = [], drawn = 0, texts = null;
  // Row r: [name, page, error, result class, then key and text of the
  // result and the nine phase columns]. Column c of the table: 0 name,
  // 1..10 those, 11 error.
  function key(r, c) {
    if (c === 0) return r[0].toLowerCase();
    if (c > NUMERIC) return (r[2] || '').toLowerCase();
    var k = r[2 + 2 * c];
    if (k === null || k === '') return null;
    k = typeof k === 'number' ? k : parseFloat(k);
    return isNaN(k) ? null : k;
  }
  function number(input) {
    var t = input.value.trim();
    if (t === '') return null;
    var v = Number(t);
    return isFinite(v) ? v : null;
  }
  function matches(i, q, lo, nc) {
    var r = data[i];
    if (q) {
      if (texts === null) {
        texts = data.map(function (d) {
          var t = [d[0], d[2] || ''];
          for (var c = 1; c <= NUMERIC; c++) t.push(d[3 + 2 * c] || '');
          return t.join(' ').toLowerCase();
        });
      }
      if (texts[i].indexOf(q) < 0) return false;
    }
    if (lo !== null) {
      var v = key(r, 1);
      if (v === null || !(v >= lo)) return false;
    }
    if (nc !== null) {
      var best = null;
      for (var p = 2; p <= 4; p++) {
        var n = key(r, p);
        if (n !== null && (best === null || n > best)) best = n;
      }
      if (best === null || !(best >= nc)) return false;
    }
    return true;
  }
  function cell(tr, value, text) {
    var td = document.createElement('td');
    if (value !== undefined) td.setAttribute('data-v', value === null ? '' : String(value));
    td.textContent = text === null ? '' : text;
    tr.appendChild(td);
    return td;
  }
  function element(i) {
    var r = data[i], tr = document.createElement('tr');
    tr.setAttribute('data-i', i);
    var name = document.createElement('td');
    if (r[1]) {
      var a = document.createElement('a');
      a.href = r[1]; a.textContent = r[0]; name.appendChild(a);
    } else {
      name.textContent = r[0];
    }
    tr.appendChild(name);
    var res = cell(tr, r[4], null), badge = document.createElement('span');
    badge.className = 'res r-' + r[3]; badge.textContent = r[5]; res.appendChild(badge);
    for (var c = 2; c <= NUMERIC; c++) cell(tr, r[2 + 2 * c], r[3 + 2 * c]);
    cell(tr, undefined, r[2] || '').className = 'err';
    return tr;
  }
  function drawMore() {
    var end = Math.min(order.length, drawn + BATCH), batch = document.createDocumentFragment();
    for (; drawn < end; drawn++) batch.appendChild(element(order[drawn]));
    body.appendChild(batch);
    var left = order.length - drawn;
    more.hidden = left === 0;
    more.textContent = 'Show ' + Math.min(BATCH, left) + ' more (' + left + ' not shown yet)';
  }
  function render() {
    var q = box.value.trim().toLowerCase(), lo = number(rmin), nc = number(ncmin);
    order = sorted.filter(function (i) { return matches(i, q, lo, nc); });
    body.textContent = '';
    drawn = 0;
    drawMore();
    shown.textContent = order.length + ' of ' + data.length + ' shown';
  }
  function sortBy(c, desc) {
    var keys = data.map(function (r) { return key(r, c); });
    sorted.sort(function (a, b) {
      var x = keys[a], y = keys[b];
      if (x === null || y === null) return ((x === null) - (y === null)) || (a - b);
      var d = x < y ? -1 : x > y ? 1 : 0;
      return (desc ? -d : d) || (a - b);
    });
    for (var k = 0; k < heads.length; k++) heads[k].removeAttribute('aria-sort');
    heads[c].setAttribute('aria-sort', desc ? 'descending' : 'ascending');
    state.sort = heads[c].getAttribute('data-key'); state.desc = desc;
  }
  function remember() {
    var h = [];
    if (state.sort) h.push('sort=' + state.sort + (state.desc ? '&desc=1' : ''));
    if (box.value) h.push('q=' + encodeURIComponent(box.value));
    if (rmin.value.trim()) h.push('rmin=' + encodeURIComponent(rmin.value.trim()));
    if (ncmin.value.trim()) h.push('ncmin=' + encodeURIComponent(ncmin.value.trim()));
    try { history.replaceState(null, '', h.length ? '#' + h.join('&') : location.pathname); } catch (e) {}
  }
  Array.prototype.forEach.call(heads, function (th, c) {
    th.addEventListener('click', function () {
      sortBy(c, th.getAttribute('aria-sort') === 'ascending'); render(); remember();
    });
  });
  [box, rmin, ncmin].forEach(function (input) {
    input.addEventListener('input', function () { render(); remember(); });
  });
  more.addEventListener('click', drawMore);
  if (window.IntersectionObserver) {
    new IntersectionObserver(function (seen) {
      if (seen[0].isIntersecting && !more.hidden) drawMore();
    }, {rootMargin: '600px'}).observe(more);
  }
  // What of the address cannot be decoded is ignored.
  var want = {}, notes = [];
  location.hash.replace(/^#/, '').split('&').forEach(function (kv) {
    var p = kv.split('=');
    if (!p[0]) return;
    try { want[p[0]] = decodeURIComponent(p[1] || ''); } catch (e) {}
  });
  if (want.q) box.value = want.q;
  [['rmin', rmin, 'result'], ['ncmin', ncmin, 'N_C']].forEach(function (f) {
    if (want[f[0]] === undefined) return;
    f[1].value = want[f[0]];
    if (number(f[1]) === null) {
      f[1].value = '';
      notes.push('Not a number for the ' + f[2] + ' filter: "' + want[f[0]] + '", ignored.');
    }
  });
  // Without a known sort key in the address: by result, highest first.
  var found = false;
  for (var k = 0; k < heads.length; k++) {
    if (want.sort && heads[k].getAttribute('data-key') === want.sort) {
      found = true;
      sortBy(k, want.desc === '1');
    }
  }
  if (!found) {
    for (var r = 0; r < heads.length; r++) {
      if (heads[r].getAttribute('data-key') === 'result') sortBy(r, true);
    }
    if (want.sort !== undefined) notes.push('No column "' + want.sort + '" to sort by: sorted by result.');
  }
  note.textContent = notes.join(' ');
  render();
  // When the first rows are laid out: the page is usable from here.
  table.offsetHeight;
  document.documentElement.setAttribute('data-ready-ms', String(Math.round(performance.now())));
})();
"""


def _e(text: Any) -> str:
    return html.escape(str(text), quote=True)


_CONTROL = re.compile(r"[\x00-\x1f\x7f]")


def _shown(name: str) -> str:
    """A measurement or file name as a person reads it: bytes that are not
    UTF-8 (surrogate escapes) and control characters as ``\\xNN``."""
    try:
        text = name.encode("utf-8", "surrogateescape").decode("utf-8", "backslashreplace")
    except UnicodeEncodeError:  # a surrogate that no byte stands for
        text = name.encode("utf-8", "backslashreplace").decode("ascii")
    return _CONTROL.sub(lambda m: f"\\x{ord(m.group()):02x}", text)


def _write_file(path: Path, text: str) -> None:
    """Writes ``text`` as UTF-8 to a new file beside ``path`` and renames it over
    ``path``, so an existing file is replaced only by a complete new one. A
    symbolic link keeps pointing where it did; its target is replaced."""
    data = text.encode("utf-8", "backslashreplace")
    target = Path(os.path.realpath(path))
    tmp = target.with_name(f".{target.name}.{os.getpid()}.{secrets.token_hex(4)}.tmp")
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_CLOEXEC", 0), 0o666)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.replace(tmp, target)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def _result_badge(result: float | None) -> str:
    cls = _result_class(result)
    text = format_result(result) if result is not None else "error"
    return f'<span class="res r-{cls}">{_e(text)}</span>'


def _page(title: str, body: str) -> str:
    return ("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            f"<title>{_e(title)}</title>\n<style>{_STYLE}</style>\n</head>\n<body>\n{body}</body>\n</html>\n")


_LEGEND = ('<span class="legend muted">Result: '
           '<span class="res r-invalid">-1</span>not analysable '
           '<span class="res r-zero">0</span>no weighted pattern '
           '<span class="res r-g06">0.6</span><span class="res r-g08">0.8</span>'
           '<span class="res r-g10">1.0</span>graded by the phases\' peak counts</span>')


def _json_in_html(value: Any) -> str:
    """JSON for a ``<script type="application/json">`` element: no ``<``,
    ``>`` or ``&`` that could end or open an element."""
    text = json.dumps(value, ensure_ascii=True, allow_nan=False, separators=(",", ":"))
    return text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")


def _index_data(rows: Sequence[Row]) -> list[list[Any]]:
    """The index's rows for its script: name, page, error, result class,
    then (sort key, text) of the result and of N_C, N_p/N_n and the mean size
    of each phase."""
    def key(v: Any) -> Any:
        if v is None:
            return None
        if isinstance(v, (bool, np.bool_)):
            return str(v)
        if isinstance(v, (int, np.integer)):
            return int(v)
        if isinstance(v, (float, np.floating)):
            return float(v) if math.isfinite(float(v)) else None
        return str(v)

    out = []
    for r in rows:
        res = None if r.result is None else float(r.result)
        item: list[Any] = [_shown(r.name), r.page, _shown(r.error) if r.error else None,
                           _result_class(r.result), key(res),
                           format_result(res) if res is not None else "error"]
        ph = list(r.phases) + [{}] * (3 - len(r.phases))
        for p in ph[:3]:
            v = p.get("n_c")
            item += [key(v), None if v is None else str(v)]
        for p in ph[:3]:
            a, b = p.get("n_p"), p.get("n_n")
            item += [key(a), None if a is None else f"{a}/{'' if b is None else b}"]
        for p in ph[:3]:
            v = p.get("avg_abs_size")
            try:
                text = None if v is None else f"{float(v):.1f}"
            except (TypeError, ValueError):
                text = str(v)
            item += [key(v), text]
        out.append(item)
    return out


def _index_patterns(patterns: _Patterns | None) -> str:
    if patterns is None:
        return ""
    from korvane import _chart

    shape = (3, _ANGLE_BINS, 256)
    figures = []
    flagged = f"the flagged measurements (a result of {FLAG_RESULT:g} or more, or an error)"
    for counts, who, n in ((patterns.all, "all measurements", patterns.measurements),
                           (patterns.flagged, flagged, patterns.flagged_measurements)):
        caption = f"Accumulated pattern of {who}"
        svg = _chart.pattern_svg(counts.reshape(shape), f"{int(counts.sum()):,} peaks of {n:,} "
                                 f"measurement{'s' if n != 1 else ''}")
        figures.append(f'<figure aria-label="{_e(caption)}"><figcaption>{_e(caption)}</figcaption>'
                       f"{svg}</figure>")
    return '<div class="pair patterns">' + "".join(figures) + "</div>\n"


def _index_page(rows: Sequence[Row], title: str, patterns: _Patterns | None = None,
                pages_note: str = "") -> str:
    errors = sum(1 for r in rows if r.error)
    head = ['<th data-key="name">Measurement</th>', '<th data-key="result">Result</th>']
    head += [f'<th data-key="nc{p}" title="coincident peaks of phase {p}">P{p} N_C</th>' for p in (1, 2, 3)]
    head += [f'<th data-key="np{p}" title="peaks at a positive / negative frame level">P{p} N_p/N_n</th>'
             for p in (1, 2, 3)]
    head += [f'<th data-key="size{p}" title="mean absolute peak size, steps">P{p} size</th>' for p in (1, 2, 3)]
    head += ['<th data-key="error" class="err">Error</th>']
    body = (f"<h1>{_e(title)}</h1>\n"
            f'<p class="muted">{len(rows)} measurement{"s" if len(rows) != 1 else ""}'
            f'{f", {errors} with an error" if errors else ""}. {_e(pages_note)}</p>\n'
            + _index_patterns(patterns)
            + '<p class="muted">The table opens sorted by result, highest first; '
            "click a column header to sort, again to reverse.</p>\n"
            '<div class="bar"><input id="filter" type="search" placeholder="Filter: name, result, error\u2026" '
            'aria-label="Filter the rows">'
            '<label>Result at least <input id="rmin" class="num" type="number" step="any" '
            'inputmode="decimal"></label>'
            '<label>N_C at least <input id="ncmin" class="num" type="number" step="1" min="0" '
            'inputmode="numeric" title="in at least one phase"></label>'
            '<span id="shown" class="muted"></span>'
            '<span id="note" class="muted" role="status"></span>' + _LEGEND + "</div>\n"
            '<div class="scroll"><table id="runs">\n<thead><tr>' + "".join(head) + "</tr></thead>\n<tbody>"
            "</tbody>\n</table></div>\n"
            '<p><button id="more" type="button" hidden></button></p>\n'
            "<noscript><p>The table needs JavaScript.</p></noscript>\n"
            f'<script type="application/json" id="rows">{_json_in_html(_index_data(rows))}</script>\n'
            f"<script>{_SCRIPT}</script>\n")
    return _page(title, body)


_FEATURE_TITLES = {
    "n_c": "coincident peaks", "n_f": "peaks in the features", "n_p": "at a frame level \u2265 0",
    "n_n": "at a frame level < 0", "n_pp": "level \u2265 0, size \u2265 0", "n_pn": "level \u2265 0, size < 0",
    "n_np": "level < 0, size \u2265 0", "n_nn": "level < 0, size < 0", "avg_abs_size": "mean |size|, steps",
    "phi": "angle of the first sample from the phase's upward zero crossing, degrees",
    "amplitude": "of the fundamental, steps", "reliable": "an amplitude of 1 step or more",
}


def _fmt(v: Any) -> str:
    if isinstance(v, (float, np.floating)):
        return np.format_float_positional(np.float32(v), trim="-")
    if isinstance(v, np.ndarray):
        return ", ".join(str(x) for x in v.tolist())
    return str(v)


def _feature_table(phases: Sequence[dict[str, Any]], keys: Sequence[str], titles: dict[str, str]) -> str:
    rows = []
    for k in keys:
        tip = titles.get(k)
        label = _e(k) + (f' <span class="muted">{_e(tip)}</span>' if tip else "")
        rows.append(f"<tr><td>{label}</td>" + "".join(f"<td>{_e(_fmt(p.get(k, '')))}</td>" for p in phases)
                    + "</tr>")
    return ('<table><thead><tr><th>Feature</th><th>P1</th><th>P2</th><th>P3</th></tr></thead><tbody>'
            + "".join(rows) + "</tbody></table>")


def _measurement_page(job: _Job, m: np.ndarray, c: Any, figures, error: str | None) -> str:
    phases = _phase_dicts(c)
    # Each phase's reference, the origin of its angles in the pattern.
    for d, phi, amplitude, reliable in zip(phases, c.phi, c.amplitude, c.reliable):
        d["phi"] = f"{round(float(phi), 3) % 360:.3f}"  # 359.9996 shows as 0.000, not 360.000
        d["amplitude"] = f"{float(amplitude):.2f}"
        d["reliable"] = "yes" if reliable else "no"
    first = phases[0] if phases else {}
    keys = [k for k, v in first.items() if k != "phase" and not isinstance(v, dict)]
    feature_table = _feature_table(phases, keys, _FEATURE_TITLES)
    for k, v in first.items():
        if isinstance(v, dict):
            nested = [p.get(k, {}) for p in phases]
            feature_table += (f"<details><summary>{_e(k.replace('_', ' '))}</summary>"
                              + _feature_table(nested, list(v), {}) + "</details>")
    figs = []
    for caption, svg, err in figures:
        inner = svg if svg is not None else f'<div class="figerr">This figure failed: {_e(err)}</div>'
        figs.append(f'<figure aria-label="{_e(caption)}">{inner}</figure>')
    positions = "".join(
        f"<details><summary>P{p + 1}: {len(c.positions[p])} position{'s' if len(c.positions[p]) != 1 else ''}"
        f"</summary><div class=\"positions\">{_e(', '.join(str(x) for x in np.asarray(c.positions[p]).tolist()) or 'none')}"
        "</div></details>" for p in range(3))
    n = m.shape[1]
    body = (f'<p><a href="index.html">\u2190 All measurements</a></p>\n'
            f"<h1>{_e(_shown(job.name))} {_result_badge(float(c.result))}</h1>\n"
            f'<p class="muted">{n:,} samples per phase ({n // 20000} frames of 20000); read from '
            f'{_e(", ".join(_shown(s) for s in job.sources))}</p>\n'
            + (f'<p class="figerr">{_e(_shown(error))}</p>\n' if error else "")
            + figs[0] + '\n<div class="pair">' + figs[1] + figs[2] + "</div>\n"
            + '<div class="pair"><div><h2>Features per phase</h2>\n' + feature_table + "</div>\n"
            + "<div><h2>Peak positions</h2>\n" + positions + "</div></div>\n"
            + "<h2>Band-stop filter on a window of phase 1</h2>\n" + figs[3].replace("<figure ", '<figure class="narrow" ', 1) + "\n"
            + "<h2>The library's text</h2>\n<pre>" + _e(getattr(c, "text", "")) + "</pre>\n")
    return _page(f"{_shown(job.name)} \u2013 result {format_result(float(c.result))}", body)


# ---------------------------------------------------------------------------
# running


_ANGLE_BINS = 72


@dataclass
class _Patterns:
    """The accumulated patterns of the index: of every measurement that could
    be classified, and of the flagged ones."""

    all: np.ndarray = field(default_factory=lambda: np.zeros(3 * _ANGLE_BINS * 256, np.uint64))
    flagged: np.ndarray = field(default_factory=lambda: np.zeros(3 * _ANGLE_BINS * 256, np.uint64))
    measurements: int = 0
    flagged_measurements: int = 0

    def add(self, row: Row, sparse: tuple[np.ndarray, np.ndarray] | None) -> None:
        if sparse is None:
            return
        cells, counts = sparse  # distinct cells
        self.all[cells] += counts
        self.measurements += 1
        if _is_flagged(row.result, row.error):
            self.flagged[cells] += counts
            self.flagged_measurements += 1


def _run(jobs_list: list[_Job], out_dir: str, jobs: int | None, progress: bool, title: str,
         pages_note: str) -> list[Row]:
    from tqdm import tqdm

    from korvane._files import _jobs

    # By default all cores, at most DEFAULT_JOBS: a page takes a few
    # milliseconds now, and each worker process adds about 15 MB.
    workers = _jobs(jobs) if jobs is not None else min(_jobs(None), DEFAULT_JOBS)
    os.makedirs(out_dir, exist_ok=True)
    workers = max(1, min(workers, len(jobs_list) or 1))
    bar = tqdm(total=len(jobs_list), desc="report", unit="measurement", file=sys.stderr,
               disable=None if progress else True)
    rows: list[Row | None] = [None] * len(jobs_list)
    patterns = _Patterns()

    def take(i: int, got: tuple[Row, Any]) -> None:
        rows[i] = got[0]
        patterns.add(*got)
        bar.update()

    try:
        if workers == 1:
            for i, job in enumerate(jobs_list):
                take(i, _guarded(job, out_dir))
        else:
            # Processes: drawing is Python work that holds the interpreter lock.
            # A few jobs per worker in flight, so that results are taken (and
            # their patterns added) as they come instead of piling up.
            ctx = multiprocessing.get_context("forkserver")
            todo = iter(enumerate(jobs_list))
            with concurrent.futures.ProcessPoolExecutor(workers, mp_context=ctx,
                                                        initializer=_worker_start) as pool:
                pending: dict[concurrent.futures.Future, int] = {}

                def fill() -> None:
                    for i, job in todo:
                        pending[pool.submit(_guarded, job, out_dir)] = i
                        if len(pending) >= 4 * workers:
                            return

                fill()
                while pending:
                    done, _ = concurrent.futures.wait(pending, return_when=concurrent.futures.FIRST_COMPLETED)
                    for f in done:
                        i = pending.pop(f)
                        try:
                            got = f.result()
                        except Exception as e:  # noqa: BLE001 - a lost worker
                            got = (Row(jobs_list[i].name, error=f"{type(e).__name__}: {e}"), None)
                        take(i, got)
                    fill()
    finally:
        bar.close()
    done_rows = [r for r in rows if r is not None]
    _write_file(Path(out_dir, "index.html"), _index_page(done_rows, title, patterns, pages_note))
    return done_rows


# glibc's M_MMAP_THRESHOLD (malloc.h).
_M_MMAP_THRESHOLD = -3


def _worker_start() -> None:
    """Runs first in each of the report's own worker processes. Blocks of
    128 kB or more are mapped and unmapped on their own: by default glibc
    raises that threshold once a large block is freed, after which every
    measurement's buffers (megabytes each) stay in the heap of every worker
    for good, about 20 MB per worker. Elsewhere than on glibc this does
    nothing."""
    if not sys.platform.startswith("linux"):
        return
    try:
        import ctypes

        libc = ctypes.CDLL(None)
        libc.mallopt.argtypes = (ctypes.c_int, ctypes.c_int)
        libc.mallopt(_M_MMAP_THRESHOLD, 128 * 1024)
    except (OSError, AttributeError):
        pass


def _guarded(job: _Job, out_dir: str) -> tuple[Row, Any]:
    try:
        return _render(job, out_dir)
    except Exception as e:  # noqa: BLE001 - one measurement never stops the report
        return Row(job.name, error=f"{type(e).__name__}: {e}"), None


def _choose_pages(pages: str | None, count: int) -> tuple[str, str]:
    """The pages to draw and the index's sentence about them."""
    flagged = f"flagged measurements (a result of {FLAG_RESULT:g} or more, or an error)"
    if pages is None:
        if count <= ALL_PAGES_UP_TO:
            return "all", (f"Every measurement has its page: the report has at most {ALL_PAGES_UP_TO} "
                           f"measurements (beyond, only the {flagged} get one).")
        return "flagged", (f"Pages only for the {flagged}: the report has more than {ALL_PAGES_UP_TO} "
                           "measurements (--pages all draws every one).")
    if pages not in PAGES:
        raise ValueError(f"pages must be one of {', '.join(PAGES)}, not {pages!r}")
    return pages, {"all": "Every measurement has its page.",
                   "flagged": f"Pages only for the {flagged}.",
                   "none": "No measurement pages (--pages none)."}[pages]


def _check_cycles(cycles: Any) -> int:
    if isinstance(cycles, bool) or not isinstance(cycles, int):
        raise TypeError(f"cycles must be an integer, not {type(cycles).__name__}")
    if cycles < 1:
        raise ValueError(f"cycles must be 1 or more, not {cycles}")
    return cycles


def write_report(inputs: PathLike | Sequence[PathLike], out_dir: PathLike = "report", *,
                 jobs: int | None = None, progress: bool = True, recursive: bool = False,
                 band: tuple[int, int] | None = None, title: str = "Korvane report",
                 pages: str | None = None, cycles: int = 1, metadata: PathLike | None = None) -> list[Row]:
    """Classifies ``inputs`` and writes the report into ``out_dir``.

    Parameters
    ----------
    inputs : path or paths
        ``.npy`` measurements of shape (3, N), folders of them (sorted; with
        ``recursive=True`` their subfolders too), manifest CSVs and
        ``.parquet`` files, as for ``korvane batch``; ``str``, ``bytes`` or
        ``os.PathLike``.
    out_dir : path
        Created if needed; ``index.html`` and one page per measurement are
        written into it (existing files of those names are replaced).
    jobs : int, optional
        Worker processes; by default all cores, at most four (each adds about
        15 MB; four keep up with thousands of measurements); 1 draws in this
        process.
    progress : bool
        A progress bar on standard error (when it is a terminal).
    band : (from_bin, to_bin), optional
        The band the filter figure stops in its window of phase 1 (at most
        65536 samples); the lowest 1/64 of the bins (from bin 1) by default,
        which takes out the power-frequency wave and leaves the pulses.
    pages : "all", "flagged" or "none", optional
        Which measurements get a page: every one, the flagged ones (a result
        of 0.6 or more, or an error), or none. By default every one up to 500
        measurements, the flagged ones beyond; the index says which.
    cycles : int
        Power cycles each recording spans (1 by default), the reference of
        the peaks' phase angles in the patterns.
    metadata : path, optional
        The metadata CSV of ``.parquet`` inputs, as for ``korvane batch
        --metadata``: its ``id_measurement`` groups are the measurements.

    Returns
    -------
    list of Row
        The index rows, in input order.

    Raises
    ------
    FileNotFoundError, ValueError
        When the inputs cannot be expanded (a missing path, a bad manifest),
        or ``pages`` or ``cycles`` is out of range.
    TypeError
        ``cycles`` is not an integer.

    Examples
    --------
    >>> rows = write_report(["data"], "report", pages="flagged")  # doctest: +SKIP
    """
    cycles = _check_cycles(cycles)
    _choose_pages(pages, 0)
    sources = _expand(inputs, recursive, metadata)
    chosen, note = _choose_pages(pages, len(sources))
    names = _page_names(n for n, _ in sources)
    work = [_Job(n, s.files, p, band, pages=chosen, cycles=cycles, index=s.index, metadata=s.metadata)
            for (n, s), p in zip(sources, names)]
    return _run(work, os.fsdecode(out_dir), jobs, progress, title, note)


def write_report_from_results(results: PathLike, out_dir: PathLike = "report",
                              inputs: PathLike | Sequence[PathLike] = (), *, jobs: int | None = None,
                              progress: bool = True, recursive: bool = False,
                              band: tuple[int, int] | None = None, title: str = "Korvane report",
                              pages: str | None = None, cycles: int = 1,
                              metadata: PathLike | None = None) -> list[Row]:
    """Writes the report of a ``korvane batch`` RESULTS ``.jsonl`` file.

    The index shows the results as recorded. For the figures each
    measurement is read again: from ``inputs`` (the batch's own inputs, named
    from here) when given, taking the measurement of the same name or else the
    only one whose path ends in the recorded name's components (``data/a.npy``
    is found under an INPUT ``/srv/run/data``); otherwise from the files the
    row's ``sources`` names (one file of measurements, taking measurement
    ``source_index`` of it, 0 when absent, or three phase files), else from
    the name as a path. A relative one is taken from the RESULTS file's folder,
    never from the working directory. A row whose measurement cannot be read
    again, or now classifies differently, says so in its error.

    A row whose fields have the wrong types (a ``result`` that is not a
    number, a count that is not a whole number ...) becomes an error row
    naming the first such field; the report goes on.

    ``pages``, ``cycles`` and ``metadata`` (of ``.parquet`` INPUTs) as for
    :func:`write_report`; whether a row is flagged follows its recorded
    result.

    Raises
    ------
    OSError
        When ``results`` cannot be read.
    ValueError
        For a line that is not a JSON object with a ``measurement``.

    Examples
    --------
    >>> rows = write_report_from_results("runs/results.jsonl", "report", ["data"])  # doctest: +SKIP
    """
    cycles = _check_cycles(cycles)
    _choose_pages(pages, 0)
    results = Path(os.fsdecode(results))
    recorded = []
    with open(results, encoding="utf-8") as f:
        for lineno, line in enumerate(f, 1):
            if not line.strip():
                continue
            try:
                obj = json.loads(line)
            except json.JSONDecodeError as e:
                raise ValueError(f"{results}: line {lineno}: not JSON ({e.msg})") from None
            if not isinstance(obj, dict) or "measurement" not in obj:
                raise ValueError(f"{results}: line {lineno}: no measurement")
            problem = _row_problem(obj)
            if problem is not None:
                name = obj["measurement"]
                obj = {"measurement": name if isinstance(name, str) else json.dumps(name),
                       "result": None, "error": f"{results.name} line {lineno}: {problem}"}
            recorded.append(obj)
    known = _expand(inputs, recursive, metadata) if inputs else []
    base = results.absolute().parent
    chosen, note = _choose_pages(pages, len(recorded))
    names = _page_names(o["measurement"] for o in recorded)
    work = []
    for obj, page in zip(recorded, names):
        name = obj["measurement"]
        src = _find_sources(name, known)
        if src is None:
            # The files the batch read (and which measurement of a file of
            # several), when the row names them; else the name.
            paths = obj.get("sources") or [name]
            index = obj.get("source_index", 0) if obj.get("sources") else 0
            src = _Source(tuple(str(p if p.is_absolute() else base / p) for p in map(Path, paths)), index)
        work.append(_Job(name, src.files, page, band, recorded=obj, pages=chosen, cycles=cycles,
                         index=src.index, metadata=src.metadata))
    return _run(work, os.fsdecode(out_dir), jobs, progress, title, note)


def _tail(name: str) -> tuple[str, ...]:
    """The path components of a name without a leading root, ``.`` or ``..``."""
    names = [q for q in Path(name).parts if q not in (".", "")]
    if names and Path(name).is_absolute():
        names = names[1:]
    while names and names[0] == "..":
        names = names[1:]
    return tuple(names)


def _find_sources(name: str, known: Sequence[tuple[str, _Source]]) -> _Source | None:
    """The sources of a recorded measurement among the report's own INPUTs: the
    one of the same name, else the only one whose path ends in the same
    components as the recorded name (the batch and the report named the same
    folder from different places), else None."""
    for n, src in known:
        if n == name:
            return src
    tail = _tail(name)
    if not tail:
        return None
    hits = []
    for n, src in known:
        other = _tail(n)
        k = min(len(tail), len(other))
        if k and tail[-k:] == other[-k:]:
            hits.append((k, src))
    if not hits:
        return None
    best = max(k for k, _ in hits)
    chosen = [src for k, src in hits if k == best]
    return chosen[0] if len(chosen) == 1 else None


# ---------------------------------------------------------------------------
# command line


def _band(text: str) -> tuple[int, int]:
    try:
        a, b = text.split(":")
        return int(a), int(b)
    except ValueError:
        import argparse

        raise argparse.ArgumentTypeError(f"a band is FROM:TO in bins, not {text!r}") from None


def _positive(text: str) -> int:
    if not re.fullmatch(r"[0-9]+", text) or int(text) < 1:
        import argparse

        raise argparse.ArgumentTypeError(f"a whole number of 1 or more, not {text!r}")
    return int(text)


def add_arguments(parser) -> None:
    """The options of ``python3 -m korvane report``."""
    parser.add_argument("inputs", nargs="*", metavar="INPUT",
                        help="measurements (.npy, shape (3, N)), folders and manifest CSVs, as for korvane batch")
    parser.add_argument("-o", "--output", default="report", metavar="DIR",
                        help="folder of index.html and the measurement pages (default: report)")
    parser.add_argument("--from", dest="results", metavar="RESULTS.jsonl",
                        help="report the rows of a korvane batch RESULTS file; INPUTs, if given, "
                             "tell where its measurements are")
    parser.add_argument("-j", "--jobs", type=int, default=None, metavar="N",
                        help="worker processes (default: all cores, at most 4)")
    parser.add_argument("--recursive", action="store_true", help="read folders with their subfolders")
    parser.add_argument("--band", type=_band, default=None, metavar="FROM:TO",
                        help="bins the filter figure stops (default: 1 to 1/64 of its window)")
    parser.add_argument("--pages", choices=PAGES, default=None,
                        help="which measurements get a page: all, flagged (a result of 0.6 or more, or an "
                             f"error) or none (default: all up to {ALL_PAGES_UP_TO} measurements, flagged beyond)")
    parser.add_argument("--cycles", type=_positive, default=1, metavar="K",
                        help="power cycles each recording spans, the reference of the phase angles (default: 1)")
    parser.add_argument("--metadata", default=None, metavar="META.csv",
                        help="the metadata CSV of .parquet INPUTs (signal_id,id_measurement,phase[,target]): "
                             "its id_measurement groups are the measurements, as for korvane batch")
    parser.add_argument("--title", default="Korvane report", help="title of the index page")
    parser.add_argument("-q", "--quiet", action="store_true", help="no progress bar")


def main(args) -> int:
    """Runs the ``report`` command with parsed ``args``; returns the exit status."""
    if args.jobs is not None and args.jobs < 1:
        print("korvane: error: --jobs must be 1 or more", file=sys.stderr)
        return 2
    if not args.results and not args.inputs:
        print("korvane: error: report needs INPUT or --from RESULTS.jsonl (see --help)", file=sys.stderr)
        return 2
    # The command owns its process: its workers fork from a server that has
    # the package loaded, so they share those pages instead of each loading
    # numpy again (about 6 MB less per worker). write_report called from
    # other programs leaves their multiprocessing settings alone.
    multiprocessing.set_forkserver_preload(["korvane.report", "korvane._chart"])
    common = dict(jobs=args.jobs, progress=not args.quiet, recursive=args.recursive,
                  band=args.band, title=args.title, pages=args.pages, cycles=args.cycles,
                  metadata=args.metadata)
    try:
        if args.results:
            rows = write_report_from_results(args.results, args.output, args.inputs, **common)
        else:
            rows = write_report(args.inputs, args.output, **common)
    except (OSError, ValueError) as e:  # korvane.FormatError is a ValueError
        print(f"korvane: error: {e}", file=sys.stderr)
        return 1
    errors = sum(1 for r in rows if r.error)
    print(f"Report: {os.path.join(args.output, 'index.html')} ({len(rows)} measurement"
          f"{'s' if len(rows) != 1 else ''}{f', {errors} with an error' if errors else ''})")
    return 0

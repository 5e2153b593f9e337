"""Reading the results store of ``korvane serve`` into pandas DataFrames.

The store is the one ``korvane serve --db URL`` writes: a SQLite file (a
path or ``sqlite:PATH``), or a PostgreSQL database (``postgresql://...``,
read through Debian's ``python3-psycopg2``). Reading never writes to it.

Example::

    import korvane.store
    df = korvane.store.read("sqlite:site.db", asset="T1", since="2026-12-25T00:00:00Z")
    df.plot(x="time", y="result")
"""

from __future__ import annotations

import datetime as _dt
import sqlite3
from typing import Optional, Union

from ._files import _COUNT_COLUMNS, PHASE_COLUMNS

TimeLike = Union[str, _dt.datetime, None]



def _ms(value: TimeLike, name: str) -> Optional[int]:
    """Milliseconds since the epoch of an ISO 8601 text or a datetime (naive: UTC)."""
    if value is None:
        return None
    if isinstance(value, str):
        text = value.strip()
        if text.endswith(("Z", "z")):
            text = text[:-1] + "+00:00"
        try:
            value = _dt.datetime.fromisoformat(text)
        except ValueError:
            raise ValueError(f"{name} is not an ISO 8601 time such as 2026-12-25T12:00:00Z: {value!r}") from None
    if not isinstance(value, _dt.datetime):
        raise TypeError(f"{name} must be an ISO 8601 text or a datetime, not {type(value).__name__}")
    if value.tzinfo is None:
        value = value.replace(tzinfo=_dt.timezone.utc)
    return int(value.timestamp() * 1000)


def _column(phase: int, name: str) -> str:
    return f"p{phase}_" + {"N_C": "n_c", "N_F": "n_f", "N_p": "n_p", "N_n": "n_n", "N_pp": "n_pp",
                           "N_pn": "n_pn", "N_np": "n_np", "N_nn": "n_nn", "AvgAbsSize": "avg_abs_size"}[name]


def _connect(url: str):
    """A connection and its placeholder for the store at url."""
    if not isinstance(url, str) or not url:
        raise ValueError("the store URL must be a non-empty text")
    if url.startswith(("postgresql://", "postgres://")):
        try:
            import psycopg2
        except ImportError:
            raise ImportError("reading a PostgreSQL store needs psycopg2 (Debian: python3-psycopg2)") from None
        return psycopg2.connect(url), "%s"
    path = url[len("sqlite:"):] if url.startswith("sqlite:") else url
    if not path:
        raise ValueError("sqlite: needs a path")
    try:
        # Read-only: a missing file is an error, not a new empty store.
        return sqlite3.connect(f"file:{path}?mode=ro", uri=True), "?"
    except sqlite3.OperationalError as e:
        raise FileNotFoundError(f"{path}: cannot open the store: {e}") from None


def read(url: str, asset: Optional[str] = None, since: TimeLike = None, until: TimeLike = None,
         peaks: bool = False):
    """The stored measurements as a DataFrame, oldest first; with ``peaks``
    also their peak tables.

    Parameters
    ----------
    url : str
        The store, as ``korvane serve --db`` takes it.
    asset : str, optional
        Only this asset's measurements.
    since, until : str or datetime, optional
        Only measurements at or after ``since`` and before ``until`` (ISO 8601
        text or datetime; without a zone, UTC).
    peaks : bool
        Also return the peaks of the selected measurements.

    Returns
    -------
    pandas.DataFrame, or a tuple of two with ``peaks``
        Columns ``id``, ``asset``, ``time`` (datetime64, UTC), ``name``,
        ``sha256``, ``result`` (float32, NaN for a failed one), ``error``
        (None unless it failed), ``P1_N_C`` ... ``P3_AvgAbsSize`` (the columns of
        :func:`korvane.classify_files`; <NA> when failed), ``ingested``,
        ``cycles`` (power cycles the measurement spans) and ``P1_phi``,
        ``P1_amplitude`` ... ``P3_amplitude`` (each phase's offset in degrees
        and the amplitude of its fundamental in steps; NaN when failed or
        stored before the store kept them). With ``peaks``, the second frame
        has ``measurement`` (the id), ``phase`` (1..3), ``position``
        (sample index), ``angle`` (degrees) and ``size`` (signed steps), by
        measurement, phase and position.

    Raises
    ------
    ValueError
        For a bad URL or time. FileNotFoundError for a SQLite file that does
        not exist; ImportError for PostgreSQL without psycopg2.
    """
    import numpy as np
    import pandas as pd

    lo, hi = _ms(since, "since"), _ms(until, "until")
    conn, mark = _connect(url)
    try:
        features = [(_column(p, c), f"P{p}_{c}") for p in (1, 2, 3) for c in PHASE_COLUMNS]
        sql = ("SELECT m.id, a.name, m.time_ms, m.name, m.sha256, m.result, m.error, "
               + ", ".join("m." + c for c, _ in features)
               + ", m.ingested_ms FROM measurements m JOIN assets a ON a.id = m.asset_id WHERE 1 = 1")
        params = []
        if asset is not None:
            sql += f" AND a.name = {mark}"
            params.append(asset)
        if lo is not None:
            sql += f" AND m.time_ms >= {mark}"
            params.append(lo)
        if hi is not None:
            sql += f" AND m.time_ms < {mark}"
            params.append(hi)
        sql += " ORDER BY m.time_ms, m.id"
        cur = conn.cursor()
        cur.execute("SELECT COALESCE(MAX(version), 0) FROM schema_version")
        resolved = cur.fetchone()[0] >= 3
        offsets = [f"p{p}_{k}" for p in (1, 2, 3) for k in ("phi", "amplitude")]
        if resolved:
            sql = sql.replace(", m.ingested_ms FROM", ", m.ingested_ms, m.cycles, "
                              + ", ".join("m." + c for c in offsets) + " FROM")
        cur.execute(sql, params)
        rows = cur.fetchall()
        peak_rows = []
        if peaks and resolved:
            cur.execute("SELECT k.measurement_id, k.phase, k.position, k.angle, k.size FROM peaks k "
                        "WHERE k.measurement_id IN (SELECT m.id" + sql[sql.index(" FROM measurements m"):]
                        .replace(" ORDER BY m.time_ms, m.id", "") + ") ORDER BY k.measurement_id, k.phase, k.position",
                        params)
            peak_rows = cur.fetchall()
    finally:
        conn.close()
    offset_names = [f"P{p}_{k}" for p in (1, 2, 3) for k in ("phi", "amplitude")]
    columns = ["id", "asset", "time", "name", "sha256", "result", "error", *(n for _, n in features), "ingested"]
    if resolved:
        columns += ["cycles", *offset_names]
    df = pd.DataFrame.from_records(rows, columns=columns)
    if not resolved:
        df["cycles"] = 1
        for c in offset_names:
            df[c] = np.nan
    df["cycles"] = df["cycles"].astype(np.int64)
    for c in offset_names:
        df[c] = df[c].astype(np.float64)
    df["id"] = df["id"].astype(np.int64)
    for c in ("asset", "name", "sha256", "error"):
        df[c] = df[c].astype(object)
    df["error"] = df["error"].where(df["error"].notna(), None)
    df["result"] = df["result"].astype(np.float32)
    failed = df["error"].notna()
    for p in (1, 2, 3):
        for c in PHASE_COLUMNS:
            name = f"P{p}_{c}"
            if c in _COUNT_COLUMNS:
                df[name] = df[name].astype("Int64").mask(failed)
            else:
                df[name] = df[name].astype(np.float32).mask(failed)
    for c in ("time", "ingested"):
        df[c] = pd.to_datetime(df[c].astype(np.int64), unit="ms", utc=True)
    if not peaks:
        return df
    table = pd.DataFrame.from_records(peak_rows, columns=["measurement", "phase", "position", "angle", "size"])
    for c, t in (("measurement", np.int64), ("phase", np.int8), ("position", np.int32), ("angle", np.float64),
                 ("size", np.int16)):
        table[c] = table[c].astype(t)
    return df, table

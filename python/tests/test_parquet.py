"""Parquet files of signal columns: classify_files, load and their metadata."""

import os

import numpy as np
import pandas as pd
import pytest

import korvane


def test_triples_of_columns_give_the_rows_of_the_npy_files(parquet_set):
    parquet, _, npys = parquet_set
    pq = korvane.classify_files([parquet], jobs=3, progress=False, positions=True)
    npy = korvane.classify_files(npys, jobs=3, progress=False, positions=True)
    assert list(pq["measurement"]) == [f"{parquet}:{k}" for k in range(3)]
    assert "label" not in pq.columns
    positions = [f"P{p}_positions" for p in (1, 2, 3)]
    pd.testing.assert_frame_equal(pq.drop(columns=["measurement", *positions]),
                                  npy.drop(columns=["measurement", *positions]))
    for c in positions:
        for a, b in zip(pq[c], npy[c]):
            np.testing.assert_array_equal(a, b)


def test_metadata_names_measurements_and_adds_labels(parquet_set):
    parquet, meta, npys = parquet_set
    df = korvane.classify_files(parquet, progress=False, metadata=meta)
    assert list(df["measurement"]) == [f"{parquet}:7", f"{parquet}:3", f"{parquet}:9"]
    assert list(df.columns[-5:]) == ["label", "P1_target", "P2_target", "P3_target", "error"]
    assert list(df["label"]) == [1, 0, 0]
    assert list(df["P2_target"]) == [1, 0, 0]
    assert str(df["label"].dtype) == "Int64"
    npy = korvane.classify_files(npys, progress=False)
    assert list(df["result"]) == list(npy["result"])

    items = korvane.expand_inputs(parquet, metadata=meta)
    assert items[0].labels == (1, 0, 1, 0)
    assert items[0].metadata == os.fsdecode(meta)


def test_load_selects_a_measurement(parquet_set, variants):
    parquet, meta, _ = parquet_set
    np.testing.assert_array_equal(korvane.load(parquet, measurement=1), variants["shifted"])
    np.testing.assert_array_equal(korvane.load(parquet, measurement="9", metadata=meta), variants["silenced"])
    assert korvane.load(parquet, measurement=0).dtype == np.int8
    with pytest.raises(ValueError, match="holds 3 measurements: give measurement="):
        korvane.load(parquet)
    with pytest.raises(IndexError):
        korvane.load(parquet, measurement=3)
    with pytest.raises(KeyError):
        korvane.load(parquet, measurement="8", metadata=meta)


def test_format_and_metadata_together(tmp_path, parquet_set, variants):
    # A Parquet file under another name, read as one by format= with its metadata.
    parquet, meta, _ = parquet_set
    other = tmp_path / "signals.bin"
    other.write_bytes(parquet.read_bytes())
    named = korvane.classify_files(other, progress=False, format="parquet", metadata=meta)
    usual = korvane.classify_files(parquet, progress=False, metadata=meta)
    assert list(named["measurement"]) == [f"{other}:{k}" for k in ("7", "3", "9")]
    pd.testing.assert_frame_equal(named.drop(columns=["measurement"]), usual.drop(columns=["measurement"]))
    assert korvane.expand_inputs(other, format="parquet", metadata=meta)[0].metadata == os.fsdecode(meta)
    np.testing.assert_array_equal(korvane.load(other, format="parquet", measurement="9", metadata=meta),
                                  variants["silenced"])


def test_malformed_parquet_and_metadata_raise(tmp_path, parquet_set):
    parquet, _, _ = parquet_set
    bad = tmp_path / "bad.parquet"
    bad.write_bytes(parquet.read_bytes()[:-3])
    with pytest.raises(korvane.FormatError, match="not a Parquet file"):
        korvane.classify_files(bad, progress=False)
    meta = tmp_path / "meta.csv"
    meta.write_text("signal_id,phase\n")
    with pytest.raises(korvane.FormatError, match="the header needs the columns"):
        korvane.classify_files(parquet, progress=False, metadata=meta)


def test_evaluate_hand_computed_table():
    # Measurements 1..4 with results 0.8, 0.3, an error and 0.6; 9 has no
    # label. Per signal at 0.8: tp 1, fp 2, tn 5, fn 4.
    results = pd.DataFrame({
        "measurement": ["t.parquet:1", "t.parquet:2", "t.parquet:3", "t.parquet:4", "t.parquet:9"],
        "result": [0.8, 0.3, np.nan, 0.6, 0.5],
        "error": [None, None, "t.parquet: column 30, row 2 is null", None, None],
    })
    targets = {1: (0, 1, 0), 2: (0, 0, 0), 3: (1, 1, 1), 4: (0, 0, 1), 5: (0, 0, 0)}
    labels = pd.DataFrame(
        [(10 * m + p, m, p, t[p]) for m, t in targets.items() for p in range(3)],
        columns=["signal_id", "id_measurement", "phase", "target"])
    e = korvane.evaluate(results, labels)
    assert e.threshold == 0.8 and not e.threshold_given
    assert e.matrices.loc["signals", ["tp", "fp", "tn", "fn"]].tolist() == [1, 2, 5, 4]
    assert e.matrices.loc["measurements", ["tp", "fp", "tn", "fn"]].tolist() == [1, 0, 1, 2]
    assert e.matrices.loc["measurements", "mcc"] == pytest.approx(1 / 3)
    assert e.sweep["threshold"].tolist() == [0.3, 0.6, 0.8]
    assert e.sweep["mcc"].tolist() == pytest.approx([-21 / np.sqrt(945), -6 / np.sqrt(1260), -3 / np.sqrt(945)])
    assert e.sweep["best"].tolist() == [False, False, True]
    assert (e.results, e.matched, e.failed, e.unlabeled, e.labels_without_result) == (5, 4, 1, 1, 1)

    by_name = korvane.evaluate(results, pd.DataFrame({"measurement": ["t.parquet:1", "2"], "label": [1, 0]}), 0.5)
    assert by_name.threshold_given and list(by_name.matrices.index) == ["measurements"]
    assert by_name.matrices.loc["measurements", ["tp", "tn"]].tolist() == [1, 1]
    with pytest.raises(ValueError, match="target must be 0 or 1"):
        korvane.evaluate(results, labels.assign(target=2))
    with pytest.raises(ValueError, match="labels need the columns"):
        korvane.evaluate(results, pd.DataFrame({"x": [1]}))


def test_evaluate_equals_the_tool(parquet_set, run_tool, tmp_path):
    import json

    parquet, meta, _ = parquet_set
    out = tmp_path / "r.csv"
    assert run_tool("batch", "--metadata", meta, "-o", out, parquet)[1] == 0
    tool, status = run_tool("evaluate", "--json", "--labels", meta, out)
    assert status == 0
    doc = json.loads(tool)
    df = korvane.classify_files(parquet, progress=False, metadata=meta)
    e = korvane.evaluate(df, pd.read_csv(meta))
    assert e.threshold == doc["threshold"]
    assert e.matrices.loc["signals"].to_dict() == pytest.approx(doc["signals"])
    assert e.sweep.to_dict("records") == doc["sweep"]

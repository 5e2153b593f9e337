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

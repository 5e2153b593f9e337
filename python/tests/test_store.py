"""korvane.store.read against a store written by `korvane ingest`."""

import numpy as np
import pandas as pd
import pytest

import korvane
import korvane.store


@pytest.fixture(scope="module")
def store(tmp_path_factory, run_tool, demo):
    d = tmp_path_factory.mktemp("store")
    np.save(d / "2026-12-25T10-00-00Z.npy", demo)
    np.save(d / "2026-12-25T11-00-00Z.npy", demo[:, :400000])
    (d / "2026-12-25T12-00-00Z.npy").write_bytes(b"not a measurement")
    url = f"sqlite:{d / 'site.db'}"
    _, status = run_tool("ingest", "--db", url, "--asset", "T1", d)
    assert status == 1  # one failed
    _, status = run_tool("ingest", "--db", url, "--asset", "T2", d / "2026-12-25T10-00-00Z.npy")
    assert status == 0
    return url


def test_reads_rows_with_the_columns_of_classify_files(store, demo):
    df = korvane.store.read(store, asset="T1")
    assert list(df["time"]) == [pd.Timestamp(f"2026-12-25T{h}:00:00Z") for h in (10, 11, 12)]
    want = korvane.classify(demo)
    first = df.iloc[0]
    assert first["result"] == np.float32(want.result)
    assert first["P1_N_C"] == want.phases[0].n_c
    assert first["error"] is None
    failed = df.iloc[2]
    assert np.isnan(failed["result"]) and failed["error"]
    assert pd.isna(failed["P2_N_C"])
    assert df["result"].dtype == np.float32 and str(df["P1_N_C"].dtype) == "Int64"


def test_reads_the_peaks_and_phase_offsets(store, demo):
    df, peaks = korvane.store.read(store, asset="T1", peaks=True)
    first = df.iloc[0]
    assert first["cycles"] == 1
    assert 0 <= first["P1_phi"] < 360 and first["P1_amplitude"] > 0
    assert np.isnan(df.iloc[2]["P1_phi"])  # the failed one
    mine = peaks[peaks["measurement"] == first["id"]]
    assert list(mine.columns) == ["measurement", "phase", "position", "angle", "size"]
    want = korvane.classify(demo, positions=True)
    for p in (1, 2, 3):
        # The peak table is the classification's: its positions, N_C of them.
        positions = mine[mine["phase"] == p]["position"].to_numpy()
        assert np.array_equal(positions, want.positions[p - 1])
        assert len(positions) == first[f"P{p}_N_C"]
    assert ((mine["angle"] >= 0) & (mine["angle"] < 360)).all()
    assert set(peaks["measurement"]) <= set(df["id"])
    _, none = korvane.store.read(store, asset="nobody", peaks=True)
    assert none.empty


@pytest.mark.parametrize("kwargs, count", [
    ({}, 4),
    ({"asset": "T2"}, 1),
    ({"asset": "T1", "since": "2026-12-25T11:00:00Z"}, 2),
    ({"until": "2026-12-25T11:00:00+00:00"}, 2),
    ({"asset": "nobody"}, 0),
])
def test_selects_by_asset_and_time(store, kwargs, count):
    assert len(korvane.store.read(store, **kwargs)) == count


def test_refuses_bad_arguments(store, tmp_path):
    with pytest.raises(ValueError, match="ISO 8601"):
        korvane.store.read(store, since="yesterday")
    with pytest.raises(FileNotFoundError):
        korvane.store.read(f"sqlite:{tmp_path / 'missing.db'}")
    assert not (tmp_path / "missing.db").exists()

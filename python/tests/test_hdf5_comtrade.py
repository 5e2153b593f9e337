"""classify_files, local and on Dask, on HDF5 archives (written by h5py) and
COMTRADE records (written here from the format's description): the rows of
the same samples as .npy files."""

import numpy as np
import pandas as pd
import pytest

import korvane

h5py = pytest.importorskip("h5py")


def write_comtrade(path, m, rate=40e6):
    """A 2013 BINARY record: NAME.cfg and NAME.dat of the three phases."""
    n = m.shape[1]
    lines = ["Lab,Recorder,2013", "3,3A,0D"]
    lines += [f"{i},U{i},{ph},,V,1,0,0,-128,127,1,1,P" for i, ph in enumerate("ABC", 1)]
    lines += ["50", "1", f"{rate:.0f},{n}", "01/01/2024,00:00:00.000000", "01/01/2024,00:00:00.000000",
              "BINARY", "1", "0,0", "F,0"]
    path.with_suffix(".cfg").write_text("\r\n".join(lines) + "\r\n")
    records = np.zeros(n, dtype=[("n", "<u4"), ("t", "<u4"), ("a", "<i2", (3,))])
    records["n"] = np.arange(1, n + 1)
    records["t"] = np.arange(n)
    records["a"] = m.T
    records.tofile(path.with_suffix(".dat"))


@pytest.fixture(scope="module")
def inputs(tmp_path_factory, variants):
    """The variants of one length as .npy files, one HDF5 archive and COMTRADE records."""
    d = tmp_path_factory.mktemp("formats")
    same = [variants[k] for k in ("demo", "shifted", "silenced")]
    npy = []
    cfg = []
    for i, m in enumerate(same):
        np.save(d / f"m{i}.npy", m)
        npy.append(d / f"m{i}.npy")
        write_comtrade(d / f"m{i}", m)
        cfg.append(d / f"m{i}.cfg")
    with h5py.File(d / "a.h5", "w") as f:
        f.create_dataset("runs/m", data=np.stack(same), chunks=(1, 3, 100000), compression="gzip")
    return {"npy": npy, "h5": [d / "a.h5"], "cfg": cfg, "dir": d}


def without_names(frame):
    return frame.drop(columns=["measurement"]).reset_index(drop=True)


def test_rows_equal_the_npy_rows(inputs):
    npy = korvane.classify_files(inputs["npy"], progress=False)
    h5 = korvane.classify_files(inputs["h5"], progress=False)
    cfg = korvane.classify_files(inputs["cfg"], progress=False)
    assert list(h5["measurement"]) == [f"{inputs['h5'][0]}:/runs/m[{i}]" for i in range(3)]
    assert list(cfg["measurement"]) == [str(p) for p in inputs["cfg"]]
    pd.testing.assert_frame_equal(without_names(h5), without_names(npy))
    pd.testing.assert_frame_equal(without_names(cfg), without_names(npy))
    assert len(set(npy["result"])) > 1
    # One measurement of the archive by its selector.
    one = korvane.classify_files([f"{inputs['h5'][0]}:/runs/m[1]"], progress=False)
    pd.testing.assert_frame_equal(without_names(one), without_names(npy.iloc[[1]]))


def test_load_reads_one_measurement(inputs, variants):
    h5 = inputs["h5"][0]
    np.testing.assert_array_equal(korvane.load(f"{h5}:/runs/m[2]"), variants["silenced"])
    np.testing.assert_array_equal(korvane.load(inputs["cfg"][1]), variants["shifted"])
    with pytest.raises(ValueError, match=r"holds 3 measurements; name one, as .*a.h5:/runs/m\[0\]"):
        korvane.load(h5)
    with pytest.raises(korvane.FormatError, match="dataset /none: no such dataset"):
        korvane.load(f"{h5}:/none")
    # measurement= picks one of a file of several, by position or by selector.
    np.testing.assert_array_equal(korvane.load(h5, measurement=1), variants["shifted"])
    np.testing.assert_array_equal(korvane.load(h5, measurement="/runs/m[2]"), variants["silenced"])
    with pytest.raises(IndexError):
        korvane.load(h5, measurement=3)
    with pytest.raises(KeyError):
        korvane.load(h5, measurement="/runs/m[7]")
    with pytest.raises(ValueError, match="measurement= selects"):
        korvane.load(inputs["cfg"][1], measurement=0)


def test_format_overrides_the_extension(inputs, variants):
    d = inputs["dir"]
    (d / "archive.bin").write_bytes(inputs["h5"][0].read_bytes())
    (d / "record.txt").write_bytes(inputs["cfg"][1].read_bytes())
    (d / "record.dat").write_bytes(inputs["cfg"][1].with_suffix(".dat").read_bytes())
    assert "hdf5" in korvane.FORMATS and "comtrade" in korvane.FORMATS
    np.testing.assert_array_equal(korvane.load(f"{d / 'archive.bin'}:/runs/m[2]", format="hdf5"),
                                  variants["silenced"])
    np.testing.assert_array_equal(korvane.load(d / "record.txt", format="comtrade"), variants["shifted"])
    npy = korvane.classify_files(inputs["npy"], progress=False)
    h5 = korvane.classify_files(d / "archive.bin", progress=False, format="hdf5")
    assert list(h5["measurement"]) == [f"{d / 'archive.bin'}:/runs/m[{i}]" for i in range(3)]
    pd.testing.assert_frame_equal(without_names(h5), without_names(npy))
    cfg = korvane.classify_files(d / "record.txt", progress=False, format="comtrade")
    pd.testing.assert_frame_equal(without_names(cfg), without_names(npy.iloc[[1]]))
    # Not of the format: the file's error; no such format: ValueError.
    with pytest.raises(korvane.FormatError, match="record.txt: "):
        korvane.load(d / "record.txt", format="hdf5")
    with pytest.raises(ValueError, match="hdf5"):
        korvane.classify_files(d / "archive.bin", progress=False, format="h5")


def test_channels_choose_the_phases_of_a_record(inputs, variants, tmp_path):
    # A record of six analog channels, the phases in 4..6 behind three others.
    m = variants["shifted"]
    n = m.shape[1]
    lines = ["Lab,Recorder,2013", "6,6A,0D"]
    lines += [f"{i},U{i},,,V,1,0,0,-128,127,1,1,P" for i in range(1, 7)]
    lines += ["50", "1", f"40000000,{n}", "01/01/2024,00:00:00.000000", "01/01/2024,00:00:00.000000",
              "BINARY", "1", "0,0", "F,0"]
    (tmp_path / "six.cfg").write_text("\r\n".join(lines) + "\r\n")
    records = np.zeros(n, dtype=[("n", "<u4"), ("t", "<u4"), ("a", "<i2", (6,))])
    records["n"] = np.arange(1, n + 1)
    records["a"][:, 3:] = m.T
    records.tofile(tmp_path / "six.dat")
    np.testing.assert_array_equal(korvane.load(tmp_path / "six.cfg", channels=(4, 5, 6)), m)
    assert not korvane.load(tmp_path / "six.cfg").any()  # the first three, all zero
    rows = korvane.classify_files(tmp_path / "six.cfg", progress=False, channels=[4, 5, 6])
    npy = korvane.classify_files(inputs["npy"][1], progress=False)
    pd.testing.assert_frame_equal(without_names(rows), without_names(npy))
    for bad, error in (((1, 2), ValueError), ((0, 1, 2), ValueError), ("456", TypeError), ((4.0, 5, 6), TypeError)):
        with pytest.raises(error):
            korvane.load(tmp_path / "six.cfg", channels=bad)


def test_bad_records_fail_their_own_row(inputs):
    d = inputs["dir"]
    (d / "bad.cfg").write_text("Lab,Recorder,2005\r\n")
    rows = korvane.classify_files([inputs["cfg"][0], d / "bad.cfg"], progress=False)
    assert rows["error"].iloc[0] is None
    assert rows["error"].iloc[1] == f"{d / 'bad.cfg'}: line 1: revision year '2005' is not 1991, 1999 or 2013"


@pytest.mark.dask
@pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")
def test_dask_rows_equal_the_local_rows(inputs):
    from distributed import Client, LocalCluster

    cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                           dashboard_address="127.0.0.1:0", worker_dashboard_address="127.0.0.1:0",
                           scheduler_kwargs={"dashboard": False})
    try:
        with Client(cluster, timeout=30) as client:
            files = inputs["h5"] + inputs["cfg"]
            local = korvane.classify_files(files, progress=False)
            remote = korvane.dask.classify_files(files, client, chunk_size=2, progress=False)
            pd.testing.assert_frame_equal(local, remote)
            # Chosen channels travel to the workers (here the records' own three).
            chosen = korvane.dask.classify_files(inputs["cfg"], client, channels=(1, 2, 3), progress=False)
            pd.testing.assert_frame_equal(chosen, local.iloc[3:].reset_index(drop=True))
    finally:
        cluster.close(timeout=30)


def test_report_reads_each_measurement_of_an_archive(inputs, tmp_path):
    from korvane.report import write_report

    rows = write_report(inputs["h5"], tmp_path / "report", jobs=1, progress=False)
    npy = korvane.classify_files(inputs["npy"], progress=False)
    assert [r.error for r in rows] == [None] * 3
    assert [r.result for r in rows] == pytest.approx(list(npy["result"]))
    # Each row's counts are its own measurement's, not the archive's first.
    counts = [[r.phases[p]["n_c"] for p in range(3)] for r in rows]
    assert counts == [[npy[f"P{p + 1}_N_C"][k] for p in range(3)] for k in range(3)]

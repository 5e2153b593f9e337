"""expand_inputs and classify_files: rows as `korvane batch` gives them."""

import os

import numpy as np
import pandas as pd
import pytest

import korvane


def expected_row(tool_json, name, *files):
    doc = tool_json(*files)
    row = {"measurement": name, "result": np.float32(doc["result"])}
    for p, phase in enumerate(doc["phases"], 1):
        for c in ("N_C", "N_F", "N_p", "N_n", "N_pp", "N_pn", "N_np", "N_nn"):
            row[f"P{p}_{c}"] = phase[c]
        row[f"P{p}_AvgAbsSize"] = np.float32(phase["AvgAbsSize"])
    row["error"] = None
    return row


def rows(df):
    return [{k: (None if v is pd.NA else v) for k, v in r.items()} for r in df.to_dict("records")]


def test_rows_equal_classify_json_per_file_in_input_order(variant_files, tool_json):
    given = [str(p) for p in reversed(variant_files)]
    df = korvane.classify_files(given, jobs=4, progress=False)
    assert list(df["measurement"]) == given
    assert rows(df) == [expected_row(tool_json, p, p) for p in given]
    assert df["result"].dtype == np.float32 and df["P1_N_C"].dtype == "Int64"


def test_threads_and_serial_give_the_same_frame(variant_files):
    serial = korvane.classify_files(variant_files * 3, jobs=1, progress=False, positions=True)
    threads = korvane.classify_files(variant_files * 3, jobs=8, progress=False, positions=True)
    pd.testing.assert_frame_equal(serial.drop(columns=[f"P{p}_positions" for p in (1, 2, 3)]),
                                  threads.drop(columns=[f"P{p}_positions" for p in (1, 2, 3)]))
    for p in (1, 2, 3):
        for a, b in zip(serial[f"P{p}_positions"], threads[f"P{p}_positions"]):
            assert a.dtype == np.int32 and np.array_equal(a, b)
    assert len(serial[f"P1_positions"][0]) == serial["P1_N_C"][0] == 54


def test_failing_measurements_get_their_error_and_the_rest_goes_on(tmp_path, variant_files, tool):
    import subprocess

    bad = tmp_path / "bad.npy"
    np.save(bad, np.zeros(10, np.int8))  # 1-D: not a measurement
    missing = tmp_path / "missing.npy"
    inputs = [variant_files[0], bad, missing, variant_files[1]]
    df = korvane.classify_files(inputs, progress=False)
    assert df["error"].isna().tolist() == [True, False, False, True]
    for path, error in zip((bad, missing), df["error"][1:3]):
        p = subprocess.run([tool, "classify", str(path)], capture_output=True)
        assert p.stderr.decode() == f"korvane: error: {error}\n"
    failed = df.iloc[1]
    assert np.isnan(failed["result"]) and failed["P1_N_C"] is pd.NA
    assert df["result"][3] == korvane.classify(korvane.load(variant_files[1])).result


def test_progress_goes_to_stderr_only_when_asked(variant_files, capfd):
    korvane.classify_files(variant_files, progress=False)
    assert capfd.readouterr() == ("", "")
    korvane.classify_files(variant_files, progress=True)
    out, err = capfd.readouterr()
    assert out == "" and f"{len(variant_files)}/{len(variant_files)}" in err


def test_directories_manifests_and_files(tmp_path, demo_dir, variant_files, tool_json):
    d = tmp_path / "dir"
    (d / "sub").mkdir(parents=True)
    for name in ("b.npy", "a.NPY", "sub/c.npy"):
        (d / name).write_bytes(variant_files[0].read_bytes())
    (d / "notes.txt").write_text("x")
    (d / "z.npy").mkdir()
    (d / "link").symlink_to(d / "sub")

    manifest = tmp_path / "m" / "list.csv"
    manifest.parent.mkdir()
    rel = os.path.relpath(demo_dir, manifest.parent)
    manifest.write_text("\ufeffmeasurement,phase1,phase2,phase3\n"
                        f"demo,{rel}/phase1.npy,{rel}/phase2.npy,{rel}/phase3.npy\n"
                        "\n"
                        f'"mixed",{rel}/phase1.npy,{rel}/phase1.npy,"{rel}/measurement.npy"\n')

    items = korvane.expand_inputs([d, manifest, variant_files[1]])
    assert [i.name for i in items] == [f"{d}/a.NPY", f"{d}/b.npy", "demo", "mixed", str(variant_files[1])]
    assert items[2].sources == tuple(f"{manifest.parent}/{rel}/phase{p}.npy" for p in (1, 2, 3))
    assert [i.name for i in korvane.expand_inputs(d, recursive=True)] == [
        f"{d}/a.NPY", f"{d}/b.npy", f"{d}/sub/c.npy"]

    df = korvane.classify_files([manifest], progress=False)
    demo = expected_row(tool_json, "demo", *(demo_dir / f"phase{p}.npy" for p in (1, 2, 3)))
    assert rows(df)[0] == demo
    # A (3, N) file as a phase file: not a one-dimensional signal.
    assert "not one-dimensional" in df["error"][1]


@pytest.mark.parametrize("text, words", [
    ("name,a,b,c\nx,1,2,3\n", ["line 1", "header"]),
    ("\nmeasurement,phase1,phase2,phase3\n\nx,1,2\n", ["line 4", "3 fields, not 4"]),
    ("measurement,phase1,phase2,phase3\nx,1,,3\n", ["line 2", "no file for phase2"]),
    ("measurement,phase1,phase2,phase3\n,1,2,3\n", ["line 2", "no measurement name"]),
    ("", ["line 1", "header"]),
])
def test_bad_manifests_fail_the_whole_call(tmp_path, text, words):
    m = tmp_path / "m.csv"
    m.write_text(text)
    with pytest.raises(korvane.FormatError) as e:
        korvane.expand_inputs(m)
    assert str(e.value).startswith(f"{m}: ") and all(w in str(e.value) for w in words)
    with pytest.raises(FileNotFoundError):
        korvane.classify_files(tmp_path / "none.csv", progress=False)
    (tmp_path / "x.bin").write_bytes(b"\x01")
    with pytest.raises(ValueError, match="each input must be"):
        korvane.expand_inputs([tmp_path / "x.bin"])
    with pytest.raises(FileNotFoundError):
        korvane.expand_inputs([tmp_path / "nope"])


def test_format_overrides_the_extensions_of_manifest_phase_files(tmp_path, demo):
    for p in range(3):
        (tmp_path / f"p{p}.csv").write_bytes(demo[p].tobytes())  # raw bytes, misnamed
    m = tmp_path / "m.csv"
    m.write_text("measurement,phase1,phase2,phase3\nx,p0.csv,p1.csv,p2.csv\n")
    assert "line 1" in korvane.classify_files(m, progress=False)["error"][0]
    df = korvane.classify_files(m, progress=False, format="raw")
    assert df["result"][0] == np.float32(korvane.classify(demo).result)
    with pytest.raises(ValueError, match="format"):
        korvane.classify_files(m, progress=False, format="xml")


@pytest.fixture(scope="module")
def batch_tool(tool):
    import re
    import subprocess

    help_text = subprocess.run([tool, "--help"], capture_output=True, text=True).stdout
    if not re.search(r"^\s+batch\s", help_text, re.MULTILINE):
        pytest.skip("this korvane has no batch command")
    return tool


def test_frame_equals_korvane_batch_csv_and_jsonl(tmp_path, batch_tool, variant_files, demo_dir):
    import json
    import subprocess

    bad = tmp_path / "bad.npy"
    bad.write_bytes(b"junk")
    for n in (10, 20):
        np.save(tmp_path / f"short{n}.npy", np.zeros(n, np.int8))
    manifest = tmp_path / "m.csv"
    manifest.write_text("measurement,phase1,phase2,phase3\n"
                        f"demo,{demo_dir}/phase1.npy,{demo_dir}/phase2.npy,{demo_dir}/phase3.npy\n"
                        f"lost,{demo_dir}/phase1.npy,{tmp_path}/none.npy,{demo_dir}/phase3.npy\n"
                        f"uneven,{demo_dir}/phase1.npy,{tmp_path}/short10.npy,{tmp_path}/short20.npy\n")
    inputs = [str(variant_files[0].parent), str(bad), str(manifest)]
    df = korvane.classify_files(inputs, progress=False)

    csv_path = tmp_path / "results.csv"
    subprocess.run([batch_tool, "batch", "-o", csv_path, *inputs], capture_output=True)
    batch = pd.read_csv(csv_path, dtype={"measurement": object, "error": object}, keep_default_na=False,
                        na_values={c: [""] for c in df.columns if c not in ("measurement", "error")})
    batch = batch.astype({c: df[c].dtype for c in df.columns if c not in ("measurement", "error")})
    batch["error"] = batch["error"].map(lambda e: e or None)
    pd.testing.assert_frame_equal(df, batch)

    jsonl = tmp_path / "results.jsonl"
    subprocess.run([batch_tool, "batch", "-o", jsonl, *inputs], capture_output=True)
    lines = [json.loads(line) for line in jsonl.read_text().splitlines()]
    assert [r["measurement"] for r in lines] == list(df["measurement"])
    assert [r.get("error") for r in lines] == list(df["error"])
    for row, line in zip(df.itertuples(index=False), lines):
        if line["result"] is not None:
            assert np.float32(line["result"]) == row.result
            assert [p["N_C"] for p in line["phases"]] == [row.P1_N_C, row.P2_N_C, row.P3_N_C]


class BytesPath:
    """An os.PathLike whose path is bytes."""

    def __init__(self, path: bytes):
        self.path = path

    def __fspath__(self) -> bytes:
        return self.path


def test_names_that_are_not_utf8_keep_their_bytes_whatever_form_the_path_takes(tmp_path, variant_files):
    d = tmp_path / "d"
    d.mkdir()
    bad = os.fsencode(d) + b"/bad\xff.npy"
    with open(bad, "wb") as f:
        f.write(variant_files[0].read_bytes())
    (d / "good.npy").write_bytes(variant_files[1].read_bytes())
    missing = os.fsencode(tmp_path) + b"/gone\xfe.npy"
    want = [korvane.classify(korvane.load(p)).result for p in variant_files[:2]]
    for given in (str(d), os.fsencode(d), d, BytesPath(os.fsencode(d))):
        assert np.array_equal(korvane.load(BytesPath(bad)), korvane.load(os.fsdecode(bad)))
        for jobs in (1, 4):
            df = korvane.classify_files([given, BytesPath(missing)], jobs=jobs, progress=False)
            assert [os.fsencode(n) for n in df["measurement"]] == [bad, os.fsencode(d / "good.npy"), missing]
            assert list(df["result"][:2]) == want and df["error"][:2].isna().all()
            assert os.fsencode(df["error"][2]) == missing + b": cannot open: No such file or directory"

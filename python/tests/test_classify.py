"""korvane.classify and korvane.load against the korvane tool."""

import dataclasses
import json
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import korvane


def phase_json(p: korvane.PhaseFeatures) -> dict:
    return {"phase": p.phase, "N_C": p.n_c, "N_F": p.n_f, "N_p": p.n_p, "N_n": p.n_n,
            "N_pp": p.n_pp, "N_pn": p.n_pn, "N_np": p.n_np, "N_nn": p.n_nn,
            "AvgAbsSize": p.avg_abs_size}


@pytest.mark.parametrize("positions", [False, True])
def test_demo_equals_the_tool(demo_dir, run_tool, tool_json, positions):
    m = korvane.load(demo_dir / "measurement.npy")
    assert m.dtype == np.int8 and m.shape == (3, 800000)
    c = korvane.classify(m, positions=positions)

    expected = tool_json(demo_dir / "measurement.npy", positions=positions)
    assert np.float32(c.result) == np.float32(expected["result"])
    for got, want in zip(c.phases, expected["phases"]):
        assert phase_json(got) == {k: v for k, v in want.items() if k != "positions"}
    for p in range(3):
        assert c.positions[p].dtype == np.int32
        assert c.positions[p].tolist() == expected["phases"][p].get("positions", [])

    flag = ["--positions"] if positions else []
    text, _ = run_tool("classify", *flag, demo_dir / "measurement.npy")
    assert c.text.encode() == text


def test_sequences_fortran_order_and_slices_give_the_same(demo):
    expected = korvane.classify(demo, positions=True)
    assert korvane.classify(list(demo), positions=True) == expected
    assert korvane.classify(tuple(np.asfortranarray(demo)), positions=True) == expected
    assert korvane.classify(np.asfortranarray(demo), positions=True) == expected
    # Every other sample of a twice as long measurement: strided rows.
    doubled = np.repeat(demo, 2, axis=1)
    assert korvane.classify(doubled[:, ::2], positions=True) == expected


def test_short_and_empty_measurements_classify_to_minus_one(tmp_path, run_tool):
    (tmp_path / "empty.bin").write_bytes(b"")
    empty = str(tmp_path / "empty.bin")
    text, _ = run_tool("classify", "--positions", empty, empty, empty)
    for m in (np.zeros((3, 0), np.int8), np.zeros((3, 19999), np.int8)):
        c = korvane.classify(m, positions=True)
        assert c.result == -1.0
        assert [p.size for p in c.positions] == [0, 0, 0]
        assert c.text.encode() == text


def test_echo_writes_the_text_and_nothing_is_printed_otherwise(demo, capfd):
    quiet = korvane.classify(demo)
    assert capfd.readouterr() == ("", "")
    loud = korvane.classify(demo, echo=True)
    assert capfd.readouterr().out == quiet.text == loud.text


def test_fields_and_dict(demo):
    c = korvane.classify(demo, positions=True)
    assert isinstance(c.result, float) and c.result == float(np.float32(0.8666666))
    assert [p.phase for p in c.phases] == [1, 2, 3]
    stat = c.phases[0].signal_stat
    assert (stat.scattering_value, stat.min_peak_size_abs_threshold, stat.high_peak_count) == (65535, 65535, 0)
    d = c.to_dict()
    assert json.loads(json.dumps(d)) == d
    assert d["phases"][0]["n_c"] == len(d["positions"][0]) == 54
    with pytest.raises(dataclasses.FrozenInstanceError):
        c.result = 0.0


@pytest.mark.parametrize("measurement, error, words", [
    (np.zeros((3, 10), np.int16), TypeError, ["int16", "np.asarray(x, dtype=np.int8)"]),
    (np.zeros((3, 10), np.uint8), TypeError, ["uint8"]),
    ([np.zeros(10, np.int8), np.zeros(10, np.float64), np.zeros(10, np.int8)], TypeError, ["phase 2", "float64"]),
    ([[1, 2], [3, 4], [5, 6]], TypeError, ["int64"]),
    ("abc", TypeError, ["str"]),
    (42, TypeError, ["int"]),
    (np.zeros((2, 10), np.int8), ValueError, ["(3, N)", "(2, 10)"]),
    (np.zeros(30, np.int8), ValueError, ["(3, N)", "(30,)"]),
    (np.zeros((3, 2, 5), np.int8), ValueError, ["(3, N)"]),
    ([np.zeros(10, np.int8)] * 2, ValueError, ["three phases", "2"]),
    ([np.zeros(10, np.int8), np.zeros(10, np.int8), np.zeros(11, np.int8)], ValueError, ["phase 3 has 11", "phase 1 has 10"]),
    ([np.zeros(10, np.int8), np.zeros((1, 10), np.int8), np.zeros(10, np.int8)], ValueError, ["phase 2", "one-dimensional"]),
])
def test_bad_measurements_raise_before_anything_is_computed(measurement, error, words, capfd):
    with pytest.raises(error) as e:
        korvane.classify(measurement, echo=True)
    for w in words:
        assert w in str(e.value)
    assert capfd.readouterr() == ("", "")


def test_threads_run_at_once_and_give_the_serial_results(variants, capfd):
    measurements = list(variants.values()) * 4
    serial = [korvane.classify(m, positions=True) for m in measurements]
    with ThreadPoolExecutor(max_workers=8) as pool:
        parallel = list(pool.map(lambda m: korvane.classify(m, positions=True), measurements))
    assert parallel == serial
    assert len({c.result for c in serial}) >= 3
    assert capfd.readouterr() == ("", "")



def test_result_line_follows_the_users_locale_as_in_the_tool(demo_dir, demo, tool, monkeypatch):
    import os
    import subprocess

    locales = os.environ.get("KORVANE_TEST_LOCPATH", "")
    if not os.path.isdir(os.path.join(locales, "de_DE.UTF-8")):
        pytest.skip("no de_DE.UTF-8 test locale in the build tree")
    monkeypatch.setenv("LOCPATH", locales)
    monkeypatch.setenv("LC_ALL", "de_DE.UTF-8")
    text = korvane.classify(demo).text
    assert text.endswith("Result: 0,8666666\n")
    p = subprocess.run([tool, "classify", str(demo_dir / "measurement.npy")], capture_output=True)
    assert text.encode() == p.stdout

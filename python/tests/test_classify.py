"""korvane.classify and korvane.load against the korvane tool."""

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

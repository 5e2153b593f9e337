"""Fixtures shared by the package's tests: the korvane tool and the demo files."""

import json
import os
import subprocess
from pathlib import Path

import pytest


def pytest_configure(config):
    config.addinivalue_line("markers", "dask: runs a local Dask cluster (own ctest entry)")


@pytest.fixture(scope="session")
def tool() -> str:
    """Path of the korvane tool of the same build; the tests that compare with
    it skip in a build without the tool (KORVANE_TOOL unset)."""
    path = os.environ.get("KORVANE_TOOL")
    if not path:
        pytest.skip("no korvane tool in this build (KORVANE_TOOL is unset)")
    if not os.access(path, os.X_OK):
        pytest.fail(f"KORVANE_TOOL names no executable: {path}")
    return path


@pytest.fixture(scope="session")
def run_tool(tool):
    """Runs the tool; returns (stdout bytes, exit status)."""

    def run(*args, env=None):
        p = subprocess.run([tool, *map(str, args)], capture_output=True, env=env, timeout=60)
        return p.stdout, p.returncode

    return run


@pytest.fixture(scope="session")
def demo_dir(tmp_path_factory) -> Path:
    """phase1.npy, phase2.npy, phase3.npy and measurement.npy of the demo."""
    import numpy as np

    from korvane import _korvane

    d = tmp_path_factory.mktemp("demo")
    m = _korvane.demo_measurement(800000)
    for p in range(3):
        np.save(d / f"phase{p + 1}.npy", m[p])
    np.save(d / "measurement.npy", m)
    return d


@pytest.fixture(scope="session")
def tool_json(run_tool):
    """`korvane classify --json [--positions] FILES...` as a dict."""

    def classify(*files, positions=False):
        args = ["classify", "--json", *(["--positions"] if positions else []), *files]
        out, status = run_tool(*args)
        assert status == 0
        return json.loads(out)

    return classify


@pytest.fixture(scope="session")
def demo(demo_dir):
    """The demo measurement, int8 (3, 800000)."""
    import korvane

    return korvane.load(demo_dir / "measurement.npy")


@pytest.fixture(scope="session")
def variants(demo):
    """A few measurements that classify differently: the demo, shifted, with a
    phase silenced, one frame long, too short."""
    import numpy as np

    silenced = demo.copy()
    silenced[2] = silenced[2] // 8
    return {
        "demo": demo,
        "shifted": np.roll(demo, 123457, axis=1),
        "silenced": silenced,
        "one_frame": np.ascontiguousarray(demo[:, 20000:40000]),
        "short": np.ascontiguousarray(demo[:, :19999]),
    }


@pytest.fixture(scope="session")
def variant_files(tmp_path_factory, variants):
    """The variants saved as (3, N) .npy files, sorted as their names."""
    import numpy as np

    d = tmp_path_factory.mktemp("variants")
    paths = []
    for i, (name, m) in enumerate(variants.items()):
        path = d / f"{i}_{name}.npy"
        np.save(path, m)
        paths.append(path)
    return paths

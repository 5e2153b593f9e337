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


def write_parquet(path, columns):
    """A Parquet file of required INT32 (INT_8) columns, PLAIN and
    uncompressed in one row group: ``columns`` maps names to int8 arrays of
    one length."""
    import struct

    import numpy as np

    def varint(v):
        out = bytearray()
        while v >= 0x80:
            out.append(v & 0x7F | 0x80)
            v >>= 7
        out.append(v)
        return bytes(out)

    def zigzag(v):
        return varint((v << 1) ^ (v >> 63))

    class Struct:
        def __init__(self):
            self.b, self.last = bytearray(), 0

        def field(self, fid, ftype):
            delta = fid - self.last
            self.b += bytes([delta << 4 | ftype]) if 0 < delta <= 15 else bytes([ftype]) + zigzag(fid)
            self.last = fid

        def i32(self, fid, v):
            self.field(fid, 5)
            self.b += zigzag(v)

        def i64(self, fid, v):
            self.field(fid, 6)
            self.b += zigzag(v)

        def binary(self, fid, s):
            self.field(fid, 8)
            self.b += varint(len(s)) + s

        def struct(self, fid, inner):
            self.field(fid, 12)
            self.b += inner.done()

        def structs(self, fid, items):
            self.field(fid, 9)
            self.b += (bytes([len(items) << 4 | 12]) if len(items) < 15
                       else bytes([0xFC]) + varint(len(items)))
            for item in items:
                self.b += item.done()

        def done(self):
            return bytes(self.b) + b"\0"

    body = bytearray(b"PAR1")
    chunks, rows = [], None
    for name, samples in columns.items():
        values = np.asarray(samples, dtype=np.int8).astype("<i4").tobytes()
        rows = len(samples)
        header = Struct()
        header.i32(1, 0)
        header.i32(2, len(values))
        header.i32(3, len(values))
        page = Struct()
        page.i32(1, rows)
        page.i32(2, 0)
        page.i32(3, 3)
        page.i32(4, 3)
        header.struct(5, page)
        offset = len(body)
        body += header.done() + values
        meta = Struct()
        meta.i32(1, 1)
        meta.field(2, 9)
        meta.b += bytes([1 << 4 | 5]) + zigzag(0)
        meta.field(3, 9)
        meta.b += bytes([1 << 4 | 8]) + varint(len(name)) + name.encode()
        meta.i32(4, 0)
        meta.i64(5, rows)
        meta.i64(6, len(body) - offset)
        meta.i64(7, len(body) - offset)
        meta.i64(9, offset)
        chunk = Struct()
        chunk.i64(2, offset)
        chunk.struct(3, meta)
        chunks.append(chunk)
    schema = [Struct()]
    schema[0].binary(4, b"schema")
    schema[0].i32(5, len(columns))
    for name in columns:
        element = Struct()
        element.i32(1, 1)
        element.i32(3, 0)
        element.binary(4, name.encode())
        element.i32(6, 15)
        schema.append(element)
    group = Struct()
    group.structs(1, chunks)
    group.i64(2, 0)
    group.i64(3, rows)
    footer = Struct()
    footer.i32(1, 1)
    footer.structs(2, schema)
    footer.i64(3, rows)
    footer.structs(4, [group])
    tail = footer.done()
    with open(path, "wb") as f:
        f.write(bytes(body) + tail + struct.pack("<I", len(tail)) + b"PAR1")


@pytest.fixture(scope="session")
def parquet_set(tmp_path_factory, variants):
    """(train.parquet, metadata.csv, [the three measurements as .npy]): the
    demo, shifted and silenced as columns 100..108, and a metadata CSV that
    names them 7, 3 and 9 in that order, 7 with a faulty phase."""
    import numpy as np

    d = tmp_path_factory.mktemp("parquet")
    names = ["demo", "shifted", "silenced"]
    columns, npys = {}, []
    for k, name in enumerate(names):
        for p in range(3):
            columns[str(100 + 3 * k + p)] = variants[name][p]
        npys.append(d / f"{name}.npy")
        np.save(npys[-1], variants[name])
    write_parquet(d / "train.parquet", columns)
    meta = d / "metadata.csv"
    meta.write_text("signal_id,id_measurement,phase,target\n"
                    "100,7,0,0\n101,7,1,1\n102,7,2,0\n"
                    "103,3,0,0\n104,3,1,0\n105,3,2,0\n"
                    "106,9,0,0\n107,9,1,0\n108,9,2,0\n")
    return d / "train.parquet", meta, npys

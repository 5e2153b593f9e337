"""korvane.dask.classify_files on a local cluster of two worker processes."""

import os
import shutil
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

import korvane

pytestmark = [
    pytest.mark.dask,
    pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning"),
]


@pytest.fixture(scope="module")
def client():
    from distributed import Client, LocalCluster

    # Everything on the loopback and on free ports: no dashboard, and the
    # HTTP servers of scheduler and workers beside their other ports.
    cluster = LocalCluster(n_workers=2, threads_per_worker=2, processes=True,
                           host="127.0.0.1", dashboard_address="127.0.0.1:0",
                           worker_dashboard_address="127.0.0.1:0",
                           scheduler_kwargs={"dashboard": False})
    try:
        with Client(cluster, timeout=30) as c:
            yield c
    finally:
        cluster.close(timeout=30)


def test_rows_equal_the_local_run(client, variant_files, tmp_path):
    bad = tmp_path / "bad.npy"
    bad.write_bytes(b"\x93NUMPY junk")
    inputs = variant_files * 3 + [bad]
    local = korvane.classify_files(inputs, progress=False, positions=True)
    remote = korvane.dask.classify_files(inputs, client, chunk_size=4, progress=False, positions=True)
    positions = [f"P{p}_positions" for p in (1, 2, 3)]
    pd.testing.assert_frame_equal(local.drop(columns=positions), remote.drop(columns=positions))
    for c in positions:
        assert all(a is b is None or np.array_equal(a, b) for a, b in zip(local[c], remote[c]))
    assert remote["error"].notna().sum() == 1
    # The workers are other processes, importing the same package.
    pids = client.run(lambda: __import__("os").getpid())
    assert len(set(pids.values())) == 2
    sockets = [*client.run(listening_sockets).values(), listening_sockets()]
    assert all(host == "127.0.0.1" for hosts in sockets for host in hosts), sockets


def test_relative_names_give_the_local_rows_from_another_working_directory(
        client, variant_files, tmp_path, monkeypatch):
    # The workers keep the working directory they started in; ours is another.
    monkeypatch.chdir(tmp_path)
    os.mkdir("d")
    shutil.copy(variant_files[0], "d/a.npy")
    with open(b"d/bad\xff.npy", "wb") as f:  # a name that is not UTF-8
        f.write(variant_files[1].read_bytes())
    Path("d/junk.npy").write_bytes(b"\x93NUMPY junk")
    np.save("p1.npy", np.zeros(30000, np.int8))
    np.save("p2.npy", np.zeros(20000, np.int8))
    Path("list.csv").write_text("measurement,phase1,phase2,phase3\nuneven,p1.npy,p2.npy,p1.npy\n")
    inputs = ["d", b"list.csv", Path("missing.npy")]
    local = korvane.classify_files(inputs, progress=False)
    remote = korvane.dask.classify_files(inputs, client, chunk_size=2, progress=False)
    pd.testing.assert_frame_equal(local, remote)
    assert remote["measurement"][1] == os.fsdecode(b"d/bad\xff.npy")
    assert list(remote["error"].dropna()) == [
        "d/junk.npy: unsupported .npy version 32.106",
        "p2.npy: 20000 samples, but p1.npy has 30000",
        "missing.npy: cannot open: No such file or directory",
    ]


@pytest.mark.parametrize("chunk_size, error", [
    (2.5, TypeError), ("3", TypeError), (True, TypeError), (0, ValueError), (-4, ValueError),
])
def test_chunk_size_must_be_a_whole_number_of_one_or_more(client, variant_files, chunk_size, error):
    with pytest.raises(error, match="chunk_size must be"):
        korvane.dask.classify_files(variant_files, client, chunk_size=chunk_size, progress=False)


def listening_sockets():
    """Local addresses this process listens on (TCP, IPv4 and IPv6)."""
    import os

    inodes = set()
    for fd in os.listdir("/proc/self/fd"):
        try:
            target = os.readlink(f"/proc/self/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    hosts = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if fields[3] == "0A" and fields[9] in inodes:  # LISTEN
                    addr = fields[1].split(":")[0]
                    if len(addr) == 8:
                        hosts.append(".".join(str(int(addr[i:i + 2], 16)) for i in (6, 4, 2, 0)))
                    else:
                        hosts.append("ipv6:" + addr)
    return hosts


def test_parquet_chunks_equal_the_local_run(client, parquet_set):
    parquet, meta, _ = parquet_set
    local = korvane.classify_files(parquet, progress=False, metadata=meta)
    remote = korvane.dask.classify_files(parquet, client, chunk_size=1, progress=False, metadata=meta)
    pd.testing.assert_frame_equal(local, remote)

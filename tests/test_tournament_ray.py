"""The Ray backend on a real local Ray cluster and on a local Ray instance.
Every Ray process started here is found by its session or its temporary
folder and must be gone at the end."""

from __future__ import annotations

import os
import secrets
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

import tournament_kit as kit

pytestmark = pytest.mark.skipif(bool(os.environ.get("TARVIK_SANITIZED")),
                                reason="Ray cannot run with the sanitizer runtime preloaded")
pytest.importorskip("ray")

RAY = str(Path(sys.executable).with_name("ray"))
ARGS = ["builtin:random", "builtin:random", "--max-turns", "40", "--seed", "11"]


def processes_mentioning(text: str) -> list[int]:
    found = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if text.encode() in (entry / "cmdline").read_bytes():
                    found.append(int(entry.name))
            except OSError:
                pass
    return found


def ray_env(folder: str) -> dict[str, str]:
    # Loopback only, no usage statistics, and the cluster's own token.
    return {**os.environ, "RAY_ENABLE_WINDOWS_OR_OSX_CLUSTER": "0", "RAY_USAGE_STATS_ENABLED": "0",
            "RAY_AUTH_TOKEN_PATH": os.path.join(folder, "token"), "RAY_TMPDIR": folder}


@pytest.fixture
def ray_folder():
    # Short: Ray's socket paths live under it and must fit a Unix socket name.
    folder = tempfile.mkdtemp(prefix="rt", dir="/tmp")
    Path(folder, "token").write_text(secrets.token_hex(32))
    yield folder
    leftover = processes_mentioning(folder)
    for pid in leftover:
        os.kill(pid, signal.SIGKILL)
    shutil.rmtree(folder, ignore_errors=True)
    assert leftover == [], "Ray processes were left behind"


@pytest.fixture
def ray_cluster(ray_folder):
    """A head node on 127.0.0.1 with two CPUs; stopped (by its processes, all
    in the session of `ray start --block`) whatever the test does."""
    env = ray_env(ray_folder)
    head = subprocess.Popen([RAY, "start", "--head", "--port=0", "--node-ip-address=127.0.0.1", "--num-cpus=2",
                             "--include-dashboard=false", "--disable-usage-stats", f"--temp-dir={ray_folder}",
                             "--block"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    try:
        address_file = Path(ray_folder, "ray_current_cluster")
        deadline = time.monotonic() + 120
        while not address_file.exists() or not address_file.read_text().strip():
            assert head.poll() is None and time.monotonic() < deadline, "the Ray head did not start"
            time.sleep(0.2)
        address = address_file.read_text().strip()
        assert address.startswith("127.0.0.1:")
        yield address, env
    finally:
        head.send_signal(signal.SIGTERM)
        try:
            head.wait(timeout=30)
        except subprocess.TimeoutExpired:
            head.kill()
            head.wait()
        kit.wait_until_gone(head.pid, 30)
        kit.kill_session(head.pid)


def test_tournament_on_a_local_ray_cluster_matches_the_serial_run(tmp_path, ray_cluster):
    address, env = ray_cluster
    maps = kit.write_maps(tmp_path / "maps")
    on_ray = kit.tarvik("tournament", *ARGS, "--maps", str(maps), "--journal", str(tmp_path / "ray.jsonl"),
                        "--ray", address, env=env)
    assert on_ray.returncode == 0, on_ray.stderr
    serial = kit.tarvik("tournament", *ARGS, "--maps", str(maps), "--journal", str(tmp_path / "one.jsonl"),
                        "--jobs", "1")
    assert serial.returncode == 0, serial.stderr
    assert sorted(e["match"] for e in kit.lines(tmp_path / "ray.jsonl")) == [0, 1, 2, 3]
    boards = [kit.tarvik("leaderboard", str(tmp_path / name), "--json").stdout for name in ("ray.jsonl", "one.jsonl")]
    assert boards[0] == boards[1]
    assert all((tmp_path / e["record"]).is_file() for e in kit.lines(tmp_path / "ray.jsonl"))


def test_tournament_on_a_local_ray_instance_leaves_nothing_behind(tmp_path, ray_folder):
    maps = kit.write_maps(tmp_path / "maps")
    journal = tmp_path / "t.jsonl"
    run = subprocess.run([sys.executable, "-m", "tarvik", "tournament", *ARGS, "--maps", str(maps),
                          "--journal", str(journal), "--ray"], env=ray_env(ray_folder), capture_output=True,
                         text=True, timeout=300, start_new_session=True)
    assert run.returncode == 0, run.stderr
    assert sorted(e["match"] for e in kit.lines(journal)) == [0, 1, 2, 3]
    deadline = time.monotonic() + 30
    while processes_mentioning(ray_folder) and time.monotonic() < deadline:
        time.sleep(0.2)

"""Liveness and readiness: `/api/v1/health` answers while the process does,
`/api/v1/ready` names what keeps the server from working (the database, a
silent builder or dispatcher loop, a full disk), and a server whose
PostgreSQL went away and came back is ready again without a restart."""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import time
from dataclasses import replace

import httpx
import pytest
from arena_live import free_port
from arena_play_kit import wait_for
from arenakit import arena  # noqa: F401 - the fixture
from postgres_server import PostgresServer

from tarvik.arena.health import Heartbeats


def beating() -> Heartbeats:
    heartbeats = Heartbeats(period_s=0.5)
    for loop in ("builder", "dispatcher"):
        heartbeats.beat(loop)
    return heartbeats


def silent_dispatcher() -> Heartbeats:
    heartbeats = beating()
    heartbeats._last["dispatcher"] = time.monotonic() - 60  # as a loop stuck for a minute leaves it
    return heartbeats


@pytest.mark.parametrize("heartbeats, floor_mb, failing", [
    (beating, 0, []),
    (None, 0, ["builder", "dispatcher"]),  # no play side in this process
    (silent_dispatcher, 0, ["dispatcher"]),
    (beating, 2**40, ["disk"]),  # a floor of a tebibyte of free space
])
def test_ready_names_each_failing_part(arena, heartbeats, floor_mb, failing):  # noqa: F811 - the fixture
    state = arena.app.state
    state.arena.settings = replace(state.arena.settings, ready_free_disk_mb=floor_mb)
    if heartbeats is not None:
        state.heartbeats = heartbeats()
    answer = arena.client.get("/api/v1/ready")
    body = answer.json()
    assert answer.status_code == (503 if failing else 200), body
    assert body.get("failing", []) == failing
    assert body["checks"]["database"] == "ok"
    for part in failing:
        assert f"{part}: " in body["error"]
    assert str(arena.settings.data) not in answer.text  # no server path in a public answer
    assert arena.client.get("/api/v1/health").json() == {"ok": True}


@pytest.fixture
def postgres():
    server = PostgresServer()
    try:
        server.start()
        yield server
    finally:
        server.stop()


def status_of(url: str, path: str) -> tuple[int, dict]:
    try:
        answer = httpx.get(url + path, timeout=5)
    except httpx.HTTPError:
        return 0, {}
    return answer.status_code, answer.json()


def test_a_server_recovers_when_its_postgresql_comes_back(tmp_path, postgres):
    database, port = postgres.create_database(), free_port()
    url = f"http://127.0.0.1:{port}"
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path), "TARVIK_ARENA_DATABASE": database}
    server = subprocess.Popen([sys.executable, "-m", "tarvik", "arena", "serve", "--data", str(tmp_path / "data"),
                               "--port", str(port), "--workers", "1", "--maps", "2p-cave-32",
                               "--ready-free-disk", "0"],
                              env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        wait_for(lambda: status_of(url, "/api/v1/ready")[0] == 200, timeout=120)
        postgres.halt()

        def database_down():
            status, body = status_of(url, "/api/v1/ready")
            return status == 503 and "database" in body["failing"]

        wait_for(database_down, timeout=30)
        assert status_of(url, "/api/v1/health") == (200, {"ok": True})
        assert httpx.post(f"{url}/api/v1/users", json={"username": "alice", "password": "a long password"},
                          timeout=30).status_code == 503
        postgres.resume()
        wait_for(lambda: status_of(url, "/api/v1/ready")[0] == 200, timeout=60)
        assert httpx.post(f"{url}/api/v1/users", json={"username": "alice", "password": "a long password"},
                          timeout=30).status_code == 201
    finally:
        server.send_signal(signal.SIGTERM)
        try:
            _, errors = server.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            server.kill()
            _, errors = server.communicate()
    assert server.returncode == 0, errors
    assert database.rsplit("/", 1)[0] not in errors  # the URL is never printed

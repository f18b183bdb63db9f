"""The logs of a whole scenario on a real server (PostgreSQL whose URL
carries a password, JSON lines at debug level): one line per request with
its latency, every build and match at its start and end with its id, and
not one password, token, session key, form token or secret anywhere."""

from __future__ import annotations

import io
import os
import re
import signal
import subprocess
import sys
import zipfile

import httpx
import orjson
from arena_live import free_port
from arena_play_kit import PACKAGES, wait_for
from postgres_server import postgres_server  # noqa: F401 - the fixture

PASSWORD = "alice-password-6f1c2e"
WRONG = "wrong-password-9d3a7b"
DATABASE_PASSWORD = "database-password-4e8b0c"
SECRET = "signing-secret-" + "5a" * 24
CSRF = re.compile(r'name="csrf" value="([^"]+)"')


def zipped(directory) -> bytes:
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as bundle:
        for path in sorted(directory.rglob("*")):
            if path.is_file():
                bundle.write(path, path.relative_to(directory).as_posix())
    return buffer.getvalue()


def test_a_scenario_logs_every_request_match_and_build_and_no_secret(tmp_path, postgres_server):  # noqa: F811
    database = postgres_server.create_database().replace("arena@", f"arena:{DATABASE_PASSWORD}@")
    port = free_port()
    url = f"http://127.0.0.1:{port}"
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path), "TARVIK_ARENA_DATABASE": database,
           "TARVIK_ARENA_SECRET": SECRET}
    log_path = tmp_path / "server.log"
    with open(log_path, "wb") as log_file:
        server = subprocess.Popen([sys.executable, "-m", "tarvik", "arena", "serve", "--data", str(tmp_path / "d"),
                                   "--port", str(port), "--workers", "1", "--maps", "2p-cave-32", "--max-turns",
                                   "40", "--log-level", "debug", "--log-format", "json"],
                                  env=env, stdout=log_file, stderr=subprocess.STDOUT)
    secrets = [PASSWORD, WRONG, DATABASE_PASSWORD, SECRET]
    try:
        def up():
            try:
                return httpx.get(f"{url}/api/v1/health", timeout=5).status_code == 200
            except httpx.HTTPError:
                return False

        wait_for(up, timeout=120)
        with httpx.Client(base_url=url, timeout=60) as api:
            assert api.post("/api/v1/users", json={"username": "alice", "password": PASSWORD}).status_code == 201
            assert api.post("/api/v1/tokens", json={"username": "alice", "password": WRONG}).status_code == 401
            token = api.post("/api/v1/tokens", json={"username": "alice", "password": PASSWORD}).json()["token"]
            secrets.append(token)
            assert api.get(f"/api/v1/leaderboard?token={token}").status_code == 200  # a token where none belongs
            ids = []
            for name in ("one", "two"):
                sent = api.post("/api/v1/bots", headers={"Authorization": f"Bearer {token}"}, data={"name": name},
                                files={"package": ("bot.zip", zipped(PACKAGES / "python"))})
                assert sent.status_code == 201
                ids.append(sent.json()["id"])
        with httpx.Client(base_url=url, timeout=60) as browser:
            form = CSRF.search(browser.get("/login").text).group(1)
            secrets.append(form)
            assert browser.post("/login", data={"username": "alice", "password": PASSWORD, "csrf": form}
                                ).status_code in (200, 303)
            secrets.extend(value for value in browser.cookies.values())
            assert browser.get("/").status_code == 200

        def finished():
            matches = httpx.get(f"{url}/api/v1/matches", timeout=30).json()["matches"]
            return [match["id"] for match in matches]

        played = wait_for(finished, timeout=600)
    finally:
        server.send_signal(signal.SIGTERM)
        server.wait(timeout=120)
    assert server.returncode == 0
    text = log_path.read_text()
    lines = [orjson.loads(line) for line in text.splitlines()]  # every line is one JSON object
    for secret in secrets:
        assert secret not in text
    requests = [line for line in lines if line["logger"] == "tarvik.arena.requests"]
    assert any(line["path"] == "/api/v1/users" and line["status"] == 201 and line["duration_ms"] >= 0
               for line in requests)
    assert any(line["path"] == "/login" and line["method"] == "POST" for line in requests)
    messages = [line["message"] for line in lines]
    assert any(message.startswith("Uvicorn running on") for message in messages)  # uvicorn's, as JSON too
    for match in played:
        assert any(message.startswith(f"arena: match {match} started") for message in messages)
        assert f"arena: match {match} ended: finished" in "\n".join(messages)
    builds = [message for message in messages if message.startswith("arena: build of version")]
    assert len([m for m in builds if "started" in m]) == 2 and len([m for m in builds if "ended: ready" in m]) == 2

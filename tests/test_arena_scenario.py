"""The arena end to end, through the HTTP API of a real server process, on
SQLite and on a real PostgreSQL server: users sign up and upload the five
starter kits (as `tarvik kit new` writes them) and a broken package; builds finish (the broken one failed,
with its log for its owner only); matches are played and the leaderboard
fills; a record downloaded from the API passes `tarvik verify`; the access
rules hold; a SIGKILL and a restart lose nothing and count nothing twice."""

from __future__ import annotations

import io
import os
import signal
import socket
import subprocess
import sys
import zipfile
from pathlib import Path

import httpx
from arena_play_kit import processes_with, wait_for
from postgres_server import database_url, postgres_server  # noqa: F401 - fixtures
from sqlalchemy import func, select

from tarvik.arena.db import connect, session_factory
from tarvik.arena.models import Bot, Match, MatchPlayer
from tarvik.arena.settings import Settings
from tarvik.kits import new_bot

SERVER = Path(__file__).with_name("arena_serve_process.py")
LANGUAGES = ("python", "cpp", "rust", "java", "javascript")
PASSWORD = "a long enough password"


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def zipped(directory: Path) -> bytes:
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as bundle:
        for path in sorted(directory.rglob("*")):
            if path.is_file():
                bundle.write(path, path.relative_to(directory).as_posix())
    return buffer.getvalue()


def kit(language: str, where: Path) -> Path:
    directory = where / "kits" / language
    new_bot(language, str(directory))
    return directory


def broken_package() -> bytes:
    files = {"bot.toml": 'name = "broken"\nlanguage = "cpp"\nbuild = "g++ -O2 -o bot bot.cpp"\nrun = "./bot"\n',
             "bot.cpp": "int main() { return undeclared_name; }\n"}
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as bundle:
        for name, text in files.items():
            bundle.writestr(name, text)
    return buffer.getvalue()


class Server:
    def __init__(self, data: Path, database: str) -> None:
        self.data, self.database, self.port = data, database, free_port()
        self.url = f"http://127.0.0.1:{self.port}"
        self.process: subprocess.Popen | None = None

    def start(self) -> None:
        env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
        self.process = subprocess.Popen(
            [sys.executable, str(SERVER), "--data", str(self.data), "--database", self.database,
             "--port", str(self.port), "--workers", "1", "--maps", "2p-cave-32", "--max-turns", "60",
             "--lease-seconds", "3"], env=env, stdout=subprocess.DEVNULL)

        def healthy():
            assert self.process.poll() is None, "the server exited"
            try:
                return httpx.get(f"{self.url}/api/v1/health", timeout=5).json() == {"ok": True}
            except httpx.HTTPError:
                return False

        wait_for(healthy, timeout=60)

    def kill(self, how: int) -> int:
        self.process.send_signal(how)
        return self.process.wait(timeout=60)


def sign_up(client: httpx.Client, name: str) -> dict[str, str]:
    assert client.post("/api/v1/users", json={"username": name, "password": PASSWORD}).status_code == 201
    token = client.post("/api/v1/tokens", json={"username": name, "password": PASSWORD}).json()["token"]
    return {"Authorization": f"Bearer {token}"}


def counts(sessions):
    with sessions() as session:
        matches = {match.id: (match.status, match.finished_at) for match in session.scalars(select(Match))}
        counted = dict(session.execute(select(MatchPlayer.bot_id, func.count()).join(Match)
                                       .where(Match.status == "finished").group_by(MatchPlayer.bot_id)).all())
        games = {bot: games for bot, games in session.execute(select(Bot.id, Bot.games)) if games or bot in counted}
    return matches, counted, games


def test_the_arena_end_to_end(tmp_path, database_url):  # noqa: F811 - the fixture
    data = tmp_path / "data"
    server = Server(data, database_url)
    engine = connect(Settings(data=data, database=database_url).database_url)
    sessions = session_factory(engine)
    server.start()
    try:
        client = httpx.Client(base_url=server.url, timeout=30)
        users = {name: sign_up(client, name) for name in ("alice", "bob", "carol")}
        owners = dict(zip(LANGUAGES, ["alice", "bob", "carol", "alice", "bob"]))
        bots = {}
        for language in LANGUAGES:
            answer = client.post("/api/v1/bots", headers=users[owners[language]], data={"name": language},
                                 files={"package": ("bot.zip", zipped(kit(language, tmp_path)))})
            assert answer.status_code == 201, answer.text
            assert answer.json()["status"] == "building"
            bots[language] = answer.json()["id"]
        answer = client.post("/api/v1/bots", headers=users["carol"], data={"name": "broken"},
                             files={"package": ("bot.zip", broken_package())})
        broken = answer.json()["id"]

        def built():
            views = {bot: client.get(f"/api/v1/bots/{bot}", headers=users["carol"]).json()
                     for bot in [*bots.values(), broken]}
            return views if all(view["versions"][-1]["status"] != "building" for view in views.values()) else None

        views = wait_for(built, timeout=600)
        assert {language: views[bot]["versions"][-1]["status"] for language, bot in bots.items()} == \
            dict.fromkeys(LANGUAGES, "ready")
        assert views[broken]["versions"][-1]["status"] == "failed"
        assert "undeclared_name" in views[broken]["versions"][-1]["log"]  # the owner reads the compiler
        assert not client.get(f"/api/v1/bots/{broken}", headers=users["bob"]).json()["versions"][-1].get("log")
        assert client.get(f"/api/v1/bots/{bots['python']}/package", headers=users["bob"]).status_code == 403
        assert client.get(f"/api/v1/bots/{bots['python']}/package", headers=users["alice"]).status_code == 200

        def leaderboard_full():
            table = client.get("/api/v1/leaderboard").json()["bots"]
            return table if len(table) == 5 and all(row["games"] > 0 for row in table) else None

        table = wait_for(leaderboard_full, timeout=600)
        assert {row["id"] for row in table} == set(bots.values())
        assert [row["rank"] for row in table] == [1, 2, 3, 4, 5]
        assert [row["score"] for row in table] == sorted((row["score"] for row in table), reverse=True)
        match = client.get("/api/v1/matches", params={"bot": bots["rust"], "limit": 1}).json()["matches"][0]
        record = tmp_path / "record.json"
        record.write_bytes(client.get(f"/api/v1/matches/{match['id']}/record").content)
        verified = subprocess.run([sys.executable, "-m", "tarvik", "verify", str(record)], capture_output=True,
                                  text=True)
        assert verified.returncode == 0, verified.stdout + verified.stderr
        assert client.get(f"/api/v1/matches/{match['id']}/replay").status_code == 200

        # Killed with matches in flight, then restarted: nothing lost, nothing counted twice.
        wait_for(lambda: "running" in [status for status, _ in counts(sessions)[0].values()])
        assert server.kill(signal.SIGKILL) == -signal.SIGKILL
        wait_for(lambda: processes_with(str(data)) == [], timeout=30)
        before, counted, games = counts(sessions)
        assert games == counted
        interrupted = [match for match, (status, _) in before.items() if status == "running"]
        server.start()
        wait_for(lambda: all(counts(sessions)[0][match][0] == "finished" for match in interrupted))
        after, counted, games = counts(sessions)
        assert games == counted
        assert all(after[match] == state for match, state in before.items() if state[0] == "finished")
        assert server.kill(signal.SIGTERM) == 0
        assert processes_with(str(data)) == []
    finally:
        if server.process and server.process.poll() is None:
            server.process.kill()
            server.process.wait()
        engine.dispose()

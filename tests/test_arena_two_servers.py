"""Two servers started at once on one real PostgreSQL and one shared data
directory: both migrate without a clash and serve, uploads to either build
and play, no match is counted twice, and when one is SIGKILLed the other
takes over its leases and plays its match to the end."""

from __future__ import annotations

import io
import os
import signal
import subprocess
import sys
import zipfile

import httpx
from arena_live import free_port
from arena_play_kit import PACKAGES, processes_with, wait_for
from postgres_server import postgres_server  # noqa: F401 - the fixture
from sqlalchemy import func, select

from tarvik.arena.db import connect, session_factory
from tarvik.arena.models import Bot, Match, MatchPlayer

PASSWORD = "a long enough password"


def zipped(directory) -> bytes:
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as bundle:
        for path in sorted(directory.rglob("*")):
            if path.is_file():
                bundle.write(path, path.relative_to(directory).as_posix())
    return buffer.getvalue()


def ready(url: str) -> bool:
    try:
        return httpx.get(f"{url}/api/v1/ready", timeout=5).status_code == 200
    except httpx.HTTPError:
        return False


def counts(sessions):
    with sessions() as session:
        session.connection(execution_options={"isolation_level": "REPEATABLE READ"})  # one snapshot
        matches = {match.id: (match.status, match.attempts, match.lease_owner)
                   for match in session.scalars(select(Match))}
        counted = dict(session.execute(select(MatchPlayer.bot_id, func.count()).join(Match)
                                       .where(Match.status == "finished").group_by(MatchPlayer.bot_id)).all())
        games = {bot: games for bot, games in session.execute(select(Bot.id, Bot.games)) if games}
    return matches, counted, games


def test_two_servers_share_one_database_and_take_over_each_other(tmp_path, postgres_server):  # noqa: F811
    database, data = postgres_server.create_database(), tmp_path / "data"
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path), "TARVIK_ARENA_DATABASE": database}
    ports = [free_port(), free_port()]
    servers = [subprocess.Popen([sys.executable, "-m", "tarvik", "arena", "serve", "--data", str(data),
                                 "--port", str(port), "--workers", "1", "--maps", "2p-cave-32", "--max-turns", "150",
                                 "--lease-seconds", "3", "--ready-free-disk", "0", "--builds-per-user", "4"],
                                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) for port in ports]
    urls = [f"http://127.0.0.1:{port}" for port in ports]
    engine = connect(database.replace("postgresql://", "postgresql+psycopg://"))
    sessions = session_factory(engine)
    try:
        for url in urls:
            wait_for(lambda: ready(url), timeout=180)
        with httpx.Client(timeout=60) as client:
            assert client.post(f"{urls[0]}/api/v1/users",
                               json={"username": "alice", "password": PASSWORD}).status_code == 201
            token = client.post(f"{urls[1]}/api/v1/tokens",
                                json={"username": "alice", "password": PASSWORD}).json()["token"]
            for url, name in zip(urls + urls, ("one", "two", "three", "four")):
                assert client.post(f"{url}/api/v1/bots", headers={"Authorization": f"Bearer {token}"},
                                   data={"name": name},
                                   files={"package": ("bot.zip", zipped(PACKAGES / "python"))}).status_code == 201

        def all_played():
            return len(counts(sessions)[2]) == 4

        wait_for(all_played, timeout=600)  # every upload, to either server, built and played
        _, counted, games = counts(sessions)
        assert games == counted  # nothing counted twice

        victim = servers[0]

        def held_by_victim():
            matches, _, _ = counts(sessions)
            return [match for match, (status, _, owner) in matches.items()
                    if status == "running" and owner and owner.split(":")[1] == str(victim.pid)]

        taken = wait_for(held_by_victim, timeout=300)
        victim.send_signal(signal.SIGKILL)
        victim.wait()

        def taken_over():
            matches, _, _ = counts(sessions)
            return all(matches[match][0] == "finished" and matches[match][1] >= 2 for match in taken)

        wait_for(taken_over, timeout=300)
        _, counted, games = counts(sessions)
        assert games == counted
        assert ready(urls[1])
    finally:
        for server in servers:
            if server.poll() is None:
                server.send_signal(signal.SIGTERM)
        codes = [server.wait(timeout=120) for server in servers]
        engine.dispose()
    assert codes == [-signal.SIGKILL, 0]
    assert processes_with(str(data)) == []

"""`tarvik arena backup` while matches are played: the copy is one
consistent state (every finished match counted in the ratings, every file
it names there), every record in it re-plays, and it serves as a data
directory with the same leaderboard."""

from __future__ import annotations

import json
import os
import signal
import subprocess
import sys
from pathlib import Path

from arena_live import LiveArena, free_port
from arena_play_kit import PACKAGES, Arena, wait_for
from sqlalchemy import func, select

from tarvik.arena import reads
from tarvik.arena.db import connect, session_factory
from tarvik.arena.models import Bot, BotVersion, Match, MatchPlayer
from tarvik.arena.security import load_secret
from tarvik.cli import main as tarvik_main

PLAY = Path(__file__).with_name("arena_play_process.py")


def tarvik(*args: str) -> subprocess.CompletedProcess:
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
    return subprocess.run([sys.executable, "-m", "tarvik", *args], capture_output=True, text=True, env=env,
                          timeout=600)


def state_of(url: str):
    engine = connect(url)
    try:
        with session_factory(engine)() as session:
            matches = {match.id: (match.status, match.finished_at, match.record_path, match.replay_path)
                       for match in session.scalars(select(Match))}
            counted = dict(session.execute(select(MatchPlayer.bot_id, func.count()).join(Match)
                                           .where(Match.status == "finished").group_by(MatchPlayer.bot_id)).all())
            games = {bot: games for bot, games in session.execute(select(Bot.id, Bot.games)) if games}
            builds = [path for path in session.scalars(select(BotVersion.build_path)) if path]
            board = json.loads(json.dumps(reads.leaderboard(session)))
    finally:
        engine.dispose()
    return matches, counted, games, builds, board


def test_a_backup_during_matches_is_consistent_and_serves(tmp_path):
    data, copy = tmp_path / "data", tmp_path / "copy"
    source_url = f"sqlite:///{data / 'arena.db'}"
    data.mkdir()
    load_secret(data)  # as the web side makes it
    arena = Arena(data, source_url)
    owner = arena.user("alice")
    for name in ("one", "two", "three"):
        arena.upload(arena.bot(owner, name), PACKAGES / "python")
    arena.close()
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
    play = subprocess.Popen([sys.executable, str(PLAY), str(data), source_url, "60"], env=env,
                            stdout=subprocess.DEVNULL)
    try:
        def playing():
            statuses = [status for status, *_ in state_of(source_url)[0].values()]
            return statuses.count("finished") >= 2 and "running" in statuses

        wait_for(playing, timeout=600)
        made = tarvik("arena", "backup", "--data", str(data), str(copy))
        after_backup = state_of(source_url)[0]
    finally:
        play.send_signal(signal.SIGTERM)
        play.wait(timeout=120)
    assert made.returncode == 0, made.stderr
    assert made.stdout.startswith("tarvik: backed up the database and ")

    matches, counted, games, builds, board = state_of(f"sqlite:///{copy / 'arena.db'}")
    finished = {match: row for match, row in matches.items() if row[0] == "finished"}
    # Matches were being played while it copied (a match may or may not be running at the copy's instant).
    assert len(finished) >= 2
    assert games == counted  # the ratings hold exactly the finished matches
    for match, row in finished.items():
        assert after_backup[match] == row  # the state the source was in, not a mix
        assert (copy / row[3]).is_file()
        assert tarvik_main(["verify", str(copy / row[2])]) == 0
    assert builds and all((copy / path).is_dir() for path in builds)
    assert (copy / "secret.key").read_bytes() == (data / "secret.key").read_bytes()

    # The copy is a data directory: its web side shows the same leaderboard
    # (the board read from the copy before anything else touched it)...
    from fastapi.testclient import TestClient

    from tarvik.arena.app import create_app
    from tarvik.arena.settings import Settings
    engine = connect(f"sqlite:///{copy / 'arena.db'}")
    with TestClient(create_app(Settings(data=copy), engine)) as client:
        assert client.get("/api/v1/leaderboard").json() == {"bots": board}
        some = next(iter(finished))
        assert client.get(f"/api/v1/matches/{some}/replay").status_code == 200
    engine.dispose()
    # ... and `serve` on it plays on: the builds it holds are whole.
    port = free_port()
    served = LiveArena([sys.executable, "-m", "tarvik", "arena", "serve", "--data", str(copy), "--port", str(port),
                        "--workers", "1", "--maps", "2p-cave-32", "--max-turns", "60"], copy, port)
    try:
        def played_in_copy():
            now = state_of(f"sqlite:///{copy / 'arena.db'}")[0]
            return [row for match, row in now.items() if row[0] == "finished" and match not in finished]

        new = wait_for(played_in_copy, timeout=300)
        assert tarvik_main(["verify", str(copy / new[0][2])]) == 0
    finally:
        code, output = served.stop()
    assert code == 0, output


def test_a_backup_goes_only_to_a_new_or_empty_directory_outside_the_data(tmp_path):
    data = tmp_path / "data"
    data.mkdir()
    Arena(data, f"sqlite:///{data / 'arena.db'}").close()
    (tmp_path / "full").mkdir()
    (tmp_path / "full" / "keep.txt").write_text("mine")
    for destination, message in [(data / "inside", "cannot go inside the data directory"),
                                 (tmp_path / "full", "goes to a new or empty directory")]:
        refused = tarvik("arena", "backup", "--data", str(data), str(destination))
        assert refused.returncode == 2 and message in refused.stderr, refused.stderr
    assert (tmp_path / "full" / "keep.txt").read_text() == "mine" and not (data / "inside").exists()
    missing = tarvik("arena", "backup", "--data", str(tmp_path / "nothing"), str(tmp_path / "copy"))
    assert missing.returncode == 2 and "no data directory" in missing.stderr

"""A play side killed with SIGKILL while matches run, then restarted: no
finished match lost, none counted twice, the interrupted ones played again,
and nothing it started left running."""

from __future__ import annotations

import os
import signal
import subprocess
import sys
from pathlib import Path

import pytest
from arena_play_kit import PACKAGES, Arena, processes_with, wait_for
from postgres_server import database_url, postgres_server  # noqa: F401 - fixtures
from sqlalchemy import func, select

from tarvik.arena.models import Bot, Match, MatchPlayer

SCRIPT = Path(__file__).with_name("arena_play_process.py")
LEASE_S = 3


@pytest.fixture
def arena(tmp_path, database_url):  # noqa: F811 - the fixture
    arena = Arena(tmp_path / "data", database_url)
    yield arena
    arena.close()


def launch(arena):
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
    return subprocess.Popen([sys.executable, str(SCRIPT), str(arena.settings.data), arena.settings.database,
                             str(LEASE_S)], env=env, stdout=subprocess.DEVNULL)


def snapshot(arena):
    with arena.sessions() as session:
        matches = {match.id: (match.status, match.finished_at, match.attempts)
                   for match in session.scalars(select(Match))}
        counted = dict(session.execute(select(MatchPlayer.bot_id, func.count()).join(Match)
                                       .where(Match.status == "finished").group_by(MatchPlayer.bot_id)).all())
        games = dict(session.execute(select(Bot.id, Bot.games)).all())
    return matches, counted, games


def in_flight(arena):
    matches, _, _ = snapshot(arena)
    statuses = [status for status, _, _ in matches.values()]
    return statuses.count("finished") >= 2 and "running" in statuses


def test_a_killed_play_side_loses_nothing_and_counts_nothing_twice(arena):
    owner = arena.user("alice")
    bots = [arena.bot(owner, f"bot{i}") for i in range(3)]
    for bot in bots:
        arena.upload(bot, PACKAGES / "python")
    token = str(arena.settings.data)
    first = launch(arena)
    try:
        wait_for(lambda: in_flight(arena))
    finally:
        first.send_signal(signal.SIGKILL)
        first.wait()
    # The workers, the sandboxes and the bots die with it.
    wait_for(lambda: processes_with(token) == [], timeout=30)
    before, counted, games = snapshot(arena)
    assert games == {bot: counted.get(bot, 0) for bot in bots}
    interrupted = {match for match, (status, _, _) in before.items() if status == "running"}
    assert interrupted
    second = launch(arena)
    try:
        def replayed():
            after, _, _ = snapshot(arena)
            return all(after[match][0] == "finished" for match in interrupted)

        wait_for(replayed)
    finally:
        second.send_signal(signal.SIGTERM)
        assert second.wait(timeout=60) == 0
    assert processes_with(token) == []
    after, counted, games = snapshot(arena)
    assert games == {bot: counted.get(bot, 0) for bot in bots}
    for match, (status, finished_at, attempts) in before.items():
        if status == "finished":
            assert after[match] == (status, finished_at, attempts)  # not lost, not played again
    assert all(after[match][2] >= 2 for match in interrupted)

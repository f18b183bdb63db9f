"""The arena's play side: builds, the matchmaker, leases, ratings and the
match files, on SQLite and on a real PostgreSQL server."""

from __future__ import annotations

import argparse
import dataclasses
import gzip
import json
import os
import shutil
import signal
import subprocess
import sys
import time
from datetime import timedelta
from pathlib import Path

import orjson
import pytest
from arena_play_kit import PACKAGES, Arena, children, processes_with, wait_for
from postgres_server import database_url, postgres_server  # noqa: F401 - fixtures
from sqlalchemy import func, select, update

from tarvik.arena import builder, dispatch, leases, play
from tarvik.arena.matchmaker import Matchmaker
from tarvik.arena.models import ArenaState, Bot, BotVersion, Match, MatchPlayer
from tarvik.config import GameConfig, TimeControl
from tarvik.maps import resolve
from tarvik.packages import BuildLimits
from tarvik.tournament.job import MatchJob, run_job

SMALL = "2p-cave-32"
QUICK = play.PlayOptions(maps=(SMALL,), max_turns=60, poll_s=0.2, seed=7, lease_s=30)


@pytest.fixture
def arena(tmp_path, database_url):  # noqa: F811 - the fixture
    arena = Arena(tmp_path / "data", database_url)
    yield arena
    arena.close()


def broken_cpp(tmp_path):
    package = tmp_path / "broken"
    shutil.copytree(PACKAGES / "cpp", package)
    (package / "bot.cpp").write_text("int main() { return undeclared_name; }\n")
    return package


def statuses(arena):
    with arena.sessions() as session:
        return dict(session.execute(select(BotVersion.id, BotVersion.status)).all())


# Options


@pytest.mark.parametrize("argv, maps, max_turns", [
    ([], play.DEFAULT_MAPS, play.DEFAULT_MAX_TURNS),
    (["--maps", "all"], None, play.DEFAULT_MAX_TURNS),
    (["--maps", "2p-cave-32, 2p-cave-64", "--max-turns", "300"], ("2p-cave-32", "2p-cave-64"), 300),
])
def test_serve_plays_the_default_maps_and_turn_limit_unless_told_otherwise(argv, maps, max_turns):
    parser = argparse.ArgumentParser()
    play.add_options(parser)
    options = play.options_of(parser.parse_args(argv))
    assert (options.maps, options.max_turns) == (maps, max_turns)
    assert options.setup().config.max_turns == max_turns
    assert set(play.pool_maps(options.maps)) == set(maps or play.pool_maps(None))  # every name is a pool map


# Builds


def test_builds_give_ready_and_failed_versions_with_their_logs(arena, tmp_path):
    alice = arena.user("alice")
    good, bad = arena.bot(alice, "good"), arena.bot(alice, "bad")
    good_version, bad_version = arena.upload(good, PACKAGES / "python"), arena.upload(bad, broken_cpp(tmp_path))
    running = play.start(arena.settings, arena.engine, QUICK)
    try:
        wait_for(lambda: "building" not in statuses(arena).values())
    finally:
        running.stop()
    with arena.sessions() as session:
        ready, failed = session.get_one(BotVersion, good_version), session.get_one(BotVersion, bad_version)
        assert (ready.status, ready.language, ready.build_path) == ("ready", "python", f"builds/{good_version}")
        for smoke_map in ("2p-cave-32", "4p-spin-64"):
            assert f"smoke match against builtin:greedy on {smoke_map}, " in ready.log
        assert ready.log.count(": ok,") == 2
        assert (failed.status, failed.language, failed.build_path) == ("failed", "cpp", None)
        assert "undeclared_name" in failed.log and "build failed" in failed.log
        assert session.get_one(Bot, good).active_version_id == good_version
        assert (session.get_one(Bot, good).language, session.get_one(Bot, bad).active_version_id) == ("python", None)
        # One ready bot has no opponent.
        assert session.scalar(select(func.count()).select_from(Match)) == 0
    assert children() == []


def test_a_build_over_its_disk_cap_fails_once_for_good_and_leaves_nothing(arena, tmp_path):
    package = tmp_path / "filler"
    package.mkdir()
    (package / "bot.toml").write_text('name = "filler"\nlanguage = "other"\nrun = "./bot"\n'
                                      'build = "for i in 1 2 3; do head -c 8M /dev/zero > f$i; done; exit 0"\n')
    version = arena.upload(arena.bot(arena.user("alice"), "filler"), package)
    options = dataclasses.replace(QUICK, build_limits=BuildLimits(disk_mb=8))
    running = play.start(arena.settings, arena.engine, options)
    try:
        wait_for(lambda: statuses(arena)[version] != "building")
        time.sleep(4 * options.poll_s)  # a retry would claim it again by now
    finally:
        running.stop()
    with arena.sessions() as session:
        failed = session.get_one(BotVersion, version)
        assert (failed.status, failed.attempts) == ("failed", 1)
        assert "the build's files reached the cap of 8 MiB" in failed.log
    assert not (arena.settings.builds / str(version)).exists()


def noisy_package(tmp_path, name, build_output, stderr):
    """A python package whose build prints `build_output` and whose bot writes
    `stderr` and exits before the first turn when `stderr` is not empty."""
    package = tmp_path / name
    package.mkdir()
    (package / "noise.bin").write_bytes(build_output)
    (package / "bot.toml").write_text(f'name = "{name}"\nlanguage = "python"\nbuild = "cat noise.bin"\n'
                                      'run = "python3 bot.py"\n')
    bot = (PACKAGES / "python" / "bot.py").read_text()
    if stderr:
        bot = f"import sys\nsys.stderr.buffer.write({stderr!r})\nsys.stderr.flush()\nsys.exit(3)\n"
    (package / "bot.py").write_text(bot)
    return package


def test_build_output_and_bot_errors_are_stored_clean_and_capped_on_both_databases(arena, tmp_path):
    """NUL (refused by PostgreSQL), bytes that are not UTF-8 and more text
    than the cap: each version gets its verdict, the log is the same on
    every database, and it never names the server's paths."""
    alice = arena.user("alice")
    noise = b"start\0\xff\xfe" + b"x" * (3 * builder.LOG_CAP) + b"\0the end of the build\n"
    loud, crashing = arena.bot(alice, "loud"), arena.bot(alice, "crashing")
    loud_version = arena.upload(loud, noisy_package(tmp_path, "loud", noise, b""))
    crashing_version = arena.upload(crashing, noisy_package(tmp_path, "crashing", b"\0built\0\n",
                                                            b"\0\0dying \xc3(\0\n"))
    running = play.start(arena.settings, arena.engine, QUICK)
    try:
        wait_for(lambda: "building" not in statuses(arena).values())
    finally:
        running.stop()
    with arena.sessions() as session:
        ready, failed = session.get_one(BotVersion, loud_version), session.get_one(BotVersion, crashing_version)
        assert (ready.status, failed.status) == ("ready", "failed"), failed.log
        for log in (ready.log, failed.log):
            assert "\0" not in log and len(log) <= builder.LOG_CAP
            assert str(arena.settings.data) not in log
        assert "the end of the build" in ready.log and "smoke match against builtin:greedy" in ready.log
        assert "| \ufffd\ufffddying \ufffd(\ufffd" in failed.log and "built" in failed.log


def test_a_ready_version_replaces_only_an_older_one(arena):
    bot = arena.bot(arena.user("alice"), "bot")
    first, second, third = (arena.upload(bot, PACKAGES / "python") for _ in range(3))
    assert sorted(leases.claim(arena.sessions, BotVersion, "me", 60, 10)) == [first, second, third]

    def finish(version, ready):
        verdict = builder.Verdict(ready, "log\n", "python")
        assert builder.record_verdict(arena.sessions, "me", version, verdict, f"builds/{version}")
        with arena.sessions() as session:
            return session.get_one(Bot, bot).active_version_id

    assert finish(second, True) == second
    assert finish(first, True) == second  # older, finishing later: not in play
    assert finish(third, False) == second  # newer but failed
    # A verdict of an owner that lost its lease is not written.
    assert not builder.record_verdict(arena.sessions, "me", first, builder.Verdict(False, "late\n"), "")
    assert statuses(arena) == {first: "ready", second: "ready", third: "failed"}


def test_a_build_is_taken_once_and_again_when_its_builder_vanished(arena):
    version = arena.upload(arena.bot(arena.user("alice"), "bot"), PACKAGES / "python")
    assert leases.claim(arena.sessions, BotVersion, "first", 60, 5) == [version]
    assert leases.claim(arena.sessions, BotVersion, "second", 60, 5) == []
    with arena.sessions() as session:
        session.get_one(BotVersion, version).lease_until = leases.utcnow() - timedelta(seconds=1)
        session.commit()
    assert leases.claim(arena.sessions, BotVersion, "second", 60, 5) == [version]
    assert not builder.record_verdict(arena.sessions, "first", version, builder.Verdict(True, "late\n"), "x")
    assert builder.record_verdict(arena.sessions, "second", version, builder.Verdict(False, "no\n"), "")
    with arena.sessions() as session:
        row = session.get_one(BotVersion, version)
        assert (row.status, row.log, row.attempts, row.lease_owner) == ("failed", "no\n", 2, None)


# The matchmaker


def drain(arena):
    """Plays every scheduled match at once (as if), so the next top-up schedules more."""
    with arena.sessions() as session:
        for bot_id, count in session.execute(
                select(MatchPlayer.bot_id, func.count()).join(Match).where(Match.status == "queued")
                .group_by(MatchPlayer.bot_id)).all():
            session.get_one(Bot, bot_id).games += count
        session.execute(update(Match).where(Match.status == "queued").values(status="finished"))
        session.commit()


def seatings(arena):
    with arena.sessions() as session:
        rows = session.execute(select(MatchPlayer.match_id, MatchPlayer.bot_id)).all()
    matches: dict[int, list[int]] = {}
    for match, bot in rows:
        matches.setdefault(match, []).append(bot)
    return list(matches.values())


def test_every_ready_bot_plays_against_neighbours_in_rating(arena):
    owner = arena.user("alice")
    # Far apart and certain: drawn skills keep the order, neighbours are 10 apart.
    mu = {arena.ready_bot(owner, f"b{i}", mu=10.0 * i, sigma=0.5): 10.0 * i for i in range(7)}
    matchmaker = Matchmaker(arena.sessions, {SMALL: 2, "4p-cave-48": 4}, seed=3)
    for _ in range(4):
        assert len(matchmaker.top_up(3)) == 3
        drain(arena)
    played = seatings(arena)
    assert {bot for match in played for bot in match} == set(mu)
    assert all(len(match) == 2 for match in played)  # 7 bots: too few for 4-player maps
    assert max(abs(mu[a] - mu[b]) for a, b in played) == 10.0
    with arena.sessions() as session:
        games = session.scalars(select(Bot.games)).all()
        seeds = session.scalars(select(Match.seed)).all()
    assert max(games) - min(games) <= 2  # the least played go first: no bot lags behind
    assert len(set(seeds)) == len(seeds)


def test_disabled_bots_never_play_and_a_pause_stops_new_matches(arena):
    alice, mallory = arena.user("alice"), arena.user("mallory", disabled=True)
    playing = {arena.ready_bot(alice, "one"), arena.ready_bot(alice, "two"), arena.ready_bot(alice, "three")}
    banned = arena.ready_bot(alice, "banned")
    arena.ready_bot(mallory, "of-a-disabled-user")
    with arena.sessions() as session:
        session.get_one(Bot, banned).disabled = True
        building = arena.bot(alice, "unbuilt")  # no ready version
        session.add(ArenaState(key="matchmaking", value="paused"))
        session.commit()
    matchmaker = Matchmaker(arena.sessions, {SMALL: 2}, seed=5)
    assert matchmaker.top_up(4) == []
    with arena.sessions() as session:
        session.get_one(ArenaState, "matchmaking").value = "on"
        session.commit()
    for _ in range(5):
        assert len(matchmaker.top_up(4)) == 4
        drain(arena)
    assert {bot for match in seatings(arena) for bot in match} == playing
    assert building not in playing


def test_fewer_than_two_ready_bots_make_no_match(arena):
    arena.ready_bot(arena.user("alice"), "alone")
    assert Matchmaker(arena.sessions, {SMALL: 2}, seed=1).top_up(4) == []


# Leases, results and ratings


def queued_match(arena):
    owner = arena.user("alice")
    arena.ready_bot(owner, "one")
    arena.ready_bot(owner, "two")
    (match,) = Matchmaker(arena.sessions, {SMALL: 2}, seed=9).top_up(1)
    return match


def played(match, seed=1):
    """A real outcome for `match`: two starter bots play it."""
    job = MatchJob(match, SMALL, resolve(SMALL), seed, ("builtin:random", "builtin:greedy"),
                   GameConfig(max_turns=30), TimeControl(), 60.0, replay=True)
    outcome = run_job(job)
    assert outcome.error is None, outcome.error
    return outcome


def bots_games(arena):
    with arena.sessions() as session:
        return session.execute(select(Bot.games, Bot.mu, Bot.sigma).order_by(Bot.id)).all()


def test_a_match_is_claimed_once_and_again_when_its_owner_vanished(arena):
    match = queued_match(arena)
    assert leases.claim(arena.sessions, Match, "first", 60, 5) == [match]
    assert leases.claim(arena.sessions, Match, "second", 60, 5) == []
    with arena.sessions() as session:  # the first owner vanished: its lease runs out
        session.get_one(Match, match).lease_until = leases.utcnow() - timedelta(seconds=1)
        session.commit()
    assert leases.claim(arena.sessions, Match, "second", 60, 5) == [match]
    before = bots_games(arena)
    # The first owner comes back late with a result: refused, nothing counted.
    assert not dispatch.finish(arena.sessions, arena.settings, "first", played(match), 60)
    assert not dispatch.fail(arena.sessions, "first", match, "late failure")
    assert bots_games(arena) == before
    assert dispatch.finish(arena.sessions, arena.settings, "second", played(match), 60)
    assert not dispatch.finish(arena.sessions, arena.settings, "second", played(match), 60)  # never twice
    with arena.sessions() as session:
        row = session.get_one(Match, match)
        assert (row.status, row.attempts, row.lease_owner) == ("finished", 2, None)
        seats = row.players
        assert all(seat.rank is not None and seat.mu_after is not None for seat in seats)
        bots = session.scalars(select(Bot).order_by(Bot.id)).all()
        assert [bot.games for bot in bots] == [1, 1]
        by_bot = {seat.bot_id: (seat.mu_after, seat.sigma_after) for seat in seats}
        assert all(by_bot[bot.id] == (bot.mu, bot.sigma) for bot in bots)
        assert all(bot.sigma < 25 / 3 for bot in bots)


def test_the_result_and_the_ratings_are_one_transaction(arena):
    match = queued_match(arena)
    leases.claim(arena.sessions, Match, "me", 60, 1)
    outcome = played(match)
    broken = dict(outcome.result, players=[{"status": "ok"} for _ in outcome.result["players"]])  # no ranks
    with pytest.raises(KeyError):
        dispatch.finish(arena.sessions, arena.settings, "me", dataclasses.replace(outcome, result=broken), 60)
    with arena.sessions() as session:
        row = session.get_one(Match, match)
        assert (row.status, row.lease_owner, row.turns) == ("running", "me", None)
        assert all(seat.rank is None for seat in row.players)
    assert [games for games, _, _ in bots_games(arena)] == [0, 0]
    assert dispatch.finish(arena.sessions, arena.settings, "me", outcome, 60)


def test_a_failed_attempt_is_queued_again_then_failed_for_good(arena):
    match = queued_match(arena)
    for attempt in range(1, leases.MAX_ATTEMPTS + 1):
        assert leases.claim(arena.sessions, Match, "me", 60, 1) == [match]
        assert dispatch.fail(arena.sessions, "me", match, f"worker died ({attempt})")
    with arena.sessions() as session:
        row = session.get_one(Match, match)
        assert (row.status, row.attempts, row.error) == ("failed", leases.MAX_ATTEMPTS, "worker died (5)")
    assert leases.claim(arena.sessions, Match, "me", 60, 1) == []
    assert [games for games, _, _ in bots_games(arena)] == [0, 0]


# The whole play side


def test_matches_are_played_rated_and_recorded(arena):
    alice, bob = arena.user("alice"), arena.user("bob")
    bots = [arena.bot(alice, "first"), arena.bot(bob, "second"), arena.bot(bob, "third")]
    for bot in bots:
        arena.upload(bot, PACKAGES / "python")
    running = play.start(arena.settings, arena.engine, QUICK)

    def finished():
        with arena.sessions() as session:
            return (min(session.scalars(select(Bot.games)).all()) > 0
                    and session.scalar(select(func.count()).select_from(Match).where(Match.status == "finished")) >= 4)

    try:
        wait_for(finished)
    finally:
        running.stop()
    assert children() == [] and processes_with(str(arena.settings.data)) == []
    with arena.sessions() as session:
        matches = session.scalars(select(Match).where(Match.status == "finished")).all()
        counted = dict(session.execute(select(MatchPlayer.bot_id, func.count()).join(Match)
                                       .where(Match.status == "finished").group_by(MatchPlayer.bot_id)).all())
        games = dict(session.execute(select(Bot.id, Bot.games)).all())
        # After a stop, nothing is held: a restart takes the interrupted matches at once.
        assert session.scalar(select(func.count()).select_from(Match).where(Match.lease_until > leases.utcnow())) == 0
    assert games == {bot: counted.get(bot, 0) for bot in bots}
    assert all(count > 0 for count in counted.values()) and len(counted) == 3
    for match in matches:
        record = arena.settings.data / match.record_path
        verified = subprocess.run([sys.executable, "-m", "tarvik", "verify", str(record)], capture_output=True,
                                  text=True)
        assert verified.returncode == 0, verified.stdout + verified.stderr
        names = json.loads(record.read_bytes())["bots"]
        assert all(name.split("/")[0] in ("alice", "bob") for name in names)
        replay = json.loads(gzip.decompress((arena.settings.data / match.replay_path).read_bytes()))
        assert replay["finished_reason"] == match.finished_reason


def own_processes(state: bytes | None = None, token: str = "") -> list[int]:
    """This process's children in `state` (b"Z": zombies; None: any live
    state) whose command line holds `token`."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat", "rb") as stat:
                fields = stat.read().rsplit(b")", 1)[1].split()
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                command = cmdline.read().decode(errors="replace")
        except OSError:
            continue
        alive = fields[0] != b"Z" if state is None else fields[0] == state
        if alive and int(fields[1]) == os.getpid() and token in command:
            found.append(int(pid))
    return found


def test_killed_builders_and_match_workers_are_replaced_and_their_work_done(tmp_path, database_url):  # noqa: F811
    arena = Arena(tmp_path / "data", database_url, workers=2)
    owner = arena.user("alice")
    versions = [arena.upload(arena.bot(owner, f"bot{i}"), PACKAGES / "python") for i in range(3)]
    running = play.start(arena.settings, arena.engine, QUICK)

    def finished_count():
        with arena.sessions() as session:
            return session.scalar(select(func.count()).select_from(Match).where(Match.status == "finished"))

    try:
        # A builder killed from outside: its build is queued again, not failed.
        builder_pid = wait_for(lambda: own_processes(token="tarvik.arena.builder"), every=0.05)[0]
        os.kill(builder_pid, signal.SIGKILL)
        wait_for(lambda: set(statuses(arena).values()) == {"ready"})
        wait_for(lambda: finished_count() >= 2)
        # An idle worker and a busy one, killed.
        idle = wait_for(lambda: [w for w in running.backend.workers if w.job is None], every=0.01)[0]
        os.kill(idle.process.pid, signal.SIGKILL)
        busy = wait_for(lambda: [w for w in running.backend.workers if w.job is not None], every=0.01)[0]
        os.kill(busy.process.pid, signal.SIGKILL)
        before = finished_count()
        wait_for(lambda: finished_count() >= before + 6)
        wait_for(lambda: not own_processes(b"Z"), timeout=10)  # the dead were collected
        assert len(running.backend.workers) <= 2
    finally:
        running.stop()
        arena.close()
    with arena.sessions() as session:
        attempts = dict(session.execute(select(BotVersion.id, BotVersion.attempts)).all())
        errors = session.scalars(select(Match.error).where(Match.error.is_not(None))).all()
        failed = session.scalar(select(func.count()).select_from(Match).where(Match.status == "failed"))
    assert sorted(attempts[version] for version in versions) == [1, 1, 2]
    # Only the busy worker's match lost an attempt (and was played again); none went to a dead worker.
    assert failed == 0 and len(errors) <= 1 and all("died" in error for error in errors), errors
    assert children() == []


def test_an_owner_held_up_past_its_lease_leaves_the_next_owners_files_alone(arena, monkeypatch):
    """The first owner renews, then stalls before writing; the match is
    claimed, played and written back by a second owner meanwhile. The first
    one's late files must not replace the second one's, and its refused
    commit leaves none of its own behind."""
    match = queued_match(arena)
    assert leases.claim(arena.sessions, Match, "first", 60, 5) == [match]
    second = played(match, seed=2)
    write_files = dispatch.write_files

    def stalled(settings, match_id, record, replay):
        with arena.sessions() as session:  # the stall outlasts the lease
            session.get_one(Match, match).lease_until = leases.utcnow() - timedelta(seconds=1)
            session.commit()
        assert leases.claim(arena.sessions, Match, "second", 60, 5) == [match]
        monkeypatch.setattr(dispatch, "write_files", write_files)
        assert dispatch.finish(arena.sessions, arena.settings, "second", second, 60)
        return write_files(settings, match_id, record, replay)

    monkeypatch.setattr(dispatch, "write_files", stalled)
    assert not dispatch.finish(arena.sessions, arena.settings, "first", played(match, seed=1), 60)
    with arena.sessions() as session:
        row = session.get_one(Match, match)
        record = orjson.loads((arena.settings.data / row.record_path).read_bytes())
    assert record["game"]["seed"] == orjson.loads(second.record)["game"]["seed"] == 2
    assert [folder.name for folder in (arena.settings.matches / str(match)).iterdir()] == \
        [Path(row.record_path).parent.name]


def test_builds_wait_while_the_disk_is_nearly_full_and_go_on_once_there_is_room(tmp_path):
    """The data directory on a small real tmpfs: no build is claimed (none
    fails) below the floor; freeing space lets them go on without a restart."""
    from diskkit import fill, tiny_disk

    with tiny_disk(tmp_path / "disk", kib=32 * 1024) as disk:
        arena = Arena(disk / "data", f"sqlite:///{tmp_path / 'arena.db'}")
        arena.settings = dataclasses.replace(arena.settings, min_free_mb=8)
        version = arena.upload(arena.bot(arena.user("alice"), "bot"), PACKAGES / "python")
        fill(disk, leave=2 * 1024 * 1024)
        running = play.start(arena.settings, arena.engine, QUICK)
        try:
            import time
            time.sleep(3 * QUICK.poll_s + 1)
            with arena.sessions() as session:
                row = session.get_one(BotVersion, version)
                assert (row.status, row.attempts) == ("building", 0)
            (disk / "filler").unlink()
            wait_for(lambda: statuses(arena)[version] == "ready")
        finally:
            running.stop()
            arena.close()


def slow_package(tmp_path, name, seconds):
    package = tmp_path / name
    shutil.copytree(PACKAGES / "python", package)
    (package / "bot.toml").write_text(f'name = "{name}"\nlanguage = "python"\nbuild = "sleep {seconds}"\n'
                                      'run = "python3 bot.py"\n')
    return package


def test_builds_take_turns_between_users(arena, tmp_path):
    """Three slow builds of one user, then a quick one of another: with one
    builder, the quick one is built second, not after all three."""
    alice, bob = arena.user("alice"), arena.user("bob")
    slow = [arena.upload(arena.bot(alice, f"slow{i}"), slow_package(tmp_path, f"slow{i}", 4)) for i in range(3)]
    quick = arena.upload(arena.bot(bob, "quick"), PACKAGES / "python")
    running = play.start(arena.settings, arena.engine, QUICK)
    try:
        wait_for(lambda: "building" not in statuses(arena).values())
    finally:
        running.stop()
    with arena.sessions() as session:
        built = dict(session.execute(select(BotVersion.id, BotVersion.built_at)).all())
        assert set(statuses(arena).values()) == {"ready"}
    order = sorted(built, key=built.get)
    assert order == [slow[0], quick, slow[1], slow[2]], (order, slow, quick)

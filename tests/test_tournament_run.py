"""Tournaments end to end: the command with a process pool, a kill and a
resume, worker deaths and retries, failing bots."""

from __future__ import annotations

import functools
import os
import signal
import subprocess
import time

import orjson
import pytest

from tarvik.config import GameConfig
from tarvik.tournament import InProcessBot, Tournament, run_tournament
from tarvik.tournament.backends import PoolBackend
from tarvik.tournament.leaderboard import to_json

import tournament_kit as kit

GAME = ["--max-turns", "40"]


def test_small_tournament_with_two_jobs(tmp_path):
    maps = kit.write_maps(tmp_path / "maps")
    journal = tmp_path / "t.jsonl"
    done = kit.tarvik("tournament", "builtin:random", "builtin:random", "--maps", str(maps),
                      "--jobs", "2", "--journal", str(journal), "--seed", "7", *GAME)
    assert done.returncode == 0, done.stderr
    entries = kit.lines(journal)
    # The fair rotation: 2 maps x 1 pair x 2 seatings, each match once.
    assert sorted(entry["match"] for entry in entries) == [0, 1, 2, 3]
    seatings = {(entry["map"], tuple(entry["bots"])) for entry in entries}
    assert seatings == {(name, bots) for name in ("open", "walls")
                        for bots in (("builtin:random", "builtin:random#2"),
                                     ("builtin:random#2", "builtin:random"))}
    for entry in entries:
        assert entry["result"]["finished_reason"] and len(entry["result"]["players"]) == 2
        record = orjson.loads((tmp_path / entry["record"]).read_bytes())
        assert record["game"]["seed"] == entry["seed"] and record["result"]["turns"] == entry["result"]["turns"]
    board = kit.tarvik("leaderboard", str(journal), "--json")
    assert board.returncode == 0, board.stderr
    table = orjson.loads(board.stdout)
    assert table["matches"] == 4 and [row["games"] for row in table["bots"]] == [4, 4]
    assert "builtin:random#2" in kit.tarvik("leaderboard", str(journal)).stdout


def test_killed_and_resumed_tournament_ends_like_an_uninterrupted_one(tmp_path):
    maps = kit.write_maps(tmp_path / "maps")
    args = ["builtin:random", "builtin:random", "builtin:random", "--maps", str(maps), "--jobs", "2",
            "--games", "36", "--seed", "3", "--max-turns", "120"]
    whole = tmp_path / "whole.jsonl"
    assert kit.tarvik("tournament", *args, "--journal", str(whole)).returncode == 0

    cut = tmp_path / "cut.jsonl"
    running = kit.start_tarvik("tournament", *args, "--journal", str(cut))
    try:
        deadline = time.monotonic() + 120
        # The first line names the tournament; eight matches follow it.
        while (not cut.exists() or cut.read_bytes().count(b"\n") < 9) and time.monotonic() < deadline:
            assert running.poll() is None, running.stderr.read()
            time.sleep(0.005)
        os.kill(running.pid, signal.SIGKILL)
        running.wait()
        # The workers die with their parent: nothing of the tournament is left.
        assert kit.wait_until_gone(running.pid) == []
    finally:
        kit.kill_session(running.pid)
        running.stderr.close()
    finished = len(kit.lines(cut))
    assert 8 <= finished < 36, "the kill came too late to test a resume"

    resumed = kit.tarvik("tournament", *args, "--journal", str(cut))
    assert resumed.returncode == 0, resumed.stderr
    entries = kit.lines(cut)
    assert sorted(entry["match"] for entry in entries) == list(range(36))  # none played twice
    board = [kit.tarvik("leaderboard", str(path), "--json").stdout for path in (whole, cut)]
    assert board[0] == board[1]
    assert orjson.loads(board[1])["matches"] == 36


def _change_map(maps):
    (maps / "walls.map").write_text(kit.MAP_B.replace("m ..........\nm ..........\n", "m ...%%%%...\nm ..........\n", 1))


@pytest.mark.parametrize("first, then, change, difference", [
    (["--max-turns", "5"], ["--max-turns", "150"], None, "game.max_turns was 5 there, 150 now"),
    (["--seed", "1"], ["--seed", "2"], None, "seed was 1 there, 2 now"),
    ([], ["--turn-ms", "200"], None, "clock.turn_ms was 500 there, 200 now"),
    ([], ["--memory-mb", "512"], None, "bot_limits.memory_mb was 4096 there, 512 now"),
    ([], [], _change_map, "the text of map walls changed"),
])
def test_resume_refuses_the_journal_of_another_tournament(tmp_path, first, then, change, difference):
    maps = kit.write_maps(tmp_path / "maps")
    journal = tmp_path / "t.jsonl"
    common = ["builtin:random", "builtin:random", "--maps", str(maps), "--jobs", "1", "--journal", str(journal)]
    assert kit.tarvik("tournament", *common, *GAME, *first).returncode == 0
    before = journal.read_bytes()
    if change:
        change(maps)
    other = kit.tarvik("tournament", *common, *GAME, *then)
    assert other.returncode == 2 and other.stderr.count("\n") == 1
    assert f"belongs to another tournament: {difference}" in other.stderr
    assert journal.read_bytes() == before


def test_a_journal_in_use_by_a_running_tournament_is_refused(tmp_path):
    maps = kit.write_maps(tmp_path / "maps")
    journal = tmp_path / "t.jsonl"
    # A bot that never answers, given all the time in the world: the first
    # tournament holds its journal until it is stopped.
    args = ["sleep 3600", "builtin:random", "--maps", str(maps), "--jobs", "1", "--journal", str(journal),
            "--first-turn-ms", "3600000", *GAME]
    running = kit.start_tarvik("tournament", *args)
    try:
        deadline = time.monotonic() + 120
        while not journal.exists() or not journal.read_bytes().endswith(b"\n"):
            assert running.poll() is None, running.stderr.read()
            assert time.monotonic() < deadline, "the first tournament never opened its journal"
            time.sleep(0.01)
        second = kit.tarvik("tournament", *args)
        assert second.returncode == 2 and "t.jsonl is in use by another tournament running now" in second.stderr
        assert running.poll() is None and kit.lines(journal) == []
    finally:
        kit.kill_session(running.pid)
        running.wait()
        running.stderr.close()
    assert kit.wait_until_gone(running.pid) == []
    # Its process gone, the journal is free again.
    finished = kit.tarvik("tournament", "builtin:random", "builtin:random", *args[2:])
    assert finished.returncode == 2 and "bots was" in finished.stderr


@pytest.fixture
def tiny_disk(tmp_path):
    """A real 64 KiB file system, full after a few match records."""
    folder = tmp_path / "disk"
    folder.mkdir()
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(folder)],
                             capture_output=True, text=True, check=False)
    if mounted.returncode != 0:
        pytest.skip(f"cannot mount a tmpfs here: {mounted.stderr.strip()}")
    try:
        yield folder
    finally:
        subprocess.run(["umount", str(folder)], check=False)


def test_a_full_disk_stops_the_tournament_in_one_line_and_the_journal_stays_whole(tmp_path, tiny_disk):
    maps = kit.write_maps(tmp_path / "maps")
    journal = tiny_disk / "t.jsonl"
    args = ["builtin:random", "builtin:random", "--maps", str(maps), "--jobs", "2", "--games", "60",
            "--journal", str(journal), "--max-turns", "60"]
    full = kit.tarvik("tournament", *args)
    assert full.returncode == 1 and "Traceback" not in full.stderr
    last = full.stderr.splitlines()[-1]
    assert last.startswith("tarvik: error: cannot write ") and "No space left on device" in last
    data = journal.read_bytes()
    assert data.endswith(b"\n")
    entries = kit.lines(journal)
    assert len(entries) < 60
    for entry in entries:  # every journalled match has its whole record
        assert orjson.loads((tiny_disk / entry["record"]).read_bytes())["game"]["seed"] == entry["seed"]
    # With room again, the same command finishes the tournament, each match once.
    subprocess.run(["mount", "-o", "remount,size=16m", str(tiny_disk)], check=True)
    resumed = kit.tarvik("tournament", *args)
    assert resumed.returncode == 0, resumed.stderr
    assert sorted(entry["match"] for entry in kit.lines(journal)) == list(range(60))


def _tournament(tmp_path, bots, **options):
    maps = kit.write_maps(tmp_path / "maps")
    texts = [(path.stem, path.read_text()) for path in sorted(maps.glob("*.map"))]
    return Tournament(bots=bots, maps=texts, journal=tmp_path / "t.jsonl", seed=5,
                      config=GameConfig(max_turns=30), **options)


def test_a_worker_killed_during_a_match_is_retried(tmp_path):
    marker = tmp_path / "killed"
    killer = InProcessBot("killer", functools.partial(kit.kill_worker_once, str(marker)))
    tournament = _tournament(tmp_path, [killer, InProcessBot("random", kit.random_agent)])
    ratings = run_tournament(tournament, lambda: PoolBackend(2))
    assert marker.exists()  # a worker really died
    entries = kit.lines(tournament.journal)
    assert sorted(entry["match"] for entry in entries) == [0, 1, 2, 3]
    assert all(entry["result"] is not None for entry in entries)
    assert ratings.failed == 0 and ratings.standings["killer"].games == 4


@pytest.mark.parametrize("factory, timeout, error", [
    (kit.kill_worker_always, None, "worker process died during the match (signal SIGKILL)"),
    (kit.stall_forever, 0.5, "went past its wall-clock limit of 0.5 s"),
])
def test_a_match_failing_three_times_is_journalled_without_result(tmp_path, factory, timeout, error):
    tournament = _tournament(tmp_path, [InProcessBot("bad", factory), InProcessBot("random", kit.random_agent)],
                             games=2, match_timeout_s=timeout)
    ratings = run_tournament(tournament, lambda: PoolBackend(2))
    entries = kit.lines(tournament.journal)
    assert sorted(entry["match"] for entry in entries) == [0, 1]
    for entry in entries:
        assert entry["result"] is None and entry["record"] is None and error in entry["error"]
    assert ratings.failed == 2 and to_json(ratings)["failed"] == 2


def test_a_bot_that_always_crashes_is_rated_last(tmp_path):
    bots = [InProcessBot("crasher", kit.crash_always), InProcessBot("random-a", kit.random_agent),
            InProcessBot("random-b", kit.random_agent)]
    tournament = _tournament(tmp_path, bots, players_per_game=2)
    ratings = run_tournament(tournament, lambda: PoolBackend(2))
    table = ratings.table()
    assert table[-1].bot == "crasher" and table[-1].crashes == table[-1].games == 8
    assert all(standing.rating > table[-1].rating for standing in table[:-1])
    assert ratings.failed == 0

"""Bots that misbehave: each is contained, gets its status, and leaves no
process behind, while the other bot's game goes on."""

from __future__ import annotations

import json
import lzma
import os

import pytest

from runnerkit import SMALL, SMALL_MAP, hostile, play, random_subprocess, survivors
from tarvik.config import TimeControl
from tarvik.runner import make_seat, play_match

# A flood takes time to write on a loaded machine: the bot's clock is not under test.
SLOW = TimeControl(turn_ms=5000, bank_ms=0, first_turn_ms=10_000)


@pytest.fixture
def pid_file(tmp_path, monkeypatch):
    path = tmp_path / "pids"
    monkeypatch.setenv("TARVIK_TEST_PIDS", str(path))
    return str(path)


def check_other_seat_played(result, seats, player=1):
    other = seats[player]
    assert other.status == "ok", other.error
    # It had ants throughout, so it was asked (and answered) every turn.
    assert other.turns_answered == result.turns
    assert result.turns == 12 or result.finished_reason != "TurnLimitReached"


FAILING = [
    ("never answers", hostile("silent.py"), "timeout", "no answer within"),
    # Turn 100 ms + bank 200 ms: 250 ms a turn overdraws the bank on the third turn.
    ("answers late", hostile("slow.py", "0.25"), "timeout", "no answer within"),
    ("crashes at start", hostile("crash_at_start.py"), "crash", "exited with status 3"),
    ("crashes mid-game", hostile("crash_mid_game.py", "3"), "crash", "RuntimeError: bug at turn 3"),
    ("closes stdout, keeps running", hostile("close_stdout.py"), "crash", "closed its output"),
    ("exits, children keep its pipes", hostile("forker.py", "exit"), "crash", "ended: exited with status 0"),
    ("100 MB line", hostile("long_line.py"), "invalid", "longer than the cap of 1048576 bytes"),
    ("2 MB of spaces on the answer's line", hostile("blank_flood.py", "2", "one-line"), "invalid",
     "longer than the cap of 1048576 bytes"),
    ("invalid JSON", hostile("raw_line.py", "'{\"orders\": [[1, 2, \"N\"]'"), "invalid", "not JSON"),
    ("a list", hostile("raw_line.py", "'[[1, 2, \"N\"]]'"), "invalid", "a JSON list, not an object"),
    ("orders not a list", hostile("raw_line.py", "'{\"orders\": 5}'"), "invalid", 'no "orders" list'),
    ("no orders key", hostile("raw_line.py", "'{\"order\": []}'"), "invalid", 'no "orders" list'),
    ("null", hostile("raw_line.py", "null"), "invalid", "a JSON NoneType, not an object"),
]


@pytest.mark.parametrize("command, status, fragment", [case[1:] for case in FAILING],
                         ids=[case[0] for case in FAILING])
def test_failing_bot_is_contained(command, status, fragment, pid_file):
    result, seats = play([command, "builtin:random"])
    bad = result.players[0]
    assert (bad.status, seats[0].status) == (status, status)
    assert fragment in bad.error
    # Whatever the scores and the winner, a bot that did not play to the end ranks after one that did.
    assert [p.rank for p in result.players] == [2, 1]
    assert [p["rank"] for p in result.record["players"]] == [2, 1]
    check_other_seat_played(result, seats)
    assert survivors(seats, pid_file) == []


@pytest.mark.parametrize("command, hinted", [
    (hostile("unflushed.py"), True),       # its answers wait in its buffer: nothing ever came out
    (hostile("slow.py", "0.25"), False),   # answered turns before it ran late: no flushing problem
], ids=["never flushes", "answers late"])
def test_a_timeout_suggests_flushing_only_when_the_bot_wrote_nothing(command, hinted, pid_file):
    result, seats = play([command, "builtin:random"])
    bad = result.players[0]
    assert bad.status == "timeout" and "no answer within" in bad.error
    assert ("wrote nothing at all: does it flush its output after each answer?" in bad.error) is hinted
    assert survivors(seats, pid_file) == []


def test_failed_bot_gets_no_more_messages_and_its_ants_stand_still(pid_file):
    result, seats = play([hostile("crash_mid_game.py", "3"), random_subprocess()])
    assert seats[0].turns_answered == 3  # turns 0, 1 and 2
    moved_after_crash = [order for entry in result.record["turns"] if entry["turn"] > 4
                         for order in entry["orders"] if order[0] == 0]
    assert moved_after_crash == []
    check_other_seat_played(result, seats)
    assert survivors(seats, pid_file) == []


def test_huge_negative_and_malformed_numbers_are_dropped_one_by_one(pid_file):
    result, seats = play([hostile("bad_orders.py"), random_subprocess()])
    bad = result.players[0]
    asked = seats[0].turns_answered
    assert bad.status == "ok" and asked == result.turns
    assert bad.dropped_by_reason == {"malformed": 8 * asked, "outside": 2 * asked}
    assert bad.orders_dropped == 10 * asked
    # The one good order of each turn reached the engine.
    assert all(sum(order[0] == 0 for order in entry["orders"]) == 1 for entry in result.record["turns"])
    check_other_seat_played(result, seats)
    assert survivors(seats, pid_file) == []


def test_orders_for_other_ants_outside_cells_and_twice_are_dropped(pid_file):
    result, seats = play([hostile("cheater.py"), "builtin:random"])
    cheat = result.players[0]
    asked = seats[0].turns_answered
    assert cheat.status == "ok" and asked == result.turns
    dropped = cheat.dropped_by_reason
    assert dropped["outside"] == 2 * asked
    assert dropped["duplicate"] >= asked
    assert dropped["not_yours"] >= asked  # the enemy's ants are always in sight
    check_other_seat_played(result, seats)
    assert survivors(seats, pid_file) == []


def test_stderr_flood_is_drained_and_capped(tmp_path, pid_file):
    log_dir = tmp_path / "logs"
    log_dir.mkdir()
    cap = 64 * 1024
    result, seats = play([hostile("stderr_flood.py", "4"), random_subprocess()], log_dir=str(log_dir),
                         log_cap=cap)
    assert result.players[0].status == "ok", result.players[0].error
    log = (log_dir / "seat0.log").read_bytes()
    assert log.startswith(b"noise ") and log.endswith(b"[tarvik: log truncated at 65536 bytes]\n")
    assert cap < len(log) < cap + 100
    check_other_seat_played(result, seats)
    assert survivors(seats, pid_file) == []


def test_a_flood_of_blank_lines_is_skipped_and_counted_once_a_turn(pid_file):
    flood = 2 << 20
    seats = [make_seat(hostile("blank_flood.py", "2"), 0, SMALL.seed, SLOW, sandbox=False),
             make_seat(random_subprocess(), 1, SMALL.seed, SLOW, sandbox=False)]
    result = play_match(SMALL_MAP, seats, SMALL, transcripts=True)
    assert result.players[0].status == "ok", result.players[0].error
    entries = [json.loads(line) for line in lzma.decompress(seats[0].transcript.data()).splitlines()]
    # Counted, not kept: one entry of its size before each answer, not a million empty lines.
    blanks = [(entry["turn"], entry["blank"]) for entry in entries if "blank" in entry]
    assert blanks == [(turn, flood) for turn in range(result.turns)]
    assert [entry["turn"] for entry in entries if "from_bot" in entry] == list(range(result.turns))
    check_other_seat_played(result, seats)
    assert survivors(seats, pid_file) == []


def test_log_truncation_is_noted_when_the_cap_falls_between_two_reads(tmp_path):
    # 1000 bytes a turn in one write (below the pipe's atomic size), so the
    # first turn's output is read whole and fills the log exactly.
    log_dir = tmp_path / "logs"
    log_dir.mkdir()
    result, seats = play([hostile("stderr_per_turn.py", "1000"), "builtin:random"], log_dir=str(log_dir),
                         log_cap=1000)
    assert result.players[0].status == "ok", result.players[0].error
    assert (log_dir / "seat0.log").read_bytes() == b"x" * 1000 + b"\n[tarvik: log truncated at 1000 bytes]\n"


@pytest.mark.parametrize("args", [(), ("away",)], ids=["children in its group", "grandchild in a new group"])
def test_forked_children_that_keep_the_pipes_die_with_the_bot(args, pid_file):
    result, seats = play([hostile("forker.py", *args), random_subprocess()])
    assert result.players[0].status == "ok", result.players[0].error
    with open(pid_file) as f:
        assert len(f.read().split()) == 3  # the bot and two descendants
    check_other_seat_played(result, seats)
    assert survivors(seats, pid_file) == []


def test_bot_ignoring_sigterm_and_the_end_is_killed_after_the_grace(pid_file):
    result, seats = play([hostile("ignore_sigterm.py"), random_subprocess()])
    assert result.players[0].status == "ok"
    check_other_seat_played(result, seats)
    assert survivors(seats, pid_file) == []


def test_a_bot_that_cannot_be_spawned_in_its_directory_is_a_crash(tmp_path):
    script = tmp_path / "bot.sh"
    script.write_text("#!/nonexistent/interpreter\n")
    os.chmod(script, 0o755)
    result, seats = play([str(script), "builtin:random"])
    assert result.players[0].status == "crash"
    assert "cannot start" in result.players[0].error
    check_other_seat_played(result, seats)


@pytest.mark.skipif(bool(os.environ.get("TARVIK_SANITIZED")), reason="no address-space limit under the sanitizer")
def test_address_space_limit_stops_a_memory_hog(pid_file):
    from tarvik.runner.bot_limits import Limits
    # Clocks no loaded machine can run out of: the only failure this test
    # wants to see is the allocation's.
    clock = TimeControl(turn_ms=5000, bank_ms=30000, first_turn_ms=30000)
    result, seats = play([hostile("hog.py", "1024"), "builtin:random"], limits=Limits(memory_mb=512),
                         time_control=clock)
    assert result.players[0].status == "crash"
    assert "MemoryError" in result.players[0].error
    check_other_seat_played(result, seats)
    assert survivors(seats, pid_file) == []
    # Below the limit, the same bot plays on.
    result, _ = play([hostile("hog.py", "64"), "builtin:random"], limits=Limits(memory_mb=512),
                     time_control=clock)
    assert result.players[0].status == "ok", result.players[0].error

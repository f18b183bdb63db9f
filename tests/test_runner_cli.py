"""`tarvik play` as a user runs it: a real process, real bot programs."""

from __future__ import annotations

import importlib.resources
import json
import os
import re
import select
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

from runnerkit import BOTS, SMALL_MAP, hostile, random_subprocess
from sandboxkit import gone, new_token

PLAY = [sys.executable, "-m", "tarvik", "play"]
FAST = ["--turn-ms", "200", "--bank-ms", "400", "--first-turn-ms", "3000"]


@pytest.fixture
def small_map(tmp_path):
    path = tmp_path / "small.map"
    path.write_text(SMALL_MAP)
    return str(path)


@pytest.fixture
def pid_file(tmp_path, monkeypatch):
    path = tmp_path / "pids"
    monkeypatch.setenv("TARVIK_TEST_PIDS", str(path))
    return path


def tarvik(*args, timeout=60, **options):
    return subprocess.run([*PLAY, *args], capture_output=True, text=True, timeout=timeout, **options)


def test_json_result(small_map, tmp_path):
    record = tmp_path / "record.json"
    replay = tmp_path / "replay.json"
    done = tarvik(random_subprocess(), "builtin:random", "--map", small_map, "--max-turns", "10", "--seed", "3",
                  "--json", "--record", str(record), "--replay", str(replay), "--log-dir", str(tmp_path / "logs"),
                  *FAST)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert len(lines) == 1
    result = json.loads(lines[0])
    assert set(result) == {"turns", "finished_reason", "winner", "players"}
    assert (result["turns"], result["finished_reason"], result["winner"]) == (10, "TurnLimitReached", None)
    # Labels a person can tell apart; the commands as given stay beside them and in the record.
    assert [p["bot"] for p in result["players"]] == ["random", "random#2"]
    assert [p["command"] for p in result["players"]] == [random_subprocess(), "builtin:random"]
    assert json.loads(record.read_text())["bots"] == [random_subprocess(), "builtin:random"]
    assert all({"bot", "status", "score", "rank", "orders_dropped"} <= set(p) for p in result["players"])
    assert result["players"][0]["log"] == str(tmp_path / "logs" / "player0.log")
    assert json.loads(record.read_text())["game"]["seed"] == 3
    assert json.loads(replay.read_text())
    assert subprocess.run([sys.executable, "-m", "tarvik", "verify", str(record)]).returncode == 0


@pytest.mark.parametrize("bot, kept", [(random_subprocess(), False), (hostile("last_words.py", "0"), True)],
                         ids=["silent bots", "a bot wrote to stderr"])
def test_a_temporary_log_folder_is_kept_only_when_a_bot_wrote_to_it(small_map, tmp_path, bot, kept):
    temporary = tmp_path / "tmp"
    temporary.mkdir()
    done = tarvik(bot, "builtin:random", "--map", small_map, "--max-turns", "3", "--json", *FAST,
                  env={**os.environ, "TMPDIR": str(temporary)})
    assert done.returncode == 0, done.stderr
    log = json.loads(done.stdout)["players"][0]["log"]
    folders = list(temporary.glob("tarvik-logs-*"))
    if kept:
        assert [Path(log).parent] == folders and Path(log).read_text() == "last words\n"
    else:
        assert (log, folders) == (None, [])


def test_table_without_a_terminal_has_no_progress_line(small_map):
    done = tarvik(hostile("crash_mid_game.py", "2"), "builtin:random", "--map", small_map,
                  "--max-turns", "6", *FAST)
    assert done.returncode == 0, done.stderr
    out = done.stdout
    assert "\x1b" not in out and "turn 3/6" not in out  # no live line, no colour codes
    for header in ("rank", "player", "bot", "status", "score", "ants", "dropped", "time"):
        assert header in out
    assert "Finished after 6 turns: TurnLimitReached" in out
    assert "crash_mid_game" in out and BOTS not in out  # the bot's label, not its command line
    # Whether the runner sees the closed output or the exit first is a race.
    assert re.search(r"player 0 crash: (closed its output|ended): exited with status 1", out)


NOT_EXECUTABLE = os.path.join(BOTS, "_botlib.py")


@pytest.mark.parametrize("args, message", [
    (["--map", "nowhere.map"], "no map file or pool map named 'nowhere.map'"),
    (["--map", "{map}", "--turn-ms", "soon"], "argument --turn-ms: not a whole number: 'soon'"),
    (["--map", "{map}", "--max-turns", "-3"], "argument --max-turns: must not be negative: -3"),
    (["--map", "{map}", "--frobnicate"], "unrecognized arguments: --frobnicate"),
    (["--map", "{map}", "--json", "--watch"], "not allowed with argument"),
    (["builtin:random", "--map", "{map}"], "the map {map} is for 2 players, but 3 bots were given"),
    (["--map", "{four}"], "the map {four} is for 4 players, but 2 bots were given"),
    (["--map", "{bad_map}"], "map {bad_map}: Invalid map"),
    (["--map", "{map}", "--replay", "{tmp}/no/such/dir/replay.json"],
     "cannot write the replay to {tmp}/no/such/dir/replay.json: there is no directory {tmp}/no"),
    (["--map", "{map}", "--record", "{tmp}"], "cannot write the record to {tmp}: it is a directory"),
], ids=["missing map", "bad number", "negative", "unknown option", "json and watch", "too many bots", "too few bots",
        "bad map", "unwritable replay", "record is a directory"])
def test_usage_errors_exit_2_with_one_line_before_any_bot_starts(args, message, small_map, tmp_path, pid_file):
    bad_map = tmp_path / "bad.map"
    bad_map.write_text("rows 2\n")
    four = importlib.resources.files("tarvik.data") / "demo4.map"
    fill = dict(map=small_map, tmp=str(tmp_path), bad_map=str(bad_map), four=str(four))
    done = tarvik(hostile("silent.py"), hostile("silent.py"), *[a.format(**fill) for a in args], *FAST)
    assert done.returncode == 2
    assert done.stdout == ""
    lines = done.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith("tarvik: error: ")
    assert message.format(**fill) in lines[0]
    assert not pid_file.exists()  # no bot was started


@pytest.mark.parametrize("bot, message", [
    ("", "empty bot command"),
    ("no-such-program-here --flag", "bot program not found on PATH: no-such-program-here"),
    ("./missing.py", "bot program not found: ./missing.py"),
    (NOT_EXECUTABLE, f"bot program is not executable: {NOT_EXECUTABLE}"),
    ('python3 unbalanced "quote', "cannot parse bot command"),
    ("builtin:nobody", "unknown built-in bot 'nobody'"),
])
def test_bots_that_cannot_start_are_usage_errors(bot, message, small_map, pid_file):
    done = tarvik(hostile("silent.py"), bot, "--map", small_map)
    assert done.returncode == 2
    lines = done.stderr.splitlines()
    assert len(lines) == 1 and message in lines[0]
    assert not pid_file.exists()


def read_until(process: subprocess.Popen, marker: bytes, seconds: float) -> bytes:
    """What the process wrote to stdout up to and including `marker`."""
    fd, out = process.stdout.fileno(), b""
    deadline = time.monotonic() + seconds
    while marker not in out:
        left = deadline - time.monotonic()
        assert left > 0 and process.poll() is None, f"no {marker!r} in {out[-500:]!r}"
        if select.select([fd], [], [], min(left, 0.5))[0]:
            out += os.read(fd, 1 << 16)
    return out


def test_watch_draws_the_board_and_stops_the_bots_after_ctrl_c(small_map, tmp_path):
    # The bot runs sandboxed (no pid file from inside): found by a token in its command line.
    token = new_token()
    process = subprocess.Popen([*PLAY, hostile("slow.py", "0.1", token), random_subprocess(),
                                "--map", small_map,
                                "--watch", "--max-turns", "500", "--turn-ms", "1000", "--bank-ms", "0"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    # Interrupt once the board of turn 3 is out (the status line of turn 2 is
    # flushed before it), however long a loaded machine takes to get there.
    drawn = read_until(process, b"Turn: 3", seconds=60)
    process.send_signal(signal.SIGINT)
    rest, err = process.communicate(timeout=60)
    out = drawn + rest
    assert process.returncode == 130, err
    assert b"interrupted" in err
    assert out.count(b"Players: 2\nTurn: ") >= 4  # the board was drawn every turn
    assert b"Turn: 2" in out and b"turn 2/500" in out
    assert b"\x1b" not in out  # into a pipe: plain text
    assert gone(token) == []


def test_view_writes_the_viewer_next_to_the_replay(small_map, tmp_path):
    replay = tmp_path / "game.json"
    done = tarvik("builtin:random", "builtin:greedy", "--map", small_map, "--max-turns", "8", "--replay",
                  str(replay), "--view")
    assert done.returncode == 0, done.stderr
    page = tmp_path / "game.html"
    assert f"viewer: {page}" in done.stdout
    assert page.read_text(encoding="utf-8").lstrip().lower().startswith("<!doctype html>")


def test_view_without_a_replay_is_bad_usage(small_map):
    done = tarvik("builtin:random", "builtin:greedy", "--map", small_map, "--view")
    assert done.returncode == 2
    assert done.stderr.strip().splitlines() == ["tarvik: error: --view needs --replay PATH: the viewer shows the replay"]


@pytest.fixture
def full_disk(tmp_path):
    """A real file system of 8 KiB, too small for a replay."""
    mount_point = tmp_path / "full"
    mount_point.mkdir()
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8k", "tmpfs", str(mount_point)],
                             capture_output=True)
    if mounted.returncode != 0:
        pytest.skip(f"cannot mount a tmpfs here: {mounted.stderr.decode().strip()}")
    yield mount_point
    subprocess.run(["umount", str(mount_point)], check=True)


@pytest.mark.parametrize("where", ["full disk", "/dev/full"])
def test_a_replay_that_cannot_be_written_keeps_the_result_and_the_record(where, request, small_map, tmp_path):
    replay = str(request.getfixturevalue("full_disk") / "replay.json") if where == "full disk" else "/dev/full"
    record = tmp_path / "record.json"
    done = tarvik(random_subprocess(), "builtin:random", "--map", small_map, "--max-turns", "12",
                  "--replay", replay, "--record", str(record), *FAST)
    assert done.returncode == 3
    assert "Finished after 12 turns: TurnLimitReached" in done.stdout
    assert "replay:" not in done.stdout  # no path shown for a replay that is not there
    assert done.stderr.count("\n") == 1 and "Traceback" not in done.stderr
    assert done.stderr.startswith("tarvik: ") and "No space left on device" in done.stderr
    assert len(json.loads(record.read_text())["turns"]) == 12
    assert subprocess.run([sys.executable, "-m", "tarvik", "verify", str(record)],
                          capture_output=True).returncode == 0

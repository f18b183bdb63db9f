"""What the commands share: the game, clock and bot-limit options of `play`
and `tournament`, and the usage error that the runner raises."""

from __future__ import annotations

import argparse
import fcntl
import os
import re
import select
import signal
import struct
import subprocess
import sys
import termios
from pathlib import Path

import pytest

from runnerkit import SMALL_MAP, hostile
from tarvik import cli
from tarvik.cli.options import add_match_options

import tournament_kit as kit

CLI_PAGE = Path(__file__).resolve().parent.parent / "docs" / "cli.md"
BOTS = ["builtin:random", "builtin:random"]
BAD_VALUES = [
    ("--max-turns", "-1", "must not be negative"),
    ("--food-rate", "four", "not a whole number: 'four'"),
    ("--fov-radius2", str(1 << 64), f"must be at most {(1 << 64) - 1}"),
    ("--turn-ms", "0", "must be at least 1"),
    ("--bank-ms", "-5", "must not be negative"),
    ("--first-turn-ms", str(10**20), "must be at most 86400000"),
    ("--line-cap", "0", "must be at least 1"),
    ("--memory-mb", str(1 << 50), "must be at most"),
    ("--cpu-seconds", "-1", "must not be negative"),
    ("--seed", str(1 << 64), f"must be at most {(1 << 64) - 1}"),
]


@pytest.fixture
def small_map(tmp_path):
    path = tmp_path / "small.map"
    path.write_text(SMALL_MAP)
    return str(path)


@pytest.mark.parametrize("option, value, message", BAD_VALUES, ids=[case[0] for case in BAD_VALUES])
def test_play_and_tournament_refuse_a_bad_value_alike(option, value, message, small_map, capsys):
    for command in (["play", *BOTS, "--map", small_map], ["tournament", *BOTS]):
        assert cli.main([*command, f"{option}={value}"]) == 2
        lines = capsys.readouterr().err.splitlines()
        assert len(lines) == 1 and lines[0].startswith(f"tarvik: error: argument {option}: {message}"), lines


@pytest.mark.parametrize("bot, options, fragment", [
    (hostile("long_line.py"), ["--line-cap", "1000"], "longer than the cap of 1000 bytes"),
    pytest.param(hostile("hog.py", "1024"), ["--memory-mb", "512"], "MemoryError",
                 marks=pytest.mark.skipif(bool(os.environ.get("TARVIK_SANITIZED")),
                                          reason="no address-space limit under the sanitizer")),
], ids=["line cap", "memory"])
def test_tournament_matches_hold_bot_programs_to_the_limits(bot, options, fragment, tmp_path):
    maps = kit.write_maps(tmp_path / "maps")
    journal = tmp_path / "t.jsonl"
    done = kit.tarvik("tournament", bot, "builtin:random", "--maps", str(maps / "open.map"), "--games", "1",
                      "--jobs", "1", "--max-turns", "5", "--journal", str(journal), *options)
    assert done.returncode == 0, done.stderr
    [entry] = kit.lines(journal)
    seat = entry["bots"].index(bot)
    player = entry["result"]["players"][seat]
    assert player["status"] in ("invalid", "crash") and fragment in player["error"], player


def test_the_runner_does_not_need_the_command_package():
    probe = ("import sys, tarvik.runner, tarvik.errors\n"
             "assert 'tarvik.cli' not in sys.modules, 'tarvik.runner imports tarvik.cli'\n"
             "import tarvik.cli\n"
             "assert tarvik.cli.UsageError is tarvik.errors.UsageError\n")
    done = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr


def long_options(parser: argparse.ArgumentParser) -> dict[str, argparse.Action]:
    return {option: action for action in parser._actions for option in action.option_strings
            if option.startswith("--") and option != "--help"}


def page_section(page: str, command: str) -> str:
    return page.split(f"## `tarvik {command}`\n", 1)[1].split("\n## ", 1)[0]


@pytest.mark.parametrize("command", ["play", "verify", "view", "tournament", "leaderboard"])
def test_the_command_line_page_gives_every_option_with_its_default(command):
    """Each option in its command's section (the options `play` and
    `tournament` share in `play`'s), its table row showing the default."""
    subparsers = next(action for action in cli.build_parser()._actions
                      if isinstance(action, argparse._SubParsersAction))
    scratch = argparse.ArgumentParser()
    add_match_options(scratch)
    shared = long_options(scratch)
    page = CLI_PAGE.read_text(encoding="utf-8")
    for option, action in long_options(subparsers.choices[command]).items():
        section = page_section(page, "play" if option in shared else command)
        rows = [line for line in section.splitlines()
                if line.startswith((f"| `{option}`", f"| `{option} "))]
        assert len(rows) == 1, f"{command} {option}: {len(rows)} rows in docs/cli.md"
        # A default that the help puts in words ("any free port") is left to the reader.
        if type(action.default) is int and "default" not in (action.help or ""):
            assert f"| {action.default} |" in rows[0], (option, action.default, rows[0])


def test_version_is_the_installed_package_version():
    from importlib import metadata

    done = subprocess.run([sys.executable, "-m", "tarvik", "--version"], capture_output=True, text=True, timeout=60)
    assert (done.returncode, done.stdout, done.stderr) == (0, f"tarvik {metadata.version('tarvik_ai')}\n", "")


WATCH = [sys.executable, "-m", "tarvik", "play", "builtin:random", "builtin:greedy", "--watch", "--watch-every", "5",
         "--max-turns", "12"]
ESCAPE = re.compile(rb"\x1b\[[0-?]*[ -/]*[@-~]")


def on_a_terminal(command: list[str], columns: int, env: dict[str, str], interrupt_after: bytes | None = None,
                  status: int = 0) -> bytes:
    """What `command` writes to a real pseudo-terminal `columns` wide (sent
    SIGINT once `interrupt_after` has been written)."""
    leader, follower = os.openpty()
    fcntl.ioctl(follower, termios.TIOCSWINSZ, struct.pack("HHHH", 40, columns, 0, 0))
    process = subprocess.Popen(command, stdin=follower, stdout=follower, stderr=subprocess.PIPE, env=env)
    os.close(follower)
    out = b""
    try:
        while select.select([leader], [], [], 120)[0]:
            try:
                chunk = os.read(leader, 1 << 16)
            except OSError:  # the terminal's last writer is gone
                break
            if not chunk:
                break
            out += chunk
            if interrupt_after is not None and interrupt_after in out:
                process.send_signal(signal.SIGINT)
                interrupt_after = None
    finally:
        os.close(leader)
        err = process.communicate(timeout=120)[1]
    assert process.returncode == status, err
    return out


def terminal_env(columns: str | None = None) -> dict[str, str]:
    env = {key: value for key, value in os.environ.items() if key != "COLUMNS"}
    env["PYTHONPATH"] = os.pathsep.join(sys.path)
    if columns:
        env["COLUMNS"] = columns
    return env


@pytest.mark.parametrize("window, columns_variable, width", [
    (50, None, 50),    # the terminal's own size
    (200, "56", 56),   # COLUMNS wins, as for every terminal program
], ids=["window size", "COLUMNS"])
def test_watch_on_a_terminal_rewrites_a_status_line_that_fits(window, columns_variable, width, small_map):
    out = on_a_terminal([*WATCH, "--map", small_map], window, terminal_env(columns_variable))
    assert out.count(b"\x1b[2J") == 4  # boards at turns 0, 5, 10 and 12
    assert out.rfind(b"\x1b[?25h") > out.rfind(b"\x1b[?25l")  # the cursor shown again
    statuses = {}
    for match in re.finditer(rb"turn (\d+)/12", out):
        line = re.split(rb"[\r\n]|\x1b\[2J", out[match.start():], maxsplit=1)[0]
        statuses[int(match.group(1))] = (out[:match.start()], ESCAPE.sub(b"", line).decode())
    assert sorted(statuses) == list(range(13))
    for turn, (before, line) in statuses.items():
        assert len(line) <= width - 1, (turn, line)
        if turn % 5 and turn != 12:  # rewritten in place: back to the line's start, line cleared
            assert before.endswith(b"\r\x1b[2K") or re.search(rb"\r\x1b\[2K(\x1b\[[0-9;]*m)*$", before), turn
    assert "…" in statuses[1][1]  # two players' figures do not fit: the line is cut, not wrapped


def test_watch_shows_the_cursor_again_after_ctrl_c(small_map):
    command = [*WATCH[:4], hostile("slow.py", "0.1"), "builtin:random", "--watch", "--max-turns", "500",
               "--turn-ms", "1000", "--bank-ms", "0", "--map", small_map]
    out = on_a_terminal(command, 80, terminal_env(), interrupt_after=b"Turn: 3", status=130)
    assert b"Turn: 3" in out and out.rfind(b"\x1b[?25h") > out.rfind(b"\x1b[?25l")


def test_watch_into_a_pipe_is_plain_text(small_map):
    done = subprocess.run([*WATCH, "--map", small_map], capture_output=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert b"\x1b" not in done.stdout
    text = done.stdout.decode()
    for turn in (0, 5, 10, 12):
        assert f"Players: 2\nTurn: {turn}\nPlayer 0: Score = " in text
        assert re.search(rf"^turn {turn}/12  │  0 \S*random .*│  1 \S*greedy ", text, re.MULTILINE)
    board = text.split("Turn: 0\n", 1)[1].split("\n\n", 1)[1].splitlines()[:8]
    assert board == [row[2:] for row in SMALL_MAP.splitlines() if row.startswith("m ")]

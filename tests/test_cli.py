"""What the commands share: the game, clock and bot-limit options of `play`
and `tournament`, and the usage error that the runner raises."""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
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

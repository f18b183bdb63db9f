"""The documentation site: it builds in strict mode (a broken link, anchor or
nav entry fails), and the code it shows really works."""

from __future__ import annotations

import argparse
import re
import subprocess
import sys
from pathlib import Path

import pytest
import tarvik_ai

from botkit import SMALL_MAP, PipeSeat, bot_command
from tarvik import GameConfig, cli
from tarvik.runner import play_match

ROOT = Path(__file__).resolve().parent.parent
DOCS = ROOT / "docs"
FENCE = re.compile(r"^```(\w*)\n(.*?)^```", re.MULTILINE | re.DOTALL)


def code_blocks(page: str, language: str) -> list[str]:
    text = (DOCS / page).read_text(encoding="utf-8")
    return [body for lang, body in FENCE.findall(text) if lang == language]


def test_site_builds_in_strict_mode(tmp_path):
    done = subprocess.run([sys.executable, "-m", "mkdocs", "build", "--strict",
                           "--config-file", str(ROOT / "mkdocs.yml"), "--site-dir", str(tmp_path / "site")],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    built = {path.name for path in (tmp_path / "site").iterdir()}
    assert {"index.html", "rules", "map-format", "bot-protocol", "cli", "api"} <= built


def test_example_bot_plays_a_game_through_the_protocol(tmp_path):
    (example,) = code_blocks("bot-protocol.md", "python")
    bot = tmp_path / "mybot.py"
    bot.write_text(example, encoding="utf-8")
    seats = [PipeSeat("mybot", [sys.executable, str(bot)]), PipeSeat("random", bot_command("random"))]
    result = play_match(SMALL_MAP, seats, GameConfig(max_turns=100, seed=2))
    for seat, player in zip(seats, result.players):
        assert (player.status, player.orders_dropped) == ("ok", 0), (player, seat.log())
        assert seat.returncode == 0, seat.log()
    moved = [order for turn in result.record["turns"] for order in turn["orders"] if order[0] == 0]
    assert moved, "the example bot never moved an ant"


@pytest.mark.parametrize("page", ["map-format.md", "rules.md"])
def test_maps_shown_in_the_docs_are_valid(page):
    maps = [block for block in code_blocks(page, "text") if block.startswith("rows ")]
    assert maps or page == "rules.md"
    for text in maps:
        game = tarvik_ai.Game(text, 77, 5, 1, 4, 10, 100, 0)
        state = game.start()
        assert len(state.ants) == game.players()


def test_worked_map_example_is_as_described():
    worked = next(block for block in code_blocks("map-format.md", "text") if "rows 5" in block)
    state = tarvik_ai.Game(worked, 0, 5, 1, 0, 10, 100, 0).start()
    assert [[(a.row, a.col) for a in ants] for ants in state.ants] == [[(1, 2)], [(3, 4)]]
    assert state.scores == [1, 1]
    rows = [line[2:] for line in worked.splitlines() if line.startswith("m ")]
    water = [(r, c) for r, row in enumerate(rows) for c, ch in enumerate(row) if ch == "%"]
    assert water == [(0, 0), (0, 6), (4, 0), (4, 6)]


@pytest.mark.parametrize("index", range(len(code_blocks("api.md", "python"))))
def test_api_examples_run(index):
    example = code_blocks("api.md", "python")[index]
    done = subprocess.run([sys.executable, "-c", example], cwd=ROOT, capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr


def parser_commands() -> set[str]:
    subparsers = next(action for action in cli.build_parser()._actions
                      if isinstance(action, argparse._SubParsersAction))
    return set(subparsers.choices)


def test_the_command_table_lists_every_command():
    page = (DOCS / "cli.md").read_text(encoding="utf-8")
    table = page.split("\n\n| command |", 1)[1].split("\n\n", 1)[0]
    assert set(re.findall(r"^\| `tarvik (\w+)` \|", table, re.MULTILINE)) == parser_commands()


def test_the_readme_quick_start_runs_every_command():
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    quick_start = readme.split("## Quick start\n", 1)[1].split("\n## ", 1)[0]
    (commands,) = [body for lang, body in FENCE.findall(quick_start) if lang == "sh"]
    assert set(re.findall(r"\btarvik (\w+)", commands)) >= parser_commands()


def test_the_readme_and_the_rl_page_install_the_extra_alike():
    pattern = re.compile(r"pip install '[^']*\[rl\]'")
    readme = set(pattern.findall((ROOT / "README.md").read_text(encoding="utf-8")))
    page = set(pattern.findall((DOCS / "rl.md").read_text(encoding="utf-8")))
    assert len(readme) == 1 and readme == page, (readme, page)

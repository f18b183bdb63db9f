"""The game parameter table (the engine's, exported by tarvik._native) is the
one home of the parameters: pinned here to tarvik_ai.Game's own signature,
and everything made from it (GameConfig, the command-line options, the
documentation's tables) checked against it."""

from __future__ import annotations

import argparse
import ast
import dataclasses
import inspect
import pathlib
import re

import pytest
import tarvik_ai

from tarvik import _native
from tarvik.cli.options import add_game_options, option
from tarvik.config import PARAMETERS, GameConfig
from tarvik.engine import MatchGame, new_game, new_match_game

DOCS = pathlib.Path(__file__).resolve().parent.parent / "docs"
STUB = DOCS.parent / "stubs" / "tarvik_ai-stubs" / "__init__.pyi"
NAMES = [p.name for p in PARAMETERS]


def parameters_of(cls):
    return list(inspect.signature(cls).parameters.values())


def test_the_table_is_the_engine_constructors_parameters():
    params = parameters_of(tarvik_ai.Game)
    assert [p.name for p in params] == ["map_contents", *NAMES, "replay_filename"]
    assert all(p.default is inspect.Parameter.empty for p in params[:-1]) and params[-1].default is None
    assert [p.name for p in parameters_of(MatchGame)] == ["map_text", *NAMES, "replay_filename"]
    # The RL games take the seed at each reset.
    assert [p.name for p in parameters_of(_native.Games)] == ["map_text", "count", *NAMES[:-1], "threads"]
    for p in PARAMETERS:
        assert (p.min, p.max) == (0, 2**64 - 1) and p.min <= p.default <= p.max and p.description


def test_the_stubs_constructor_is_the_table():
    # stubtest checks the stub against the runtime signature too; this says it in the table's terms.
    [game] = [node for node in ast.parse(STUB.read_text()).body if isinstance(node, ast.ClassDef) and node.name == "Game"]
    [new] = [node for node in game.body if isinstance(node, ast.FunctionDef) and node.name == "__new__"]
    assert [arg.arg for arg in new.args.args] == ["cls", "map_contents", *NAMES, "replay_filename"]
    assert len(new.args.defaults) == 1


def test_game_config_is_made_from_the_table():
    fields = dataclasses.fields(GameConfig)
    assert [(f.name, f.default) for f in fields] == [(p.name, p.default) for p in PARAMETERS]
    config = GameConfig(max_turns=7, seed=3)
    assert list(config.as_dict()) == NAMES
    assert config.as_dict() == {**{p.name: p.default for p in PARAMETERS}, "max_turns": 7, "seed": 3}
    with pytest.raises(dataclasses.FrozenInstanceError):
        config.seed = 4


def test_games_are_built_by_name_with_every_parameter(tmp_path):
    # A parameter passed by position to the wrong slot would change these games.
    text = "rows 1\ncols 4\nplayers 2\nm a..b\n"
    config = GameConfig(max_turns=3, fov_radius2=1, food_rate=0, seed=5)
    state = new_game(text, config).start()
    match = new_match_game(text, config)
    match.start()
    assert state.turn == match.turn == 0
    for _ in range(3):
        match.update([])
    assert (match.turn, match.finished_reason) == (3, "TurnLimitReached")


def test_the_game_options_are_the_table_but_the_seed():
    parser = argparse.ArgumentParser()
    add_game_options(parser)
    args = parser.parse_args([])
    assert {name: getattr(args, name) for name in NAMES if name != "seed"} == \
        {p.name: p.default for p in PARAMETERS if p.name != "seed"}
    for p in PARAMETERS:
        if p.name == "seed":
            continue
        with pytest.raises(SystemExit):
            parser.parse_args([option(p.name), str(p.max + 1)])


def table_rows(page: str, heading: str) -> list[list[str]]:
    """The rows of the first table under `heading` in `page`."""
    lines = (DOCS / page).read_text(encoding="utf-8").splitlines()
    below = lines.index(heading)
    start = next(i for i in range(below, len(lines)) if lines[i].startswith("|"))
    rows = []
    for line in lines[start + 2:]:
        if not line.startswith("|"):
            break
        rows.append([cell.strip() for cell in line.strip("|").split("|")])
    return rows


def test_the_documented_game_options_are_the_table():
    parser = argparse.ArgumentParser()
    add_game_options(parser)
    options = [a for a in parser._actions if a.dest in NAMES]
    expected = [[f"`{a.option_strings[0]} N`", str(a.default), a.help] for a in options]
    assert table_rows("cli.md", "### Game options") == expected


def test_the_documented_rl_defaults_are_the_table():
    rows = table_rows("rl.md", "## Game parameters, maps and seeds")
    assert rows == [[f"`{p.name}`", str(p.default)] for p in PARAMETERS if p.name != "seed"]


def test_the_documented_radii_defaults_are_the_table():
    defaults = {p.name: p.default for p in PARAMETERS}
    rows = table_rows("rules.md", "### Distances and radii")
    assert rows and all(int(row[1]) == defaults[re.sub(r"`", "", row[0])] for row in rows)

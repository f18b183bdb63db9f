"""Shared by the viewer's tests: the games (played once per session), the
board that the decoded replay gives at each turn, and hostile replays."""

from __future__ import annotations

import json
from pathlib import Path

import pytest

import viewer_games
from tarvik.viewer import board as B

SMALL_MAP = "rows 3\ncols 5\nplayers 2\nm %.*.%\nm .a0b.\nm %...%\n"


@pytest.fixture(scope="session")
def games(tmp_path_factory):
    """name -> folder with replay.json, truth.json (and record.json), each game played once."""
    root = tmp_path_factory.mktemp("viewer-games")
    made: dict[str, Path] = {}

    def get(name: str) -> Path:
        if name not in made:
            made[name] = viewer_games.make(name, root / name)
        return made[name]

    return get


def load(folder: Path, name: str):
    return json.loads((folder / name).read_text())


def public(value: int):
    """What the page's `cellAt` reports for a cell value."""
    kind = B.kind_of(value)
    if kind == B.LAND:
        return None
    if kind in (B.WATER, B.FOOD):
        return {"kind": B.KIND_NAMES[kind], "player": None, "alive": None}
    return {"kind": B.KIND_NAMES[kind], "player": B.player_of(value), "alive": B.is_alive(value)}


def check_turn(shown: list, truth: dict, cols: int) -> None:
    """`shown` (cellAt of every cell, row-major) against what the engine reported for that turn."""
    dead = []
    for r, (symbols, owners) in enumerate(zip(truth["symbols"], truth["owners"])):
        for c, (symbol, owner) in enumerate(zip(symbols, owners)):
            got = shown[r * cols + c]
            expected = viewer_games.expected_cell(symbol, owner)
            if got is not None and got["kind"] == "Ant" and not got["alive"]:
                # An ant that died in this turn, shown where it died: the
                # engine's board holds what was under it (nothing or a hill).
                assert expected is None or expected["kind"] == "Hill", (truth["turn"], r, c, got, symbol)
                dead.append([r, c, got["player"]])
                continue
            assert got == expected, f"turn {truth['turn']}, cell ({r}, {c}): shown {got}, drawn {symbol!r}"
    if truth.get("dead") is not None:
        assert sorted(dead) == truth["dead"], f"turn {truth['turn']}: dead ants"
    if "dead_seen" in truth:
        assert {tuple(d) for d in truth["dead_seen"]} <= {tuple(d) for d in dead}, f"turn {truth['turn']}: dead ants"


def hostile_map_text() -> str:
    """A valid map whose text is full of things that must stay text in a page."""
    return ("<!-- \"quotes' & </script><script>window.pwned = 1</script> -->\n"
            "\x00 NUL, \u2028 \u2029 non-ASCII: \u00e9\u00e8 \u6f22\u5b57 \U0001F41C\n"
            "rows 3\ncols 5\nplayers 2\nm %.*.%\nm .a0b.\nm %...%\n"
            "]]></style><img src=x onerror=\"window.pwned=2\">\n")

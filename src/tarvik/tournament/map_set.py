"""The maps of a tournament: pool names, map files, or a directory of
`NAME.map` files; each with its number of players."""

from __future__ import annotations

from pathlib import Path

from tarvik.config import GameConfig
from tarvik.engine import new_game

from tarvik.maps import pool_names, resolve


def load(maps: str | None) -> list[tuple[str, str]]:
    """(name, text) of each map: `maps` is a directory, or names and paths
    separated by commas, or None for the whole shipped pool."""
    if maps is None:
        names = pool_names()
        if not names:
            raise ValueError("no map pool is installed: give --maps")
        return [(name, resolve(name)) for name in names]
    directory = Path(maps)
    if directory.is_dir():
        files = sorted(directory.glob("*.map"))
        if not files:
            raise ValueError(f"{maps}: no .map files in this directory")
        return [(file.stem, file.read_text(encoding="utf-8")) for file in files]
    names = [name.strip() for name in maps.split(",") if name.strip()]
    if not names:
        raise ValueError("--maps: no map named")
    return [(name, resolve(name)) for name in names]


def players(name: str, text: str) -> int:
    """The map's number of players; ValueError when the engine refuses it."""
    try:
        return int(new_game(text, GameConfig()).players())
    except Exception as failure:
        raise ValueError(f"map {name}: {failure}") from None

"""What the viewer takes from a match record: the bots' names and statuses,
their dropped orders, and the game's vision radius (for the fog of war)."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

from tarvik.config import GameConfig
from tarvik.viewer.replay import ReplayError


@dataclass(frozen=True)
class Seats:
    names: list[str]
    statuses: list[str] | None
    dropped: list[int] | None
    fov_radius2: int
    fov_from_record: bool


def default_seats(players: int) -> Seats:
    return Seats([f"player {p}" for p in range(players)], None, None, GameConfig().fov_radius2, False)


def read_record(record: Any, players: int, map_text: str) -> Seats:
    """The seats of a match record (as `play_match` makes it) for a replay of `players`."""
    if not isinstance(record, dict):
        raise ReplayError("the match record is not a JSON object")
    game = record.get("game")
    if not isinstance(game, dict) or not isinstance(game.get("map"), str):
        raise ReplayError("the match record has no game map")
    if game["map"] != map_text:
        raise ReplayError("the match record is of another game: its map differs from the replay's")
    fov = game.get("fov_radius2")
    if not (type(fov) is int and 0 <= fov < 1 << 31):
        raise ReplayError("the match record has no valid fov_radius2")
    entries = record.get("players")
    bots = record.get("bots")
    if isinstance(entries, list) and len(entries) == players and all(isinstance(e, dict) for e in entries):
        names = [str(e.get("bot", f"player {p}")) for p, e in enumerate(entries)]
        statuses = [str(e.get("status", "")) for e in entries]
        dropped = [e.get("orders_dropped") if type(e.get("orders_dropped")) is int else 0 for e in entries]
        return Seats(names, statuses, dropped, fov, True)
    if isinstance(bots, list) and len(bots) == players:
        return Seats([str(b) for b in bots], None, None, fov, True)
    raise ReplayError(f"the match record does not name {players} bots")

"""What one player may know each turn: its own live ants, the union of what
they see, its hive, every player's score and the turn. Nothing else of the
board ever reaches a bot. The messages that carry them are
`tarvik.protocol`'s (which imports this module, never the other way)."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

from tarvik.config import GameConfig

# A seen entity: (kind, row, col, player, alive); player and alive are None for
# water and food, as the engine reports them.
Seen = tuple[str, int, int, "int | None", "bool | None"]


@dataclass(frozen=True, slots=True)
class GameInfo:
    """What a bot is told once, before the first turn."""

    player: int
    players: int
    rows: int
    cols: int
    fov_radius2: int
    attack_radius2: int
    food_radius2: int
    max_turns: int
    turn_ms: int

    @classmethod
    def for_seat(cls, player: int, players: int, rows: int, cols: int,
                 config: GameConfig, turn_ms: int) -> GameInfo:
        return cls(player, players, rows, cols, config.fov_radius2, config.attack_radius2,
                   config.food_radius2, config.max_turns, turn_ms)


@dataclass(frozen=True, slots=True)
class PlayerView:
    """One player's view of one turn. `ants` are the player's live ants and
    `seen` what they see together, each entity once, both in row-major order
    (within a cell, a hill before the ant standing on it)."""

    info: GameInfo
    turn: int
    ants: list[tuple[int, int]]
    seen: list[Seen]
    scores: list[int]
    hive: int

    @property
    def player(self) -> int:
        return self.info.player


def _seen_order(entity: Seen) -> tuple[int, int, bool]:
    kind, row, col, _, _ = entity
    return row, col, kind != "Hill"


def player_view(state: Any, info: GameInfo) -> PlayerView:
    """The view of `info.player` in a `tarvik_ai.GameState`."""
    ants = state.ants[info.player]
    cells = []
    seen: dict[Seen, None] = {}
    for ant in ants:
        cells.append((ant.row, ant.col))
        for e in ant.field_of_vision:
            seen[(e.name, e.row, e.col, e.player, e.alive)] = None
    return PlayerView(info, state.turn, cells, sorted(seen, key=_seen_order),
                      state.scores, state.hive[info.player])

"""Game parameters and time controls, with the defaults every command shares."""

from __future__ import annotations

from dataclasses import asdict, dataclass


@dataclass(frozen=True, slots=True)
class GameConfig:
    """The `tarvik_ai.Game` constructor's arguments after the map text, under their names."""

    fov_radius2: int = 77
    attack_radius2: int = 5
    food_radius2: int = 1
    food_rate: int = 4
    max_turns: int = 500
    max_colony_size: int = 100
    seed: int = 0

    def as_dict(self) -> dict[str, int]:
        return asdict(self)


@dataclass(frozen=True, slots=True)
class TimeControl:
    """A chess-clock style budget per bot: each turn may take `turn_ms`; time
    beyond it is drawn from `bank_ms`, shared by the whole game. The first
    turn (the bot also starts up then) gets `first_turn_ms` instead."""

    turn_ms: int = 500
    bank_ms: int = 10_000
    first_turn_ms: int = 5_000

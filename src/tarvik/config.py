"""Game parameters and time controls, with the defaults every command shares.

The game parameters come from the engine's own table (`PARAMETERS`, exported
by `tarvik._native`): `GameConfig` has one field per row, in the `Game`
constructor's order, so a parameter added to the engine appears here, in the
command-line options and in the documentation's table without another edit.
"""

from __future__ import annotations

from dataclasses import asdict, dataclass, field, make_dataclass
from typing import Any, NamedTuple

from tarvik import _native


class GameParameter(NamedTuple):
    """One row of the engine's parameter table."""

    name: str
    default: int
    min: int
    max: int
    description: str


PARAMETERS: tuple[GameParameter, ...] = tuple(GameParameter(*row) for row in _native.PARAMETERS)


def _as_dict(self: Any) -> dict[str, int]:
    return asdict(self)


GameConfig = make_dataclass(
    "GameConfig", [(p.name, int, field(default=p.default)) for p in PARAMETERS],
    namespace={"as_dict": _as_dict,
               "__doc__": "The `tarvik_ai.Game` constructor's arguments after the map text, under their names."},
    frozen=True, slots=True, module=__name__)


@dataclass(frozen=True, slots=True)
class TimeControl:
    """A chess-clock style budget per bot: each turn may take `turn_ms`; time
    beyond it is drawn from `bank_ms`, shared by the whole game. The first
    turn (the bot also starts up then) gets `first_turn_ms` instead."""

    turn_ms: int = 500
    bank_ms: int = 10_000
    first_turn_ms: int = 5_000

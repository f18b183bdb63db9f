"""The board as the viewer keeps it: one 32-bit value per cell, and the board
of a map text as `tarvik.maps.decode` reads it.

Cell value (the page's `board.js` reads the same bits):

    bits 0-2   kind: 0 land, 1 water, 2 food, 3 hill, 4 ant
    bit  3     alive (hills and ants)
    bits 4-7   player (hills and ants)
    bit  8     the ant stands on a hill
    bit  9     that hill is intact
    bits 10-13 that hill's player

An ant that died in the turn shown is an ant value with bit 3 clear; the hill
it stood on, if any, is kept underneath as for a live ant.
"""

from __future__ import annotations

from tarvik.maps.decode import ANTS, ANTS_ON_HILLS, HILLS, Decoded
from tarvik.maps.decode import FOOD as FOOD_CHAR, LAND as LAND_CHAR, WATER as WATER_CHAR

LAND, WATER, FOOD, HILL, ANT = 0, 1, 2, 3, 4
KIND_NAMES = ("Land", "Water", "Food", "Hill", "Ant")
ALIVE = 1 << 3
UNDER = 1 << 8
UNDER_ALIVE = 1 << 9
MAX_PLAYERS = 10


def hill(player: int, alive: bool = True) -> int:
    return HILL | (ALIVE if alive else 0) | player << 4


def ant(player: int, alive: bool = True, under: int | None = None) -> int:
    """An ant value; `under` is the hill value it stands on, if any."""
    value = ANT | (ALIVE if alive else 0) | player << 4
    if under is not None:
        value |= UNDER | (UNDER_ALIVE if under & ALIVE else 0) | player_of(under) << 10
    return value


def kind_of(value: int) -> int:
    return value & 7


def player_of(value: int) -> int:
    return (value >> 4) & 15


def is_alive(value: int) -> bool:
    return bool(value & ALIVE)


def hill_under(value: int) -> int | None:
    """The hill value an ant stands on, or None."""
    if not value & UNDER:
        return None
    return hill((value >> 10) & 15, bool(value & UNDER_ALIVE))


# The value each map character puts in its cell.
_CELL_VALUES = {LAND_CHAR: LAND, WATER_CHAR: WATER, FOOD_CHAR: FOOD,
                **{c: hill(p) for p, c in enumerate(HILLS)},
                **{c: ant(p) for p, c in enumerate(ANTS)},
                **{c: ant(p, under=hill(p)) for p, c in enumerate(ANTS_ON_HILLS)}}


def map_cells(decoded: Decoded) -> tuple[list[int], list[bool]]:
    """The cell values of a decoded map text, and which cells hold an ant written in the map."""
    cells = [_CELL_VALUES[char] for char in decoded.cells]
    return cells, [kind_of(value) == ANT for value in cells]

"""The board as the viewer keeps it: one 32-bit value per cell, and the board
that a map text describes, read with the engine's own patterns.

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

import re

LAND, WATER, FOOD, HILL, ANT = 0, 1, 2, 3, 4
KIND_NAMES = ("Land", "Water", "Food", "Hill", "Ant")
ALIVE = 1 << 3
UNDER = 1 << 8
UNDER_ALIVE = 1 << 9
MAX_PLAYERS = 10

# The engine's patterns. Python's `re` matches them as the engine does (`\d`
# takes any Unicode digit, `.` stops only at a line feed, the search is
# unanchored), except that its `\s` and `str.strip` also take U+001C-U+001F,
# which are not Unicode white space: so white space is spelled out.
WHITE_SPACE = "\t\n\x0b\x0c\r \x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000"
ROWS_COLS = re.compile(rf"rows (\d+)[{WHITE_SPACE}]+cols (\d+)")
PLAYERS = re.compile(r"players (\d+)")
MAP_ROW = re.compile(r"m (.*)")
U64_MAX = (1 << 64) - 1


class MapTextError(ValueError):
    """The map text is one the engine refuses."""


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


def _number(digits: str, what: str) -> int:
    # The engine converts only plain ASCII decimals; `\d` also admits other digits.
    if not (digits.isascii() and digits.isdigit()):
        raise MapTextError(f"the {what} number {digits!r} is not a plain decimal")
    value = int(digits)
    if value > U64_MAX:
        raise MapTextError(f"the {what} number {digits} is too large")
    return value


def _cell_value(char: str) -> int | None:
    """The value a map character puts in its cell; None for land."""
    if char == ".":
        return None
    if char == "%":
        return WATER
    if char == "*":
        return FOOD
    if "0" <= char <= "9":
        return hill(ord(char) - ord("0"))
    if "a" <= char <= "j":
        return ant(ord(char) - ord("a"))
    if "A" <= char <= "J":
        player = ord(char) - ord("A")
        return ant(player, under=hill(player))
    raise MapTextError(f"Invalid character value: {char}")


def parse_header(text: str) -> tuple[int, int, int]:
    """(rows, cols, players) as the engine reads them."""
    size = ROWS_COLS.search(text)
    if size is None:
        raise MapTextError("the map text has no 'rows N cols M' header")
    rows, cols = _number(size.group(1), "rows"), _number(size.group(2), "cols")
    players = PLAYERS.search(text)
    if players is None:
        raise MapTextError("the map text has no 'players N' line")
    return rows, cols, _number(players.group(1), "players")


def parse_cells(text: str, rows: int, cols: int) -> tuple[list[int], list[bool]]:
    """The cell values of a map text, and which cells hold an ant written in the map."""
    size = rows * cols
    cells = [LAND] * size
    map_ant = [False] * size
    for n, match in enumerate(MAP_ROW.finditer(text)):
        for k, char in enumerate(match.group(1).strip(WHITE_SPACE)):
            value = _cell_value(char)
            if value is None:
                continue
            index = n * cols + k
            if index >= size:
                raise MapTextError(f"map row {n} puts {char!r} at cell {index}, beyond the {size} cells")
            cells[index] = value
            map_ant[index] = kind_of(value) == ANT
    return cells, map_ant

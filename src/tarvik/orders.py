"""The rules of play for orders: what a bot may order, and how the orders of
all players become the one list the engine takes.

A bot may order only its own ants: an order must name a cell that holds one of
the player's live ants at the start of the turn, at most once (the first order
for a cell wins). Everything else is dropped and counted under one reason:

- ``malformed``: not a ``[row, col, direction]`` triple of two integers below
  2**64 and one of "N", "E", "S", "W";
- ``outside``: a coordinate outside the map (negative numbers included);
- ``not_yours``: no live ant of the player stands there;
- ``duplicate``: the cell was already ordered this turn.

The engine applies orders in list order, so the merge must not favour a seat:
on the update that produces turn t, the players take one order each in turn,
round after round, starting with player t mod n; a player whose orders have
run out is skipped.
"""

from __future__ import annotations

from collections import Counter
from collections.abc import Iterable, Sequence
from typing import Any

import tarvik_ai

DROP_REASONS = ("malformed", "outside", "not_yours", "duplicate")
DIRECTION_LETTERS = ("N", "E", "S", "W")
DIRECTIONS = {"N": tarvik_ai.Direction.North, "E": tarvik_ai.Direction.East,
              "S": tarvik_ai.Direction.South, "W": tarvik_ai.Direction.West}
_U64_LIMIT = 1 << 64

# An order as the runner keeps it: (row, col, direction letter).
Order = tuple[int, int, str]
# A merged order as the match record keeps it: (player, row, col, direction letter).
PlayerOrder = tuple[int, int, int, str]


def _is_index(value: Any) -> bool:
    return type(value) is int


def filter_orders(raw: Iterable[Any], own_cells: set[tuple[int, int]], rows: int, cols: int,
                  dropped: Counter[str]) -> list[Order]:
    """The legal orders of one player, in the bot's order; `dropped` counts the rest by reason."""
    kept: list[Order] = []
    ordered: set[tuple[int, int]] = set()
    for entry in raw:
        if not (isinstance(entry, (list, tuple)) and len(entry) == 3):
            dropped["malformed"] += 1
            continue
        row, col, letter = entry
        if not (_is_index(row) and _is_index(col) and row < _U64_LIMIT and col < _U64_LIMIT
                and isinstance(letter, str) and letter in DIRECTIONS):
            dropped["malformed"] += 1
        elif not (0 <= row < rows and 0 <= col < cols):
            dropped["outside"] += 1
        elif (row, col) not in own_cells:
            dropped["not_yours"] += 1
        elif (row, col) in ordered:
            dropped["duplicate"] += 1
        else:
            ordered.add((row, col))
            kept.append((row, col, letter))
    return kept


def merge_orders(per_player: Sequence[Sequence[Order]], turn: int) -> list[PlayerOrder]:
    """Interleave the players' filtered orders for the update that produces `turn`."""
    players = len(per_player)
    if players == 0:
        return []
    seats = [(turn + k) % players for k in range(players)]
    merged: list[PlayerOrder] = []
    longest = max(len(orders) for orders in per_player)
    for index in range(longest):
        for player in seats:
            orders = per_player[player]
            if index < len(orders):
                row, col, letter = orders[index]
                merged.append((player, row, col, letter))
    return merged


def to_actions(merged: Iterable[PlayerOrder]) -> list[tarvik_ai.Action]:
    action = tarvik_ai.Action
    return [action(row, col, DIRECTIONS[letter]) for _, row, col, letter in merged]

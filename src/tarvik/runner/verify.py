"""Re-playing a match record through the engine.

A record holds the map, the parameters (seed included) and every turn's
merged orders, which is all the engine needs to play the same game again
(ant identifiers differ, being random by design; nothing else may). The
re-play checks each turn's order list against the rules of play: grouped by
player, every order passes `filter_orders` without a drop (a live ant of
that player on the cell at the start of the turn, no cell ordered twice),
and the list is exactly `merge_orders` of those groups for that turn. Then
the game must end as the record says.

What this proves is that the record is a game of these rules from these
orders. It cannot prove who chose the orders: a record is a file anyone can
write, and it carries no signature.
"""

from __future__ import annotations

from collections import Counter
from typing import Any

from tarvik.engine_error import EngineError
from tarvik.orders import Order, PlayerOrder, filter_orders, merge_orders, to_actions
from tarvik.record import MatchRecord, RecordError, parse
from tarvik.runner.match import finished_reason_name, new_game

__all__ = ["RecordError", "verify_record"]


def verify_record(record: MatchRecord | Any) -> list[str]:
    """The differences between the record and its re-play, in the order met;
    empty when the record re-plays exactly. `record` is a `MatchRecord` or
    its parsed JSON (`RecordError` when that is not a record's shape). The
    re-play stops at the first turn that shows a difference (everything after
    it would differ anyway)."""
    if not isinstance(record, MatchRecord):
        record = parse(record)
    try:
        game = new_game(record.map_text, record.config)
        state = game.start()
        players, rows, cols = game.players(), game.height(), game.width()
    except (EngineError, ValueError, TypeError, OverflowError) as failure:
        return [f"the engine refuses the record's game: {failure}"]
    if len(record.bots) != players:
        return [f"the record names {len(record.bots)} bots for a map of {players} players"]
    for index, (number, orders) in enumerate(record.turns):
        expected_turn = index + 1
        if number != expected_turn:
            return [f"turn entry {index}: expected turn {expected_turn}, found {number}"]
        if state.finished:
            return [f"turn {expected_turn}: the game already finished at turn {state.turn}"]
        own = [{(ant.row, ant.col) for ant in ants} for ants in state.ants]
        problem = _orders_problem(orders, own, rows, cols, expected_turn)
        if problem:
            return [f"turn {expected_turn}: {problem}"]
        state = game.update(to_actions(orders))
    return _result_differences(record, state)


def _orders_problem(orders: list[PlayerOrder], own: list[set[tuple[int, int]]], rows: int, cols: int,
                    turn: int) -> str | None:
    """Why `orders` is not the list the rules of play make of its players' orders, or None."""
    per_player: list[list[Order]] = [[] for _ in own]
    for order in orders:
        player, row, col, letter = order
        if player >= len(own):
            return f"order {list(order)} for player {player}, who is not in the game"
        per_player[player].append((row, col, letter))
    for player, given in enumerate(per_player):
        dropped: Counter[str] = Counter()
        kept = filter_orders(given, own[player], rows, cols, dropped)
        if dropped:
            return _first_drop(player, given, kept, own[player], rows, cols)
    merged = merge_orders(per_player, turn)
    for position, (order, fair) in enumerate(zip(orders, merged)):
        if tuple(order) != fair:
            return (f"order {position} is {list(order)}, but the fair merge of the players' orders puts "
                    f"{list(fair)} there")
    return None


def _first_drop(player: int, given: list[Order], kept: list[Order], own: set[tuple[int, int]], rows: int,
                cols: int) -> str:
    """The first order of `player` that the filter dropped, and why."""
    # `kept` is `given` less the dropped orders, in order: the first mismatch is the first drop.
    first = next(i for i, order in enumerate(given) if i >= len(kept) or kept[i] != order)
    dropped: Counter[str] = Counter()
    filter_orders(given[:first + 1], own, rows, cols, dropped)
    row, col, letter = given[first]
    order = [player, row, col, letter]
    reason = next(iter(dropped))
    if reason == "outside":
        return f"order {order}: ({row}, {col}) is outside the {rows}x{cols} map"
    if reason == "duplicate":
        return f"order {order}: ({row}, {col}) ordered twice"
    return f"order {order}: player {player} has no live ant at ({row}, {col})"


def _result_differences(record: MatchRecord, state: Any) -> list[str]:
    if not state.finished:
        return [f"the game is not finished after the record's {len(record.turns)} turns"]
    expected = record.result
    actual = {"turns": state.turn, "finished_reason": finished_reason_name(state.finished_reason),
              "winner": state.winner, "scores": list(state.scores)}
    return [f"result {key}: the record says {getattr(expected, key)!r}, the re-play gives {value!r}"
            for key, value in actual.items() if getattr(expected, key) != value]

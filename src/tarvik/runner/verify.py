"""Re-playing a match record through the engine.

A record holds the map, the parameters (seed included) and every turn's
merged orders, which is all the engine needs to play the same game again
(ant identifiers differ, being random by design; nothing else may). The
re-play checks that every order was legal when it was given (a live ant of
that player stands on the cell at the start of the turn, and no cell is
ordered twice in one turn) and that the game ends as the record says.
"""

from __future__ import annotations

from typing import Any

from tarvik.config import GameConfig
from tarvik.engine import EngineError, finished_reason_name, new_game
from tarvik.orders import DIRECTIONS, to_actions
from tarvik.runner.match import RECORD_VERSION


class RecordError(ValueError):
    """A record that cannot be re-played at all (missing fields, wrong version)."""


def _config(record: dict[str, Any]) -> tuple[str, GameConfig]:
    if not isinstance(record, dict):
        raise RecordError("a match record is a JSON object")
    if record.get("version") != RECORD_VERSION:
        raise RecordError(f"unknown record version {record.get('version')!r} (expected {RECORD_VERSION})")
    game = record.get("game")
    if not isinstance(game, dict) or not isinstance(game.get("map"), str):
        raise RecordError('no "game" object with the map text')
    try:
        config = GameConfig(**{name: game[name] for name in GameConfig.__slots__})
    except KeyError as missing:
        raise RecordError(f'the game parameter {missing.args[0]} is missing') from None
    if not all(type(value) is int for value in config.as_dict().values()):
        raise RecordError("game parameters must be integers")
    for key in ("turns", "result"):
        if key not in record:
            raise RecordError(f'no "{key}" in the record')
    return game["map"], config


def _order_problem(order: Any, own: list[set[tuple[int, int]]], ordered: set[tuple[int, int]]) -> str | None:
    if not (isinstance(order, list) and len(order) == 4):
        return f"malformed order {order!r}"
    player, row, col, letter = order
    if not (type(player) is int and type(row) is int and type(col) is int and letter in DIRECTIONS):
        return f"malformed order {order!r}"
    if not 0 <= player < len(own):
        return f"order {order!r} for player {player}, who is not in the game"
    if (row, col) not in own[player]:
        return f"order {order!r}: player {player} has no live ant at ({row}, {col})"
    if (row, col) in ordered:
        return f"order {order!r}: ({row}, {col}) ordered twice"
    ordered.add((row, col))
    return None


def verify_record(record: Any) -> list[str]:
    """The differences between the record and its re-play, in the order met;
    empty when the record re-plays exactly. The re-play stops at the first
    turn that shows a difference (everything after it would differ anyway)."""
    try:
        map_text, config = _config(record)
    except RecordError as failure:
        return [f"bad record: {failure}"]
    try:
        game = new_game(map_text, config)
        state = game.start()
    except (EngineError, ValueError, TypeError, OverflowError) as failure:
        return [f"the engine refuses the record's game: {failure}"]
    turns = record["turns"]
    if not isinstance(turns, list):
        return ['bad record: "turns" is not a list']
    for index, entry in enumerate(turns):
        expected_turn = index + 1
        if not isinstance(entry, dict) or entry.get("turn") != expected_turn:
            return [f"turn entry {index}: expected turn {expected_turn}, found {_turn_of(entry)!r}"]
        if state.finished:
            return [f"turn {expected_turn}: the game already finished at turn {state.turn}"]
        orders = entry.get("orders")
        if not isinstance(orders, list):
            return [f"turn {expected_turn}: no orders list"]
        own = [{(ant.row, ant.col) for ant in ants} for ants in state.ants]
        ordered: set[tuple[int, int]] = set()
        problems = [problem for order in orders if (problem := _order_problem(order, own, ordered))]
        if problems:
            return [f"turn {expected_turn}: {problem}" for problem in problems]
        state = game.update(to_actions(orders))
    return _result_differences(record["result"], state, len(turns))


def _turn_of(entry: Any) -> Any:
    return entry.get("turn") if isinstance(entry, dict) else entry


def _result_differences(expected: Any, state: Any, turns: int) -> list[str]:
    if not state.finished:
        return [f"the game is not finished after the record's {turns} turns"]
    if not isinstance(expected, dict):
        return ['bad record: "result" is not an object']
    actual = {"turns": state.turn, "finished_reason": finished_reason_name(state.finished_reason),
              "winner": state.winner, "scores": list(state.scores)}
    return [f"result {key}: the record says {expected.get(key)!r}, the re-play gives {value!r}"
            for key, value in actual.items() if expected.get(key) != value]

"""The bot protocol (version 1): every message, built and read here.

One JSON object per line, UTF-8, ending in a newline.

runner → bot: `start` once, `turn` every turn in which the bot's player has a
live ant, `end` once; bot → runner: one `{"orders": [[row, col, "N"|"E"|"S"|"W"], ...]}`
line per `turn`, which may carry an optional `"debug"` object next to the orders
(drawings for the viewer, see `tarvik.runner.debug_drawings`). The runner's hot path writes the `turn` line in C++
(`MatchGame.view_message`); its bytes are those of `encode_turn` here.
"""

from __future__ import annotations

import json
from collections.abc import Iterable
from typing import Any

import orjson

from tarvik.player_views import GameInfo, PlayerView

VERSION = 1
PROTOCOL_VERSION = VERSION

__all__ = ["PROTOCOL_VERSION", "VERSION", "InvalidLine", "decode_message", "decode_orders", "encode",
           "decode_answer", "encode_end", "encode_orders", "encode_start", "encode_turn", "end_message", "orders_message",
           "read_start", "read_turn", "start_message", "turn_message"]

# Integers longer than this many digits cannot be below 2**64; the fallback
# decoder keeps them as text so that the order is dropped as malformed instead
# of the whole line failing (or a 100,000-digit number costing seconds).
_LONGEST_INDEX = 20


class InvalidLine(ValueError):
    """A line that is not a JSON object with an `orders` list."""


# -- messages as dicts ---------------------------------------------------------
def start_message(info: GameInfo) -> dict[str, Any]:
    return {"type": "start", "protocol": VERSION, "player": info.player, "players": info.players,
            "rows": info.rows, "cols": info.cols, "fov_radius2": info.fov_radius2,
            "attack_radius2": info.attack_radius2, "food_radius2": info.food_radius2,
            "max_turns": info.max_turns, "turn_ms": info.turn_ms}


def turn_message(view: PlayerView) -> dict[str, Any]:
    return {"type": "turn", "turn": view.turn, "ants": [list(cell) for cell in view.ants],
            "seen": [{"kind": kind, "row": row, "col": col, "player": player, "alive": alive}
                     for kind, row, col, player, alive in view.seen],
            "scores": view.scores, "hive": view.hive}


def end_message(turn: int, finished_reason: str, winner: int | None, scores: list[int]) -> dict[str, Any]:
    return {"type": "end", "turn": turn, "finished_reason": finished_reason, "winner": winner, "scores": scores}


def orders_message(orders: Iterable[Any]) -> dict[str, Any]:
    return {"orders": [list(order) for order in orders]}


# -- lines ---------------------------------------------------------------------
def encode(message: dict[str, Any]) -> bytes:
    return orjson.dumps(message) + b"\n"


def encode_start(info: GameInfo) -> bytes:
    return encode(start_message(info))


def encode_turn(view: PlayerView) -> bytes:
    return encode(turn_message(view))


def encode_end(turn: int, finished_reason: str, winner: int | None, scores: list[int]) -> bytes:
    return encode(end_message(turn, finished_reason, winner, scores))


def encode_orders(orders: Iterable[Any]) -> bytes:
    return encode(orders_message(orders))


# -- reading, the bot's side -----------------------------------------------------
def decode_message(line: bytes) -> dict[str, Any]:
    """A runner's message, or an empty one (which a bot ignores) for a line
    that is not a JSON object: bots skip what they do not understand."""
    try:
        message = orjson.loads(line)
    except orjson.JSONDecodeError:
        return {}
    return message if isinstance(message, dict) else {}


def read_start(message: dict[str, Any]) -> GameInfo:
    return GameInfo(*(message[name] for name in GameInfo.__slots__))


def read_turn(info: GameInfo, message: dict[str, Any]) -> PlayerView:
    seen = [(e["kind"], e["row"], e["col"], e["player"], e["alive"]) for e in message["seen"]]
    return PlayerView(info, message["turn"], [(row, col) for row, col in message["ants"]], seen,
                      message["scores"], message["hive"])


# -- reading, the runner's side --------------------------------------------------
def _parse_int(text: str) -> int | str:
    return int(text) if len(text.lstrip("-")) <= _LONGEST_INDEX else text


def _loads(line: bytes) -> Any:
    try:
        return orjson.loads(line)
    except orjson.JSONDecodeError:
        pass
    # orjson refuses what the standard decoder reads (NaN, 1e400); numbers
    # are the only such case worth a second look, and they end up malformed.
    try:
        return json.loads(line, parse_int=_parse_int)
    except (ValueError, RecursionError) as failure:
        raise InvalidLine(f"not JSON: {failure}") from None


def decode_orders(line: bytes) -> list[Any]:
    """The raw order list of one answer line (entries are checked later, one by one)."""
    return decode_answer(line)[0]


def decode_answer(line: bytes) -> tuple[list[Any], Any]:
    """The raw order list of one answer line and its raw `debug` value (None
    when the line has none); both are checked later, entry by entry."""
    message = _loads(line)
    if not isinstance(message, dict):
        raise InvalidLine(f"a JSON {type(message).__name__}, not an object")
    orders = message.get("orders")
    if not isinstance(orders, list):
        raise InvalidLine('no "orders" list in the object')
    return orders, message.get("debug")

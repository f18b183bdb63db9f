"""The runner's side of the bot protocol (version 1): one JSON object per line.

runner → bot: a `start` message once, a `turn` message every turn in which the
bot's player has a live ant, an `end` message once; bot → runner: one line
`{"orders": [[row, col, "N"|"E"|"S"|"W"], ...]}` per `turn` message.
"""

from __future__ import annotations

import json
from typing import Any

import orjson

from tarvik.views import PROTOCOL_VERSION, GameInfo, PlayerView

__all__ = ["PROTOCOL_VERSION", "InvalidLine", "decode_orders", "encode", "encode_start", "encode_turn"]
# Integers longer than this many digits cannot be below 2**64; the fallback
# decoder keeps them as text so that the order is dropped as malformed instead
# of the whole line failing (or a 100,000-digit number costing seconds).
_LONGEST_INDEX = 20


class InvalidLine(ValueError):
    """A line that is not a JSON object with an `orders` list."""


def encode(message: dict[str, Any]) -> bytes:
    return orjson.dumps(message) + b"\n"


def encode_start(info: GameInfo) -> bytes:
    return encode(info.to_message())


def encode_turn(view: PlayerView) -> bytes:
    return encode(view.to_message())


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
    message = _loads(line)
    if not isinstance(message, dict):
        raise InvalidLine(f"a JSON {type(message).__name__}, not an object")
    orders = message.get("orders")
    if not isinstance(orders, list):
        raise InvalidLine('no "orders" list in the object')
    return orders

"""The match record: built, written and read here, and nowhere else.

A record holds what decides the game (the map text, the parameters with the
seed, every turn's merged orders) and what the runner saw of the bots (their
commands, statuses, dropped orders, clocks), then the result:

    {"version": 1,
     "game": {"map": TEXT, <every GameConfig field>},
     "bots": [COMMAND, ...],
     "sandboxed": true,    # no bot program of the match ran outside a sandbox
     "turns": [{"turn": 1, "orders": [[player, row, col, "N"|"E"|"S"|"W"], ...]}, ...],
     "players": [{"bot", "status", "orders_dropped", "dropped_by_reason", "time_ms", "error",
                  "rank"?, "failed_turn"?}, ...],
     "result": {"turns", "finished_reason", "winner", "scores"},
     "debug": [{"turn", "player", "text", "marks", "note"?}, ...],   # optional
     "fork": {"source": SHA256, "turn": T}}                           # optional

The optional members came later; a record without them reads as before.
`rank` is the seat's place in the result (`tarvik.runner.result.ranks`);
`failed_turn` is the turn at which a seat's status stopped being "ok";
`debug` holds the bots' debug drawings (checked by
`tarvik.runner.debug_drawings`; nothing of them is part of the game) by the
turn they were drawn on; `fork` says that the match was restarted from the
record whose SHA-256 is `source` at turn `turn` (its orders up to `turn` are
that record's; the record still holds every order from the first turn).

Written as compact JSON with ASCII escapes and one final newline. Reading
checks the whole shape (every member present with its type) and raises
`RecordError` with one line saying where the record is wrong; whether its
orders and result are those of the game is `tarvik.runner.verify`'s job.
"""

from __future__ import annotations

import dataclasses
import json
import os
from collections.abc import Sequence
from dataclasses import dataclass
from typing import Any

import orjson

from tarvik.config import GameConfig
from tarvik.files import write_file
from tarvik.engine import FINISHED_REASONS
from tarvik.orders import DIRECTIONS, PlayerOrder
from tarvik.seat_status import STATUSES

VERSION = 1
PARAMETERS = tuple(field.name for field in dataclasses.fields(GameConfig))
_U64_MAX = (1 << 64) - 1


class RecordError(ValueError):
    """Not a match record this version reads; the message says where, on one line."""


@dataclass(frozen=True, slots=True)
class PlayerEntry:
    """What the runner saw of one seat."""

    bot: str
    status: str
    orders_dropped: int
    dropped_by_reason: dict[str, int]
    time_ms: float
    error: str | None
    failed_turn: int | None = None
    rank: int | None = None


@dataclass(frozen=True, slots=True)
class Drawing:
    """One seat's debug drawings of one turn (and what the runner dropped of them)."""

    turn: int
    player: int
    text: list[list[Any]]
    marks: list[dict[str, Any]]
    note: str | None = None


@dataclass(frozen=True, slots=True)
class ForkPoint:
    source: str  # SHA-256 of the record forked from, in hex
    turn: int


@dataclass(frozen=True, slots=True)
class Outcome:
    """How the game ended, as the record says."""

    turns: int
    finished_reason: str
    winner: int | None
    scores: list[int]


@dataclass(frozen=True, slots=True)
class MatchRecord:
    map_text: str
    config: GameConfig
    bots: list[str]
    # turns[i]: the turn number the entry claims and its merged orders; the
    # entry should be turn i + 1 (verify says so when it is not).
    turns: list[tuple[int, list[PlayerOrder]]]
    players: list[PlayerEntry]
    result: Outcome
    debug: list[Drawing] = dataclasses.field(default_factory=list)
    fork: ForkPoint | None = None


# Building and writing ----------------------------------------------------

def build(map_text: str, config: GameConfig, bots: Sequence[str], turns: Sequence[Sequence[PlayerOrder]],
          players: Sequence[Any], result: Outcome, sandboxed: bool = False, *,
          debug: Sequence[dict[str, Any]] = (), failed_turns: Sequence[int | None] = (),
          fork: dict[str, Any] | None = None) -> dict[str, Any]:
    """The record as plain JSON data; `turns[i]` holds the orders of the
    update that produced turn i + 1, `players` the runner's `PlayerResult`s,
    `debug` the checked drawings (`{"turn", "player", "text", "marks", "note"?}`),
    `failed_turns[p]` the turn at which seat p failed, `fork` `{"source", "turn"}`."""
    record = {"version": VERSION, "game": {"map": map_text, **config.as_dict()},
              "bots": list(bots), "sandboxed": sandboxed,
              "turns": [{"turn": number, "orders": [list(order) for order in orders]}
                        for number, orders in enumerate(turns, start=1)],
              "players": [_player_json(player, failed_turns[p] if p < len(failed_turns) else None)
                          for p, player in enumerate(players)],
              "result": {"turns": result.turns, "finished_reason": result.finished_reason,
                         "winner": result.winner, "scores": list(result.scores)}}
    if debug:
        record["debug"] = [dict(entry) for entry in debug]
    if fork is not None:
        record["fork"] = dict(fork)
    return record


def _player_json(player: Any, failed_turn: int | None) -> dict[str, Any]:
    entry = {"bot": player.bot, "status": player.status, "orders_dropped": player.orders_dropped,
             "dropped_by_reason": dict(player.dropped_by_reason), "time_ms": round(player.time_ms, 3),
             "error": player.error, "rank": player.rank}
    if failed_turn is not None:
        entry["failed_turn"] = failed_turn
    return entry


def dumps(record: dict[str, Any]) -> bytes:
    return (json.dumps(record, separators=(",", ":")) + "\n").encode("ascii")


def write(path: str | os.PathLike[str], record: dict[str, Any]) -> None:
    """Replaces `path` only once the whole record is written (OSError otherwise)."""
    write_file(path, dumps(record))


# Reading -----------------------------------------------------------------

def read(path: str | os.PathLike[str]) -> MatchRecord:
    """The record in a file; OSError when it cannot be read, RecordError when it is not one."""
    with open(path, "rb") as stream:
        data = stream.read()
    return loads(data)


def loads(data: bytes | str) -> MatchRecord:
    try:
        document = orjson.loads(data)
    except orjson.JSONDecodeError as failure:
        raise RecordError(f"not JSON ({failure})") from None
    return parse(document)


def parse(document: Any) -> MatchRecord:
    """The record of parsed JSON data."""
    record = _object(document, "the match record")
    version = record.get("version")
    if type(version) is not int or version != VERSION:
        raise RecordError(f"unknown record version {_short(version)} (expected {VERSION})")
    map_text, config = _game(_member(record, "game", "the match record", dict))
    bots = _member(record, "bots", "the match record", list)
    for index, bot in enumerate(bots):
        _typed(bot, str, f"bots[{index}]")
    turns = [_turn(entry, index) for index, entry in enumerate(_member(record, "turns", "the match record", list))]
    players = [_player(entry, index)
               for index, entry in enumerate(_member(record, "players", "the match record", list))]
    if len(players) != len(bots):
        raise RecordError(f"{len(bots)} bots but {len(players)} player entries")
    result = _outcome(_member(record, "result", "the match record", dict), len(bots))
    debug = [_drawing(entry, index, len(bots))
             for index, entry in enumerate(_optional(record, "debug", list, []))]
    fork = _fork(record["fork"]) if "fork" in record else None
    return MatchRecord(map_text, config, bots, turns, players, result, debug, fork)


def _optional(obj: dict[str, Any], key: str, kind: type, default: Any) -> Any:
    if key not in obj:
        return default
    value = obj[key]
    _typed(value, kind, key)
    return value


def _drawing(entry: Any, index: int, players: int) -> Drawing:
    where = f"debug[{index}]"
    entry = _object(entry, where)
    turn = _count(_member(entry, "turn", where, int), f"{where}.turn")
    player = _member(entry, "player", where, int)
    if not 0 <= player < players:
        raise RecordError(f"{where}.player: {player} is not a player of {players}")
    text = _member(entry, "text", where, list)
    marks = _member(entry, "marks", where, list)
    note = entry.get("note")
    if note is not None:
        _typed(note, str, f"{where}.note")
    return Drawing(turn, player, text, marks, note)


def _fork(value: Any) -> ForkPoint:
    fork = _object(value, "fork")
    source = _member(fork, "source", "fork", str)
    return ForkPoint(source, _count(_member(fork, "turn", "fork", int), "fork.turn"))


def _game(game: dict[str, Any]) -> tuple[str, GameConfig]:
    map_text = _member(game, "map", "game", str)
    values = {}
    for name in PARAMETERS:
        if name not in game:
            raise RecordError(f"the game parameter {name} is missing")
        value = game[name]
        if not (type(value) is int and 0 <= value <= _U64_MAX):
            raise RecordError(f"the game parameter {name} is {_short(value)}, not a whole number")
        values[name] = value
    return map_text, GameConfig(**values)


def _turn(entry: Any, index: int) -> tuple[int, list[PlayerOrder]]:
    where = f"turns[{index}]"
    entry = _object(entry, where)
    number = _member(entry, "turn", where, int)
    orders = _member(entry, "orders", where, list)
    return number, [_order(order, f"{where}.orders[{n}]") for n, order in enumerate(orders)]


def _order(order: Any, where: str) -> PlayerOrder:
    if not (isinstance(order, list) and len(order) == 4):
        raise RecordError(f"{where}: {_short(order)} is not an order [player, row, col, direction]")
    player, row, col, letter = order
    if not all(type(value) is int and value >= 0 for value in (player, row, col)):
        raise RecordError(f"{where}: {_short(order)} is not an order: player, row and col are whole numbers")
    if not (isinstance(letter, str) and letter in DIRECTIONS):
        raise RecordError(f"{where}: {_short(letter)} is not a direction (N, E, S or W)")
    return (player, row, col, letter)


def _player(entry: Any, index: int) -> PlayerEntry:
    where = f"players[{index}]"
    entry = _object(entry, where)
    status = _member(entry, "status", where, str)
    if status not in STATUSES:
        raise RecordError(f"{where}: unknown status {_short(status)}")
    dropped = _member(entry, "dropped_by_reason", where, dict)
    for reason, count in dropped.items():
        _count(count, f"{where}.dropped_by_reason.{reason}")
    time_ms = _member(entry, "time_ms", where, (int, float))
    if "error" not in entry:
        raise RecordError(f"{where}: missing 'error'")
    error = entry["error"]
    if error is not None:
        _typed(error, str, f"{where}.error")
    failed_turn = entry.get("failed_turn")
    if failed_turn is not None:
        _count(failed_turn, f"{where}.failed_turn")
    rank = entry.get("rank")
    if rank is not None and not (type(rank) is int and rank >= 1):
        raise RecordError(f"{where}.rank: {_short(rank)} is not a place (1 or more)")
    return PlayerEntry(_member(entry, "bot", where, str), status,
                       _count(_member(entry, "orders_dropped", where, int), f"{where}.orders_dropped"),
                       dropped, float(time_ms), error, failed_turn, rank)


def _outcome(result: dict[str, Any], players: int) -> Outcome:
    turns = _count(_member(result, "turns", "result", int), "result.turns")
    reason = _member(result, "finished_reason", "result", str)
    if reason not in FINISHED_REASONS:
        raise RecordError(f"result.finished_reason: unknown reason {_short(reason)}")
    if "winner" not in result:
        raise RecordError("result: missing 'winner'")
    winner = result["winner"]
    if winner is not None and not (type(winner) is int and 0 <= winner < players):
        raise RecordError(f"result.winner: {_short(winner)} is not a player of {players}")
    scores = _member(result, "scores", "result", list)
    if len(scores) != players:
        raise RecordError(f"result.scores: {len(scores)} scores for {players} players")
    return Outcome(turns, reason, winner, [_count(score, f"result.scores[{p}]") for p, score in enumerate(scores)])


# Shape checks --------------------------------------------------------------

def _object(value: Any, where: str) -> dict[str, Any]:
    if not isinstance(value, dict):
        raise RecordError(f"{where} is not a JSON object")
    return value


def _member(obj: dict[str, Any], key: str, where: str, kind: type | tuple[type, ...]) -> Any:
    if key not in obj:
        raise RecordError(f"{where}: missing '{key}'")
    value = obj[key]
    _typed(value, kind, f"{where}.{key}" if where != "the match record" else key)
    return value


_KIND_NAMES = {str: "text", int: "a whole number", list: "a list", dict: "an object", float: "a number"}


def _typed(value: Any, kind: type | tuple[type, ...], where: str) -> None:
    kinds = kind if isinstance(kind, tuple) else (kind,)
    # bool is an int to Python, never to a record.
    if type(value) is bool or not isinstance(value, kinds):
        raise RecordError(f"{where}: {_short(value)} is not {_KIND_NAMES[kinds[0]]}")


def _count(value: Any, where: str) -> int:
    if not (type(value) is int and value >= 0):
        raise RecordError(f"{where}: {_short(value)} is not a count")
    return value


def _short(value: Any) -> str:
    """A value as a message shows it: one line, cut short."""
    if isinstance(value, dict):
        return "an object"
    if isinstance(value, list):
        if len(value) > 6 or any(isinstance(item, (list, dict)) for item in value):
            return "a list"
        return _cut("[" + ", ".join(_short(item) for item in value) + "]")
    return _cut(json.dumps(value[:60] if isinstance(value, str) else value))


def _cut(text: str) -> str:
    return text if len(text) <= 60 else text[:57] + "..."

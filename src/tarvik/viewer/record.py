"""What the viewer takes from a match record: the bots' names and statuses,
their dropped orders, their ranks, the game's vision radius (for the fog
of war), the turn and error of each seat's failure, and the bots' debug
drawings.

A record of another game must not lend its names and result to a replay, so
everything both files tell is compared first: the map, the players, the last
turn, how the game ended, the final scores; then the record's game is played
again with its parameters and seed, and its opening (food and ants placed at
turn 0), every turn's live ants, hive and scores, where the live ants stand
and how the game ends must be the replay's.
"""

from __future__ import annotations

import os
import tempfile
from collections import Counter
from dataclasses import dataclass, field
from typing import Any

import orjson

from tarvik import record as match_record
from tarvik.config import GameConfig
from tarvik.engine import EngineError
from tarvik.orders import to_actions
from tarvik.runner import debug_drawings
from tarvik.runner.result import ranks
from tarvik.viewer import board as B
from tarvik.viewer.replay import Decoded, ReplayError


@dataclass(frozen=True)
class Seats:
    names: list[str]
    statuses: list[str] | None
    dropped: list[int] | None
    ranks: list[int] | None
    fov_radius2: int
    fov_from_record: bool
    errors: list[str | None] | None = None
    failed_turns: list[int | None] | None = None
    # [turn, player, text, marks, note] per seat and turn that drew.
    debug: list[list[Any]] = field(default_factory=list)


def default_seats(decoded: Decoded) -> Seats:
    """Without a record every bot is taken to have played to the end."""
    players = decoded.players
    return Seats([f"player {p}" for p in range(players)], None, None, _ranks(decoded, None),
                 GameConfig().fov_radius2, False)


def _drawings(parsed: match_record.MatchRecord, decoded: Decoded) -> list[list[Any]]:
    """The record's drawings, checked again (a record is a file anyone can
    write), of the turns the replay shows."""
    kept = []
    for drawing in parsed.debug:
        if drawing.turn > decoded.turns:
            continue
        checked = debug_drawings.check({"text": drawing.text, "marks": drawing.marks}, decoded.rows, decoded.cols)
        notes = [note for note in (drawing.note, checked.note) if note]
        kept.append([drawing.turn, drawing.player, checked.text, checked.marks, "; ".join(notes) or None])
    return kept


def read_record(record: Any, decoded: Decoded, doc: dict[str, Any]) -> Seats:
    """The seats of a match record (parsed JSON) for the replay `doc`, decoded as `decoded`."""
    try:
        parsed = match_record.parse(record)
    except match_record.RecordError as bad:
        raise ReplayError(f"not a match record: {bad}") from None
    difference = _first_difference(parsed, decoded, doc)
    if difference:
        raise ReplayError(f"the match record is of another game: {difference}")
    statuses = [player.status for player in parsed.players]
    return Seats([player.bot for player in parsed.players], statuses,
                 [player.orders_dropped for player in parsed.players], _ranks(decoded, statuses),
                 parsed.config.fov_radius2, True, [player.error for player in parsed.players],
                 [player.failed_turn for player in parsed.players], _drawings(parsed, decoded))


def _ranks(decoded: Decoded, statuses: list[str] | None) -> list[int] | None:
    if decoded.finished_reason is None:
        return None  # a game that did not finish has no ranking
    final = decoded.stats[-3 * decoded.players:]
    return ranks(final[2::3], decoded.winner, statuses)


def _first_difference(record: match_record.MatchRecord, decoded: Decoded, doc: dict[str, Any]) -> str | None:
    if record.map_text != doc["map"]["contents"]:
        return "the map differs"
    result = record.result
    final_scores = decoded.stats[-3 * decoded.players:][2::3] if decoded.players else []
    checks = (
        ("players", len(record.bots), decoded.players),
        ("last turn", result.turns, decoded.turns),
        ("turns played", len(record.turns), decoded.turns),
        ("finished reason", result.finished_reason, decoded.finished_reason),
        ("winner", result.winner, decoded.winner),
        ("final scores", result.scores, final_scores),
    )
    for what, in_record, in_replay in checks:
        if in_record != in_replay:
            return f"{what}: the record has {_text(in_record)}, the replay {_text(in_replay)}"
    return _replay_difference(record, decoded, doc)


def _replay_difference(record: match_record.MatchRecord, decoded: Decoded, doc: dict[str, Any]) -> str | None:
    """The first difference between the record's game, played again, and the replay."""
    from tarvik.engine import finished_reason_name, new_game

    opening = _opening(record)
    if opening is None:
        return "the engine refuses the record's game"
    if opening != _events_without_ids(doc["turns"][0]["events"]):
        return "the record's seed and parameters give another opening (food and ants at turn 0)"
    players, cols = decoded.players, decoded.cols
    board = _LiveAnts(decoded)
    try:
        game = new_game(record.map_text, record.config)
        state = game.start()
        for turn, (_, orders) in enumerate(record.turns, start=1):
            state = game.update(to_actions(orders))
            board.advance(turn)
            stats = decoded.stats[3 * players * turn:3 * players * (turn + 1)]
            played = [value for p in range(players)
                      for value in (len(state.ants[p]), state.hive[p], state.scores[p])]
            if played != stats:
                return (f"played again, turn {turn} has live ants, hive and scores {_triples(played)}, "
                        f"the replay {_triples(stats)}")
            ants = {ant.row * cols + ant.col: p for p, live in enumerate(state.ants) for ant in live}
            if ants != board.live:
                cell = min(set(ants.items()) ^ set(board.live.items()))[0]
                return f"played again, turn {turn} differs from the replay at ({cell // cols}, {cell % cols})"
    except (EngineError, ValueError, TypeError, OverflowError) as failure:
        return f"the engine refuses the record's orders: {failure}"
    ending = (finished_reason_name(state.finished_reason), state.winner) if state.finished else None
    if ending != (decoded.finished_reason, decoded.winner):
        return f"played again, the game does not end at turn {decoded.turns} as the replay's does"
    return None


class _LiveAnts:
    """The replay's live ants (cell -> player), turn by turn."""

    def __init__(self, decoded: Decoded) -> None:
        self.decoded = decoded
        self.live: dict[int, int] = {}
        for cell, value in enumerate(decoded.map_cells):
            self._set(cell, value)
        self.advance(0)

    def advance(self, turn: int) -> None:
        d = self.decoded
        for k in range(d.change_start[turn], d.change_start[turn + 1]):
            self._set(d.change_cell[k], d.change_value[k])

    def _set(self, cell: int, value: int) -> None:
        if B.kind_of(value) == B.ANT and B.is_alive(value):
            self.live[cell] = B.player_of(value)
        else:
            self.live.pop(cell, None)


def _opening(record: match_record.MatchRecord) -> Counter[tuple[Any, ...]] | None:
    """The turn-0 events of the record's game (ant ids aside), from a one-turn
    game of the same map, parameters and seed: the opening does not depend on
    the turn limit."""
    from tarvik.engine import new_game

    config = GameConfig(**{**record.config.as_dict(), "max_turns": 1})
    with tempfile.TemporaryDirectory(prefix="tarvik-opening-") as folder:
        path = os.path.join(folder, "replay.json")
        try:
            game = new_game(record.map_text, config, path)
            game.start()
            game.update([])
            with open(path, "rb") as stream:
                events = orjson.loads(stream.read())["turns"][0]["events"]
        except (EngineError, ValueError, TypeError, OverflowError, OSError, KeyError, IndexError):
            return None
    return _events_without_ids(events)


def _events_without_ids(events: list[dict[str, Any]]) -> Counter[tuple[Any, ...]]:
    return Counter((e["event_type"], e["entity"], tuple(e["location"] or ()), e["player"]) for e in events)


def _triples(values: list[int]) -> str:
    return str([values[i:i + 3] for i in range(0, len(values), 3)])


def _text(value: Any) -> str:
    return str(value) if isinstance(value, (int, list)) else repr(value)

"""One match: the engine, the seats, the rules of play, the match record.

Each turn, every seat whose player has live ants gets its view and answers with
orders; the orders are filtered (own ants only, one per ant) and merged fairly
(see `tarvik.orders`), and the merged list is what the engine plays and what
the record keeps. The game is a `MatchGame` (`tarvik.runner.game`), whose
views and turn messages are built in C++; `tarvik verify` re-plays the record
with `tarvik_ai.Game`.
"""

from __future__ import annotations

from collections.abc import Callable, Sequence
from dataclasses import dataclass
from typing import Any

import tarvik_ai

from tarvik.config import GameConfig
from tarvik.orders import filter_orders, merge_orders
from tarvik.runner.game import MatchGame, new_match_game
from tarvik.runner.multiplex import wait_for_answers
from tarvik.runner.result import MatchResult, PlayerResult, ranks
from tarvik.runner.seat import Seat
from tarvik.views import GameInfo

RECORD_VERSION = 1


@dataclass(frozen=True, slots=True)
class TurnState:
    """What an observer is shown of a turn (the game itself offers views and `draw`)."""

    turn: int
    scores: list[int]
    hive: list[int]
    live_ants: list[int]
    finished: bool
    finished_reason: str | None  # the FinishedReason member's name once finished
    winner: int | None

    @classmethod
    def of(cls, game: MatchGame) -> TurnState:
        return cls(game.turn, game.scores, game.hive, game.live_ants, game.finished, game.finished_reason,
                   game.winner)


# Called after start and after every update with (game, state, seats): the
# `MatchGame` and a `TurnState` of the turn.
Observer = Callable[[MatchGame, TurnState, Sequence[Seat]], None]


def new_game(map_text: str, config: GameConfig, replay_path: str | None = None) -> Any:
    """A `tarvik_ai.Game` (the public engine) with the match's parameters."""
    return tarvik_ai.Game(map_text, config.fov_radius2, config.attack_radius2, config.food_radius2,
                          config.food_rate, config.max_turns, config.max_colony_size, config.seed,
                          replay_path)


def play_match(map_text: str, seats: Sequence[Seat], config: GameConfig = GameConfig(), *,
               replay_path: str | None = None, observer: Observer | None = None) -> MatchResult:
    """Plays a whole match; the seats are closed at the end whatever happens.

    At the end every seat still running gets the `end` message first, then
    each is closed: a bot program has until its grace deadline (set when the
    message was sent, so the seats' grace periods run together) to exit
    before its process group is killed."""
    game = new_match_game(map_text, config, replay_path)
    players = game.players()
    if len(seats) != players:
        raise ValueError(f"the map is for {players} players, but {len(seats)} bots were given")
    rows, cols = game.height(), game.width()
    record_turns: list[dict[str, Any]] = []
    try:
        for player, seat in enumerate(seats):
            seat.open(GameInfo.for_seat(player, players, rows, cols, config, seat.time_control.turn_ms))
        game.start()
        if observer:
            observer(game, TurnState.of(game), seats)
        while not game.finished:
            merged = merge_orders(_orders_of_turn(game, seats, rows, cols), game.turn + 1)
            game.update(merged)
            record_turns.append({"turn": game.turn, "orders": [list(order) for order in merged]})
            if observer:
                observer(game, TurnState.of(game), seats)
        result = _result(game, seats)
        scores = game.scores
        for seat in seats:
            if seat.active:
                seat.end(_end_message(result, scores))
    finally:
        for seat in seats:
            seat.close()
    result.record = {"version": RECORD_VERSION, "game": {"map": map_text, **config.as_dict()},
                     "bots": [seat.label for seat in seats], "turns": record_turns,
                     # In-process bots are ours and need no sandbox.
                     "sandboxed": all(getattr(seat, "sandbox", True) for seat in seats),
                     "players": [_record_player(player) for player in result.players],
                     "result": {"turns": result.turns, "finished_reason": result.finished_reason,
                                "winner": result.winner, "scores": scores}}
    return result


def _orders_of_turn(game: MatchGame, seats: Sequence[Seat], rows: int, cols: int) -> list[list[Any]]:
    live = game.live_ants
    asked = []
    for player, seat in enumerate(seats):
        if seat.active and live[player]:
            seat.ask_game(game)
            asked.append(player)
    wait_for_answers(seats)
    per_player: list[list[Any]] = [[] for _ in seats]
    for player in asked:
        seat = seats[player]
        raw = seat.answer()
        if raw is not None:
            # Taken from the game, not from the view the seat was given (an
            # in-process agent may have changed its lists).
            own = set(game.ants(player))
            per_player[player] = filter_orders(raw, own, rows, cols, seat.dropped)
    return per_player


def _result(game: MatchGame, seats: Sequence[Seat]) -> MatchResult:
    scores = game.scores
    winner = game.winner
    live = game.live_ants
    rank = ranks(scores, winner)
    players = [PlayerResult(bot=seat.label, status=seat.status, score=scores[p], rank=rank[p],
                            ants=live[p], orders_dropped=sum(seat.dropped.values()),
                            dropped_by_reason=dict(seat.dropped), time_ms=seat.time_ms, error=seat.error,
                            log=getattr(seat, "log_path", None))
               for p, seat in enumerate(seats)]
    return MatchResult(game.turn, game.finished_reason, winner, players, {})


def finished_reason_name(reason: Any) -> str:
    for name in ("LoneSurvivor", "RankStabilized", "TooMuchFood", "TurnLimitReached"):
        if reason == getattr(tarvik_ai.FinishedReason, name):
            return name
    raise AssertionError(f"unknown finished reason {reason!r}")


def _end_message(result: MatchResult, scores: list[int]) -> dict[str, Any]:
    return {"type": "end", "turn": result.turns, "finished_reason": result.finished_reason,
            "winner": result.winner, "scores": scores}


def _record_player(player: PlayerResult) -> dict[str, Any]:
    return {"bot": player.bot, "status": player.status, "orders_dropped": player.orders_dropped,
            "dropped_by_reason": player.dropped_by_reason, "time_ms": round(player.time_ms, 3),
            "error": player.error}

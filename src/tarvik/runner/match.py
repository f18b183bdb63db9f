"""One match: the engine, the seats, the rules of play, the match record.

Each turn, every seat whose player has live ants gets its view and answers with
orders; the orders are filtered (own ants only, one per ant) and merged fairly
(see `tarvik.orders`), and the merged list is what the engine plays and what
the record keeps.
"""

from __future__ import annotations

from collections.abc import Callable, Sequence
from typing import Any

import tarvik_ai

from tarvik.config import GameConfig
from tarvik.orders import filter_orders, merge_orders, to_actions
from tarvik.runner.multiplex import wait_for_answers
from tarvik.runner.result import MatchResult, PlayerResult, ranks
from tarvik.runner.seat import Seat
from tarvik.views import GameInfo, player_view

RECORD_VERSION = 1

# Called after start and after every update with (game, state, seats).
Observer = Callable[[Any, Any, Sequence[Seat]], None]


def new_game(map_text: str, config: GameConfig, replay_path: str | None = None) -> Any:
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
    game = new_game(map_text, config, replay_path)
    players = game.players()
    if len(seats) != players:
        raise ValueError(f"the map is for {players} players, but {len(seats)} bots were given")
    rows, cols = game.height(), game.width()
    record_turns: list[dict[str, Any]] = []
    try:
        for player, seat in enumerate(seats):
            seat.open(GameInfo.for_seat(player, players, rows, cols, config, seat.time_control.turn_ms))
        state = game.start()
        if observer:
            observer(game, state, seats)
        while not state.finished:
            merged = merge_orders(_orders_of_turn(state, seats, rows, cols), state.turn + 1)
            state = game.update(to_actions(merged))
            record_turns.append({"turn": state.turn, "orders": [list(order) for order in merged]})
            if observer:
                observer(game, state, seats)
        result = _result(state, seats)
        for seat in seats:
            if seat.active:
                seat.end(_end_message(result, state))
    finally:
        for seat in seats:
            seat.close()
    result.record = {"version": RECORD_VERSION, "game": {"map": map_text, **config.as_dict()},
                     "bots": [seat.label for seat in seats], "turns": record_turns,
                     "players": [_record_player(player) for player in result.players],
                     "result": {"turns": result.turns, "finished_reason": result.finished_reason,
                                "winner": result.winner, "scores": list(state.scores)}}
    return result


def _orders_of_turn(state: Any, seats: Sequence[Seat], rows: int, cols: int) -> list[list[Any]]:
    asked = []
    for player, seat in enumerate(seats):
        if seat.active and state.ants[player]:
            view = player_view(state, seat.info)
            seat.ask(view)
            asked.append((player, view))
    wait_for_answers(seats)
    per_player: list[list[Any]] = [[] for _ in seats]
    for player, view in asked:
        seat = seats[player]
        raw = seat.answer()
        if raw is not None:
            per_player[player] = filter_orders(raw, set(view.ants), rows, cols, seat.dropped)
    return per_player


def _result(state: Any, seats: Sequence[Seat]) -> MatchResult:
    scores = list(state.scores)
    winner = state.winner
    rank = ranks(scores, winner)
    players = [PlayerResult(bot=seat.label, status=seat.status, score=scores[p], rank=rank[p],
                            ants=len(state.ants[p]), orders_dropped=sum(seat.dropped.values()),
                            dropped_by_reason=dict(seat.dropped), time_ms=seat.time_ms, error=seat.error,
                            log=getattr(seat, "log_path", None))
               for p, seat in enumerate(seats)]
    reason = state.finished_reason
    return MatchResult(state.turn, finished_reason_name(reason), winner, players, {})


def finished_reason_name(reason: Any) -> str:
    for name in ("LoneSurvivor", "RankStabilized", "TooMuchFood", "TurnLimitReached"):
        if reason == getattr(tarvik_ai.FinishedReason, name):
            return name
    raise AssertionError(f"unknown finished reason {reason!r}")


def _end_message(result: MatchResult, state: Any) -> dict[str, Any]:
    return {"type": "end", "turn": result.turns, "finished_reason": result.finished_reason,
            "winner": result.winner, "scores": list(state.scores)}


def _record_player(player: PlayerResult) -> dict[str, Any]:
    return {"bot": player.bot, "status": player.status, "orders_dropped": player.orders_dropped,
            "dropped_by_reason": player.dropped_by_reason, "time_ms": round(player.time_ms, 3),
            "error": player.error}

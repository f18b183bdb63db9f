"""One match: the engine, the seats, the rules of play, the match record.

Each turn, every seat whose player has live ants gets its view and answers with
orders; the orders are filtered (own ants only, one per ant) and merged fairly
(see `tarvik.orders`), and the merged list is what the engine plays and what
the record keeps. Bot programs are asked first and their answers read as they
arrive while the in-process agents think on another thread, so a program's
clock counts its own thinking only, wherever it is seated. The game is a
`MatchGame` (`tarvik.engine`), whose
views and turn messages are built in C++; `tarvik verify` re-plays the record
with `tarvik_ai.Game`.
"""

from __future__ import annotations

import threading
from collections import Counter
from collections.abc import Callable, Sequence
from dataclasses import dataclass, field
from typing import Any

from tarvik import protocol
from tarvik import record as match_record
from tarvik.config import GameConfig
# new_game and finished_reason_name stay importable from here for the match's callers.
from tarvik.engine import MatchGame, finished_reason_name, new_game, new_match_game  # noqa: F401
from tarvik.orders import PlayerOrder, filter_orders, merge_orders
from tarvik.runner import debug_drawings
from tarvik.runner.multiplex import wait_for_answers
from tarvik.runner.result import MatchResult, PlayerResult, ranks
from tarvik.runner.seat import AgentSeat, Seat
from tarvik.runner.seats import unique_labels
from tarvik.runner.transcript import Transcript
from tarvik.player_views import GameInfo, PlayerView


class ReplayNotSaved(Exception):
    """The match was played to its end but its replay could not be written;
    `result` is the match's result (and record), `reason` the failure's text."""

    def __init__(self, result: MatchResult, reason: str) -> None:
        super().__init__(f"the replay was not written: {reason}")
        self.result = result
        self.reason = reason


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


@dataclass(frozen=True, slots=True)
class Fork:
    """Where a match forks from a recorded one: `orders` are the recorded
    merged orders of turns 1 to `turn`, played before the seats are asked;
    `source` names the recorded match (the SHA-256 of its record)."""

    source: str
    turn: int
    orders: Sequence[Sequence[PlayerOrder]] = field(default=())


# Called after start and after every update with (game, state, seats): the
# `MatchGame` and a `TurnState` of the turn.
Observer = Callable[[MatchGame, TurnState, Sequence[Seat]], None]


def play_match(map_text: str, seats: Sequence[Seat], config: GameConfig = GameConfig(), *,
               replay_path: str | None = None, observer: Observer | None = None,
               transcripts: bool = False, transcript_views: bool = True,
               fork: Fork | None = None) -> MatchResult:
    """Plays a whole match; the seats are closed at the end whatever happens.

    At the end every seat still running gets the `end` message first, then
    each is closed: a bot program has until its grace deadline (set when the
    message was sent, so the seats' grace periods run together) to exit
    before its process group is killed.

    With `transcripts`, every seat keeps a `Transcript` (`seat.transcript`),
    complete once the match returns or raises; with `transcript_views`
    False they hold no turn line, which `Transcript.data(record)` rebuilds
    from the match's record (for transcripts kept only now and then). With
    `fork`, the game first plays the recorded orders up to `fork.turn` and
    the seats play on from there; the record holds all the orders and where
    it forked."""
    if transcripts:
        for player, seat in enumerate(seats):
            seat.transcript = Transcript(player, keep_views=transcript_views)
    game = new_match_game(map_text, config, replay_path)
    players = game.players()
    if len(seats) != players:
        raise ValueError(f"the map is for {players} players, but {len(seats)} bots were given")
    rows, cols = game.height(), game.width()
    for seat, label in zip(seats, unique_labels([seat.label for seat in seats])):
        seat.label = label
    record_turns: list[list[Any]] = []
    drawings: list[dict[str, Any]] = []
    replay_failure: str | None = None
    try:
        for player, seat in enumerate(seats):
            seat.open(GameInfo.for_seat(player, players, rows, cols, config, seat.time_control.turn_ms))
        _stamp_failures(seats, 0)
        game.start()
        if observer:
            observer(game, TurnState.of(game), seats)
        recorded = list(fork.orders) if fork is not None else []
        while not game.finished:
            merged: list[Any]
            if len(record_turns) < len(recorded):
                merged = [tuple(order) for order in recorded[len(record_turns)]]
            else:
                merged = merge_orders(_orders_of_turn(game, seats, rows, cols, drawings), game.turn + 1)
                _stamp_failures(seats, game.turn)
            try:
                game.update(merged)
            except BaseException as failure:
                # The last turn was played; only its replay was not saved.
                if getattr(failure, "state", None) is not game:
                    raise
                replay_failure = str(failure)
            record_turns.append(merged)
            if observer:
                observer(game, TurnState.of(game), seats)
        result = _result(game, seats)
        scores = game.scores
        for seat in seats:
            if seat.active:
                if seat.transcript is not None:
                    seat.transcript.turn = result.turns
                seat.end(protocol.end_message(result.turns, result.finished_reason, result.winner, scores))
    finally:
        for seat in seats:
            seat.close()
    result.record = match_record.build(
        map_text, config, [seat.command for seat in seats], record_turns, result.players,
        match_record.Outcome(result.turns, result.finished_reason, result.winner, scores),
        # In-process bots are ours and need no sandbox.
        sandboxed=all(getattr(seat, "sandbox", True) for seat in seats), debug=drawings,
        failed_turns=[seat.failed_turn for seat in seats],
        fork=None if fork is None else {"source": fork.source, "turn": fork.turn})
    if replay_failure is not None:
        raise ReplayNotSaved(result, replay_failure)
    return result


def _stamp_failures(seats: Sequence[Seat], turn: int) -> None:
    """Notes the turn at which a seat failed (the turn it was asked about)."""
    for seat in seats:
        if not seat.active and seat.failed_turn is None:
            seat.failed_turn = turn


def _orders_of_turn(game: MatchGame, seats: Sequence[Seat], rows: int, cols: int,
                    drawings: list[dict[str, Any]]) -> list[list[Any]]:
    live = game.live_ants
    asked = [player for player, seat in enumerate(seats) if seat.active and live[player]]
    for player in asked:
        transcript = seats[player].transcript
        if transcript is not None:
            transcript.turn = game.turn
    agents = [player for player in asked if isinstance(seats[player], AgentSeat)]
    for player in asked:
        if player not in agents:
            seats[player].ask_game(game)
    # The views are read here: the game is only ever touched from this thread.
    asks = [(seats[player], seats[player].view_of(game)) for player in agents]
    for player in agents:
        transcript = seats[player].transcript
        if transcript is not None:  # the line a bot program would have been sent
            transcript.view_sent(game.view_message(player) if transcript.keep_views else None)
    if len(agents) < len(asked):
        thinking = _Thinking(asks)
        thinking.start()
        try:
            wait_for_answers(seats)
        finally:
            thinking.finish()
    else:
        _ask_agents(asks)
    per_player: list[list[Any]] = [[] for _ in seats]
    for player in asked:
        seat = seats[player]
        raw = seat.answer()
        if raw is not None:
            # Taken from the game, not from the view the seat was given (an
            # in-process agent may have changed its lists).
            own = set(game.ants(player))
            dropped: Counter[str] = Counter()
            per_player[player] = filter_orders(raw, own, rows, cols, dropped)
            seat.dropped.update(dropped)
            if dropped and seat.transcript is not None:
                seat.transcript.dropped(dict(dropped))
            _keep_drawings(seat, player, game.turn, rows, cols, drawings)
    return per_player


def _keep_drawings(seat: Seat, player: int, turn: int, rows: int, cols: int,
                   drawings: list[dict[str, Any]]) -> None:
    """Checks a seat's debug drawings of this turn into `drawings` (for the
    record only: nothing of them reaches the game)."""
    raw = seat.drawings()
    if raw is None:
        return
    checked = debug_drawings.check(raw, rows, cols)
    if checked.empty and checked.note is None:
        return
    entry: dict[str, Any] = {"turn": turn, "player": player, "text": checked.text, "marks": checked.marks}
    if checked.note is not None:
        entry["note"] = checked.note
        if seat.transcript is not None:
            seat.transcript.debug(checked.note)
    drawings.append(entry)


def _ask_agents(asks: list[tuple[Seat, PlayerView]]) -> None:
    for seat, view in asks:
        seat.ask(view)


class _Thinking(threading.Thread):
    """The in-process agents of one turn on a thread of their own, while the
    bot programs' answers are read; whatever an agent raises beyond its own
    failure (`SystemExit`, say) is raised again by `finish`."""

    def __init__(self, asks: list[tuple[Seat, PlayerView]]) -> None:
        super().__init__(name="tarvik-agents", daemon=True)
        self.asks = asks
        self.raised: BaseException | None = None

    def run(self) -> None:
        try:
            _ask_agents(self.asks)
        except BaseException as failure:
            self.raised = failure

    def finish(self) -> None:
        self.join()
        if self.raised is not None:
            raise self.raised


def _result(game: MatchGame, seats: Sequence[Seat]) -> MatchResult:
    scores = game.scores
    winner = game.winner
    live = game.live_ants
    rank = ranks(scores, winner, [seat.status for seat in seats])
    players = [PlayerResult(bot=seat.label, status=seat.status, score=scores[p], rank=rank[p],
                            ants=live[p], orders_dropped=sum(seat.dropped.values()),
                            dropped_by_reason=dict(seat.dropped), time_ms=seat.time_ms, error=seat.error,
                            log=getattr(seat, "log_path", None), command=seat.command)
               for p, seat in enumerate(seats)]
    return MatchResult(game.turn, game.finished_reason, winner, players, {})



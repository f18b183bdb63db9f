"""A seat is one player's controller in a match: a bot program or an in-process agent.

The match asks every seat that has live ants for its orders, then collects the
answers; a seat that fails gets a final status and its ants stand still for the
rest of the game (its status, `tarvik.seat_status`).
"""

from __future__ import annotations

import time
from collections import Counter
from collections.abc import Callable
from typing import Any

import orjson

from tarvik import protocol
from tarvik.config import TimeControl
from tarvik.player_views import GameInfo, PlayerView
from tarvik.runner.transcript import Transcript
from tarvik.seat_status import CRASH, INVALID, OK, TIMEOUT



class Seat:
    """The interface the match loop drives."""

    def __init__(self, label: str, time_control: TimeControl, *, command: str | None = None) -> None:
        self.label = label  # what tables show; the match makes it unique among its seats
        self.command = label if command is None else command  # what the user named, for the record
        self.time_control = time_control
        self.status = OK
        self.error: str | None = None
        self.time_ms = 0.0
        self.last_ms = 0.0
        self.bank_ms = float(time_control.bank_ms)
        self.turns_answered = 0
        self.dropped: Counter[str] = Counter()
        self.transcript: Transcript | None = None  # set by the match when transcripts are kept
        self.failed_turn: int | None = None  # the turn of the failure, set by the match

    @property
    def active(self) -> bool:
        return self.status == OK

    def fail(self, status: str, error: str) -> None:
        if self.status == OK:
            self.status, self.error = status, error
            if self.transcript is not None:
                self.transcript.failed(status, error)

    def allowance_ms(self) -> float:
        """The time this turn may take: the turn's own limit plus the bank."""
        first = self.turns_answered == 0
        return (self.time_control.first_turn_ms if first else self.time_control.turn_ms) + self.bank_ms

    def charge(self, elapsed_ms: float) -> bool:
        """Books a turn's thinking time; False when it overdrew the clock."""
        first = self.turns_answered == 0
        limit = self.time_control.first_turn_ms if first else self.time_control.turn_ms
        self.time_ms += elapsed_ms
        self.last_ms = elapsed_ms
        self.turns_answered += 1
        if elapsed_ms > limit:
            self.bank_ms -= elapsed_ms - limit
        return self.bank_ms >= 0

    # Driven by the match, in this order.
    def open(self, info: GameInfo) -> None:
        """Called once before the first turn; keeps `info` as `self.info`."""
        raise NotImplementedError

    def ask(self, view: PlayerView) -> None:
        raise NotImplementedError

    def ask_game(self, game: Any) -> None:
        """Asks for orders on the last turn of `game` (a `MatchGame`). The
        default hands `ask` the player's view; bot programs take the turn
        message the game encodes in C++ instead."""
        self.ask(self.view_of(game))

    def view_of(self, game: Any) -> PlayerView:
        player = self.info.player
        ants, seen = game.view(player)
        return PlayerView(self.info, game.turn, ants, seen, game.scores, game.hive[player])

    def answer(self) -> list[Any] | None:
        """The raw orders of the last `ask`, or None when the seat failed."""
        raise NotImplementedError

    def drawings(self) -> Any:
        """The raw `debug` value of the last answer, or None (checked by the match)."""
        return None

    def end(self, message: dict[str, Any]) -> None:
        pass

    def close(self) -> None:
        pass


class AgentSeat(Seat):
    """A Python callable `agent(view) -> orders`, run in this process. It cannot
    be interrupted, so its clock is checked after it returns. The match may
    call `ask` on a thread of its own (while it reads the bot programs' answers)."""

    def __init__(self, label: str, agent: Callable[[PlayerView], Any], time_control: TimeControl, *,
                 command: str | None = None) -> None:
        super().__init__(label, time_control, command=command)
        self.agent = agent
        self._orders: list[Any] | None = None

    def open(self, info: GameInfo) -> None:
        self.info = info
        if self.transcript is not None:
            self.transcript.to_bot(protocol.encode_start(info))

    def ask(self, view: PlayerView) -> None:
        self._orders = None
        started = time.perf_counter()
        try:
            orders = self.agent(view)
        except Exception as failure:  # a bot's bug is its status, not the match's end
            self.fail(CRASH, f"{type(failure).__name__}: {failure}")
            return
        elapsed_ms = (time.perf_counter() - started) * 1000.0
        if self.transcript is not None:
            self.transcript.from_bot(_answer_line(orders), elapsed_ms)
        if not self.charge(elapsed_ms):
            self.fail(TIMEOUT, "used up its time bank")
            return
        try:
            self._orders = list(orders)
        except TypeError:
            self.fail(INVALID, f"returned {type(orders).__name__}, not a list of orders")

    def answer(self) -> list[Any] | None:
        return self._orders if self.active else None

    def end(self, message: dict[str, Any]) -> None:
        if self.transcript is not None:
            self.transcript.to_bot(protocol.encode(message))


def _answer_line(orders: Any) -> bytes:
    """What an agent's answer would be as a protocol line (its repr where it is no JSON)."""
    try:
        return orjson.dumps({"orders": orders}, default=repr)
    except TypeError:
        return repr(orders).encode("utf-8", "replace")

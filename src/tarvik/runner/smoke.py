"""The smoke matches: a built bot package against `builtin:greedy` (an
opponent that survives, so the bot plays long enough for a fault to show) in
every other seat, for up to 100 turns on each of two pool maps, the second as
large as the arena plays by default. The check that it starts, answers and
keeps to the protocol: `tarvik bot check` and the arena's builds play the
same ones."""

from __future__ import annotations

import os
from dataclasses import dataclass

from tarvik.config import GameConfig, TimeControl
from tarvik.maps import resolve as resolve_map
from tarvik.maps.decode import read_header
from tarvik.runner.match import play_match
from tarvik.runner.result import MatchResult, PlayerResult
from tarvik.runner.seats import make_seat
from tarvik.seat_status import OK

SMOKE_MAPS = ("2p-cave-32", "4p-spin-64")
SMOKE_TURNS = 100
OPPONENT = "builtin:greedy"
STDERR_LINES = 15  # the end of the bot's stderr shown when it failed


@dataclass(frozen=True)
class SmokeResult:
    result: MatchResult
    stderr_tail: list[str]  # the bot's last lines of stderr when it failed, else empty

    @property
    def bot(self) -> PlayerResult:
        return self.result.players[0]

    @property
    def ok(self) -> bool:
        return self.bot.status == OK


def play_smoke_match(package: str, log_path: str, *, map_name: str, map_text: str | None = None,
                     turns: int = SMOKE_TURNS, sandbox: bool = True) -> SmokeResult:
    """Plays the built `package` (seat 0) against the opponent in every other
    seat; the bot's stderr goes to `log_path`. `map_text` is that of
    `map_name` when not given."""
    if map_text is None:
        map_text = resolve_map(map_name)
    config = GameConfig(max_turns=turns)
    clock = TimeControl()
    seats = [make_seat(package, 0, config.seed, clock, log_path=log_path, sandbox=sandbox)]
    seats += [make_seat(OPPONENT, seat, config.seed, clock) for seat in range(1, read_header(map_text)[2])]
    result = play_match(map_text, seats, config)
    tail: list[str] = []
    if result.players[0].status != OK and os.path.exists(log_path):
        with open(log_path, encoding="utf-8", errors="replace") as log:
            tail = log.read().rstrip().splitlines()[-STDERR_LINES:]
    return SmokeResult(result, tail)

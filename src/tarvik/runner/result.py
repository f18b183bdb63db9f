"""The outcome of a match, as the result table, `--json` and the journal show it."""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any

from tarvik.ranking import competition_ranks
from tarvik.seat_status import OK


@dataclass(slots=True)
class PlayerResult:
    bot: str  # the seat's label, unique within the match
    status: str
    score: int
    rank: int
    ants: int
    orders_dropped: int
    dropped_by_reason: dict[str, int] = field(default_factory=dict)
    time_ms: float = 0.0
    error: str | None = None
    log: str | None = None  # the bot's stderr log, for bot programs
    command: str | None = None  # what the user named: the command line, builtin:NAME

    def to_json(self) -> dict[str, Any]:
        return {"bot": self.bot, "command": self.command, "status": self.status, "score": self.score, "rank": self.rank,
                "ants": self.ants, "orders_dropped": self.orders_dropped,
                "dropped_by_reason": self.dropped_by_reason, "time_ms": round(self.time_ms, 3),
                "error": self.error, "log": self.log}


@dataclass(slots=True)
class MatchResult:
    turns: int
    finished_reason: str
    winner: int | None
    players: list[PlayerResult]
    record: dict[str, Any]

    def to_json(self) -> dict[str, Any]:
        return {"turns": self.turns, "finished_reason": self.finished_reason, "winner": self.winner,
                "players": [player.to_json() for player in self.players]}


def ranks(scores: list[int], winner: int | None, statuses: list[str] | None = None) -> list[int]:
    """Competition ranks by the key (did not play to the end, is not the
    winner, -score): a bot whose status is not "ok" never shares a rank with
    one that played to the end, whatever the scores."""
    def key(player: int) -> tuple[bool, bool, int]:
        failed = statuses is not None and statuses[player] != OK
        return (failed, player != winner, -scores[player])

    return competition_ranks([key(player) for player in range(len(scores))])

"""The outcome of a match, as the result table, `--json` and the journal show it."""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any


@dataclass(slots=True)
class PlayerResult:
    bot: str
    status: str
    score: int
    rank: int
    ants: int
    orders_dropped: int
    dropped_by_reason: dict[str, int] = field(default_factory=dict)
    time_ms: float = 0.0
    error: str | None = None
    log: str | None = None  # the bot's stderr log, for bot programs

    def to_json(self) -> dict[str, Any]:
        return {"bot": self.bot, "status": self.status, "score": self.score, "rank": self.rank,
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
    """Competition ranks (1, 2, 2, 4): every bot that played to the end (status
    "ok"; all of them when `statuses` is None) before every one that did not,
    then the winner, then by score, equal keys sharing a rank."""
    def key(player: int) -> tuple[bool, bool, int]:
        return (statuses is not None and statuses[player] != "ok", player != winner, -scores[player])

    keys = [key(player) for player in range(len(scores))]
    return [1 + sum(other < mine for other in keys) for mine in keys]

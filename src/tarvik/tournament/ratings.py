"""Ratings and standings from a journal, with the rating model of
`tarvik.rating` (its places: failed bots after those that played to the end).

Results of today's matches rank that way already, so their places are their
ranks; the rule still matters for journals of older matches, ranked by score
alone. Matches are
applied in match order, whatever order they finished in, so the same journal
always gives the same table. Failed matches (no result) are not rated.
"""

from __future__ import annotations

from collections.abc import Iterable
from dataclasses import dataclass
from typing import Any

from tarvik import rating as rating_model
from tarvik.rating import places
from tarvik.seat_status import CRASH, INVALID, TIMEOUT


@dataclass
class Standing:
    bot: str
    mu: float
    sigma: float
    games: int = 0
    wins: int = 0
    rank_total: int = 0
    timeouts: int = 0
    crashes: int = 0
    invalid: int = 0

    @property
    def rating(self) -> float:
        """The score the table is sorted by."""
        return float(rating_model.score(self.mu, self.sigma))

    @property
    def average_rank(self) -> float | None:
        return self.rank_total / self.games if self.games else None

    def to_json(self) -> dict[str, Any]:
        average = self.average_rank
        return {"bot": self.bot, "rating": round(self.rating, 6), "mu": round(self.mu, 6),
                "sigma": round(self.sigma, 6), "games": self.games, "wins": self.wins,
                "average_rank": None if average is None else round(average, 6),
                "timeouts": self.timeouts, "crashes": self.crashes, "invalid": self.invalid}


class Ratings:
    def __init__(self, bots: Iterable[str] = ()) -> None:
        self.standings: dict[str, Standing] = {}
        self.matches = self.failed = 0
        for bot in bots:
            self.standing(bot)

    def standing(self, bot: str) -> Standing:
        if bot not in self.standings:
            self.standings[bot] = Standing(bot, *rating_model.initial())
        return self.standings[bot]

    def apply(self, entry: dict[str, Any]) -> None:
        """Rates one journal entry; call in match order."""
        self.matches += 1
        bots = [self.standing(bot) for bot in entry["bots"]]
        result = entry.get("result")
        if result is None:
            self.failed += 1
            return
        place = places(result)
        rated = rating_model.rate([(s.mu, s.sigma) for s in bots], result)
        for standing, after, player, own in zip(bots, rated, result["players"], place):
            standing.mu, standing.sigma = after
            standing.games += 1
            standing.rank_total += own
            standing.wins += own == 1 and place.count(1) == 1
            standing.timeouts += player["status"] == TIMEOUT
            standing.crashes += player["status"] == CRASH
            standing.invalid += player["status"] == INVALID

    def table(self) -> list[Standing]:
        return sorted(self.standings.values(), key=lambda s: (-s.rating, -s.mu, s.bot))


def from_entries(entries: Iterable[dict[str, Any]], bots: Iterable[str] = ()) -> Ratings:
    """Ratings of a journal's entries, applied in match order (the first entry
    of a match counts)."""
    ratings = Ratings(bots)
    seen: dict[int, dict[str, Any]] = {}
    for entry in entries:
        seen.setdefault(entry["match"], entry)
    for match in sorted(seen):
        ratings.apply(seen[match])
    return ratings

"""Ratings and standings from a journal, with the Plackett-Luce model of the
`openskill` library (multi-player, equal places are ties).

A match's places for rating: a bot whose status is not "ok" (it crashed,
timed out or sent something invalid) comes after every bot that played to the
end, whatever its score; among the rest, the match's own ranks. Results of
today's matches rank that way already, so their places are their ranks; the
rule still matters for journals of older matches, ranked by score alone. Matches are
applied in match order, whatever order they finished in, so the same journal
always gives the same table. Failed matches (no result) are not rated.
"""

from __future__ import annotations

from collections.abc import Iterable
from dataclasses import dataclass
from typing import Any

from openskill.models import PlackettLuce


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
        """The conservative estimate (mu - 3 sigma) the table is sorted by."""
        return self.mu - 3.0 * self.sigma

    @property
    def average_rank(self) -> float | None:
        return self.rank_total / self.games if self.games else None

    def to_json(self) -> dict[str, Any]:
        average = self.average_rank
        return {"bot": self.bot, "rating": round(self.rating, 6), "mu": round(self.mu, 6),
                "sigma": round(self.sigma, 6), "games": self.games, "wins": self.wins,
                "average_rank": None if average is None else round(average, 6),
                "timeouts": self.timeouts, "crashes": self.crashes, "invalid": self.invalid}


def places(result: dict[str, Any]) -> list[int]:
    """Competition places (1, 2, 2, 4) of the players, in seat order, with
    failed bots after those that played to the end."""
    keys = [(player["status"] != "ok", player["rank"]) for player in result["players"]]
    return [1 + sum(other < key for other in keys) for key in keys]


class Ratings:
    def __init__(self, bots: Iterable[str] = ()) -> None:
        self.model = PlackettLuce()
        self.standings: dict[str, Standing] = {}
        self.matches = self.failed = 0
        for bot in bots:
            self.standing(bot)

    def standing(self, bot: str) -> Standing:
        if bot not in self.standings:
            start = self.model.rating()
            self.standings[bot] = Standing(bot, start.mu, start.sigma)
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
        teams = [[self.model.rating(mu=s.mu, sigma=s.sigma, name=s.bot)] for s in bots]
        rated = self.model.rate(teams, ranks=place)
        for standing, team, player, own in zip(bots, rated, result["players"], place):
            standing.mu, standing.sigma = team[0].mu, team[0].sigma
            standing.games += 1
            standing.rank_total += own
            standing.wins += own == 1 and place.count(1) == 1
            standing.timeouts += player["status"] == "timeout"
            standing.crashes += player["status"] == "crash"
            standing.invalid += player["status"] == "invalid"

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

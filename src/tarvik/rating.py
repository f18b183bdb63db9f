"""The rating model of tournaments and the arena alike: openskill's
Plackett-Luce (multi-player, equal places are ties), the places a match's
result gives, and the score tables show and sort by, the conservative
estimate mu - 3 sigma.

A match's places for rating: a bot whose status is not "ok" (it crashed,
timed out or sent something invalid) comes after every bot that played to
the end, whatever its score; among the rest, the match's own ranks.
"""

from __future__ import annotations

from collections.abc import Sequence
from typing import Any, NamedTuple

from openskill.models import PlackettLuce

from tarvik.ranking import competition_ranks
from tarvik.seat_status import OK

MODEL = PlackettLuce()
SIGMAS = 3.0  # how many standard deviations the score stays below the mean


class Rating(NamedTuple):
    mu: float
    sigma: float


def initial() -> Rating:
    """The rating of a bot that has not played yet."""
    rating = MODEL.rating()
    return Rating(rating.mu, rating.sigma)


def score(mu: Any, sigma: Any) -> Any:
    """mu - 3 sigma, of numbers or of database columns alike."""
    return mu - SIGMAS * sigma


def places(result: dict[str, Any]) -> list[int]:
    """Competition places of the players of a match's JSON result, in seat
    order, with failed bots after those that played to the end."""
    return competition_ranks([(player["status"] != OK, player["rank"]) for player in result["players"]])


def rate(before: Sequence[tuple[float, float]], result: dict[str, Any]) -> list[Rating]:
    """The players' ratings after a match, in seat order, from theirs before
    it and the match's JSON result."""
    teams = [[MODEL.rating(mu=mu, sigma=sigma)] for mu, sigma in before]
    rated = MODEL.rate(teams, ranks=[float(place) for place in places(result)])
    return [Rating(team[0].mu, team[0].sigma) for team in rated]

"""The arena's ratings: openskill's Plackett-Luce model, as in tournaments.

A match's places follow the tournament's rule (a bot that did not play to
the end comes after every bot that did); the score shown is mu - 3 sigma.
"""

from __future__ import annotations

from typing import Any, NamedTuple

from openskill.models import PlackettLuce

from tarvik.tournament.ratings import places

_MODEL = PlackettLuce()


class Rating(NamedTuple):
    mu: float
    sigma: float


def initial() -> Rating:
    """The rating of a bot that has not played yet."""
    rating = _MODEL.rating()
    return Rating(rating.mu, rating.sigma)


def score(mu: float, sigma: float) -> float:
    return mu - 3.0 * sigma


def rate(before: list[tuple[float, float]], result: dict[str, Any]) -> list[tuple[float, float]]:
    """The players' (mu, sigma) after a match, in seat order, from theirs
    before it and the match's JSON result."""
    teams = [[_MODEL.rating(mu=mu, sigma=sigma)] for mu, sigma in before]
    rated = _MODEL.rate(teams, ranks=places(result))
    return [(team[0].mu, team[0].sigma) for team in rated]

"""Ratings from a journal: places, ties, match order."""

from __future__ import annotations

import pytest

from tarvik.ranking import competition_ranks
from tarvik.tournament.ratings import Ratings, from_entries, places


def player(rank, status="ok"):
    return {"bot": "x", "status": status, "score": 0, "rank": rank}


def entry(match, bots, ranks, statuses=None):
    statuses = statuses or ["ok"] * len(bots)
    return {"match": match, "map": "m", "seed": match, "bots": bots, "record": None,
            "result": {"players": [player(rank, status) for rank, status in zip(ranks, statuses)]}}


@pytest.mark.parametrize("keys, expected", [
    ([], []),
    ([5], [1]),
    ([3, 1, 2], [3, 1, 2]),
    ([1, 2, 2, 4], [1, 2, 2, 4]),
    ([-7.5, -9.0, -7.5, -9.0, 0.0], [3, 1, 3, 1, 5]),  # the leaderboard's -score
    ([(True, 1), (False, 2), (False, 2), (False, 1)], [4, 2, 2, 1]),
])
def test_competition_ranks(keys, expected):
    assert competition_ranks(keys) == expected


@pytest.mark.parametrize("ranks, statuses, expected", [
    ([1, 2, 3], None, [1, 2, 3]),
    ([2, 1, 1], None, [3, 1, 1]),
    ([1, 1, 1, 1], None, [1, 1, 1, 1]),
    # A failed bot comes after every bot that played on, whatever its score.
    ([1, 2, 3], ["crash", "ok", "ok"], [3, 1, 2]),
    ([1, 1, 3], ["timeout", "invalid", "ok"], [2, 2, 1]),
    # Ranks of the one ranking rule already put such bots last: kept as they are.
    ([3, 1, 2], ["crash", "ok", "ok"], [3, 1, 2]),
    ([2, 2, 1], ["timeout", "invalid", "ok"], [2, 2, 1]),
    ([1, 3, 3, 2], ["ok", "crash", "crash", "ok"], [1, 3, 3, 2]),
])
def test_places(ranks, statuses, expected):
    assert places({"players": [player(r, s) for r, s in zip(ranks, statuses or ["ok"] * len(ranks))]}) == expected


def test_tied_bots_move_together_and_a_draw_moves_no_mean():
    ratings = from_entries([entry(0, ["a", "b", "c"], [1, 1, 3])])
    a, b, c = (ratings.standings[name] for name in "abc")
    assert (a.mu, a.sigma) == (b.mu, b.sigma) and a.mu > c.mu
    assert a.wins == b.wins == 0 and c.games == 1 and a.average_rank == 1.0
    draw = from_entries([entry(0, ["a", "b"], [1, 1])])
    assert draw.standings["a"].mu == draw.standings["b"].mu == Ratings().standing("new").mu


def test_ratings_follow_match_order_not_the_order_matches_finished():
    entries = [entry(0, ["a", "b"], [1, 2]), entry(1, ["b", "c"], [1, 2]), entry(2, ["c", "a"], [1, 2]),
               entry(3, ["a", "c"], [2, 1]), {**entry(4, ["b", "a"], [1, 2]), "result": None}]
    in_order = from_entries(entries)
    finished_otherwise = from_entries(entries[::-1])
    assert [s.to_json() for s in in_order.table()] == [s.to_json() for s in finished_otherwise.table()]
    # Applied in the other order, the ratings do differ: the order is what the test pins.
    naive = Ratings()
    for item in entries[::-1]:
        naive.apply(item)
    assert [s.to_json() for s in naive.table()] != [s.to_json() for s in in_order.table()]
    assert in_order.matches == 5 and in_order.failed == 1


def test_a_match_journalled_twice_counts_once():
    once = from_entries([entry(0, ["a", "b"], [1, 2])])
    twice = from_entries([entry(0, ["a", "b"], [1, 2]), entry(0, ["a", "b"], [2, 1])])
    assert [s.to_json() for s in once.table()] == [s.to_json() for s in twice.table()]

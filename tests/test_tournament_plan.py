"""The schedule and match seeds."""

from __future__ import annotations

import hashlib
from collections import Counter

import pytest

from tarvik.tournament.schedule import FairSchedule, RatedSchedule, make_schedule, match_seed


def test_match_seed_is_the_documented_hash():
    digest = hashlib.sha256(b"tarvik-tournament:42:7").digest()
    assert match_seed(42, 7) == int.from_bytes(digest[:8], "big") & (2**63 - 1)
    assert len({match_seed(0, i) for i in range(1000)}) == 1000


@pytest.mark.parametrize("bots, per_game", [(2, 2), (3, 2), (4, 3), (4, 4)])
def test_a_fair_cycle_puts_every_bot_in_every_seat_of_every_map(bots, per_game):
    maps = ["x", "y"]
    schedule = make_schedule(bots, maps, per_game, None, seed=1)
    assert isinstance(schedule, FairSchedule)
    plans = schedule.round(0, lambda bot: (25.0, 8.0), lambda bot: 0)
    seats = Counter((plan.map_name, seat, bot) for plan in plans for seat, bot in enumerate(plan.bots))
    assert set(seats.values()) == {seats[("x", 0, 0)]}  # all equal...
    assert len(seats) == len(maps) * per_game * bots  # ...and none missing
    assert all(len(set(plan.bots)) == per_game for plan in plans)
    assert [plan.match for plan in plans] == list(range(len(plans)))


def test_many_bots_are_matched_by_rating_deterministically():
    schedule = make_schedule(20, ["x", "y"], 2, 30, seed=9)
    assert isinstance(schedule, RatedSchedule) and schedule.rounds == 3
    skill = {bot: (float(bot), 1.0) for bot in range(20)}
    games = Counter({bot: 1 for bot in range(10)})
    first = schedule.round(1, skill.__getitem__, games.__getitem__)
    again = schedule.round(1, skill.__getitem__, games.__getitem__)
    assert first == again and [plan.match for plan in first] == list(range(10, 20))
    playing = [bot for plan in first for bot in plan.bots]
    assert sorted(playing) == list(range(20))  # everyone once per round
    # Neighbours in rating meet: no pair is far apart when uncertainty is small.
    assert all(abs(a - b) <= 4 for a, b in (plan.bots for plan in first))
    last = schedule.round(2, skill.__getitem__, games.__getitem__)
    assert [plan.match for plan in last] == list(range(20, 30))


def test_sitting_out_goes_to_those_who_played_most():
    schedule = RatedSchedule(5, ["x"], 2, 100, seed=0)
    games = Counter({0: 3, 1: 1, 2: 1, 3: 1, 4: 1})
    plans = schedule.round(4, lambda bot: (25.0, 8.0), games.__getitem__)
    assert 0 not in {bot for plan in plans for bot in plan.bots}

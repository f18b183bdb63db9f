"""Random games on random maps with random parameters and random orders
(ants of any player, cells off the grid, duplicates, nothing at all): the
invariants of a turn hold after every update, the end of the game is
consistent, a game is reproducible from its seed and orders, and its replay
file records every turn."""

from __future__ import annotations

import json
import math
import os
import random
import re
import tempfile

import pytest
from hypothesis import given
from hypothesis import strategies as st

import tarvik_ai
from tarvik_ai import Action, Direction, FinishedReason
import mapgen
from gamekit import fingerprint

DIRECTIONS = [Direction.North, Direction.East, Direction.South, Direction.West]
UUID4 = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")
NOT_STARTED = "Game has not started! Call `start` to start the game."
FINISHED = "Game is finished! Call `start` to start a new game."
# Games stay well below the 150 turns that too much food needs.
REASONS = {int(FinishedReason.LoneSurvivor), int(FinishedReason.RankStabilized),
           int(FinishedReason.TurnLimitReached)}


def small_first(low, high, small):
    """Mostly small values, so that ants do not all die in the first fight."""
    return st.one_of(st.integers(low, small), st.integers(low, high))


PARAMETERS = st.fixed_dictionaries({
    "fov_radius2": st.integers(0, 20),
    "attack_radius2": small_first(0, 20, 2),
    "food_radius2": small_first(0, 20, 2),
    "food_rate": st.integers(0, 5),
    "max_turns": st.one_of(st.integers(1, 60), st.just(60)),
    "max_colony_size": st.integers(0, 20),
    "seed": st.integers(0, 2**64 - 1),
})


def random_orders(rng, state, rows, cols):
    """Orders as (row, col, direction index): live ants of every player,
    random cells, cells off the grid, repeats; sometimes none."""
    ants = [(a.row, a.col) for player in state.ants for a in player]
    orders = []
    for _ in range(rng.choice([0, len(ants), 2 * len(ants) + 3])):
        kind = rng.random()
        if kind < 0.6 and ants:
            cell = rng.choice(ants)
        elif kind < 0.8:
            cell = (rng.randrange(rows + 1), rng.randrange(cols + 1))
        else:
            cell = rng.choice([(2**64 - 1, 0), (0, 2**64 - 1), (rows, 0), (rng.randrange(2**64), cols),
                               (2**64 - 1, 2**64 - 1)])
        orders.append((*cell, rng.randrange(4)))
    if orders and rng.random() < 0.3:
        orders += rng.sample(orders, rng.randrange(1, len(orders) + 1))
    return orders


def as_actions(orders, rng):
    actions = [Action(r, c, DIRECTIONS[d]) for r, c, d in orders]
    return tuple(actions) if rng.random() < 0.2 else actions


class View:
    """The parts of one state the invariants compare across turns."""

    def __init__(self, state):
        self.state = state
        self.turn = state.turn
        self.scores = state.scores
        self.hive = state.hive
        self.stats = state.turn_stats
        self.ants = state.ants
        self.by_id = {a.id: a for player in self.ants for a in player}


def check_state(view, game, params):
    state, players = view.state, game.players()
    rows, cols, fov = game.height(), game.width(), params["fov_radius2"]
    assert len(view.scores) == len(view.ants) == len(view.hive) == len(view.stats) == players
    assert all(s.turn == view.turn for s in view.stats)
    assert all(isinstance(v, int) and v >= 0 for v in view.scores + view.hive)

    live = {}
    for p, ants in enumerate(view.ants):
        cells = [(a.row, a.col) for a in ants]
        assert cells == sorted(cells), "each player's ants are listed in row-major order"
        for a in ants:
            assert a.player == p and a.alive is True
            assert 0 <= a.row < rows and 0 <= a.col < cols
            assert len(a.id) == 36 and UUID4.fullmatch(a.id), a.id
            assert (a.row, a.col) not in live, "two live ants in one cell"
            live[(a.row, a.col)] = a
    assert len(view.by_id) == len(live), "ant ids are unique"

    seen = {}  # cell -> what every observer sees there
    for (row, col), ant in live.items():
        entries = ant.field_of_vision
        cells = [(e.row, e.col) for e in entries]
        assert cells == sorted(cells), "field of vision in row-major order"
        by_cell = {}
        for e in entries:
            assert 0 <= e.row < rows and 0 <= e.col < cols
            assert (e.row - row) ** 2 + (e.col - col) ** 2 <= fov
            if e.name in ("Water", "Food"):
                assert e.player is None and e.alive is None
            else:
                assert e.name in ("Hill", "Ant") and isinstance(e.alive, bool) and 0 <= e.player < players
            by_cell.setdefault((e.row, e.col), []).append((e.name, e.player, e.alive))
        # At its own cell an ant sees at most the hill it stands on, never itself.
        assert [w[0] for w in by_cell.pop((row, col), [])] in ([], ["Hill"])
        for cell, what in by_cell.items():
            # Two views in one cell only for an ant on a hill: the hill first.
            assert len(what) == 1 or [w[0] for w in what] == ["Hill", "Ant"], what
            assert seen.setdefault(cell, what) == what, "observers disagree about a cell"
        # Every other live ant within range is seen where it stands.
        reach = math.isqrt(fov)
        for r in range(max(0, row - reach), min(rows, row + reach + 1)):
            for c in range(max(0, col - reach), min(cols, col + reach + 1)):
                other = live.get((r, c))
                if other is not ant and other is not None and (r - row) ** 2 + (c - col) ** 2 <= fov:
                    assert by_cell[(r, c)][-1] == ("Ant", other.player, True)
    for cell, what in seen.items():
        name, player, alive = what[-1]
        if name == "Ant" and alive:
            assert cell in live and live[cell].player == player, "a live ant seen that is not listed"
        else:
            assert cell not in live, "a listed ant not seen where it stands"


def check_turn(prev, view, orders, players):
    assert view.turn == prev.turn + 1
    new = [a for i, a in view.by_id.items() if i not in prev.by_id]
    # Update creates ants only by spawning, and a new ant cannot die in its turn.
    assert len(new) == sum(s.ants_spawned for s in view.stats)
    for a in new:
        assert ("Hill", a.player, True) in [(e.name, e.player, e.alive) for e in a.field_of_vision
                                           if (e.row, e.col) == (a.row, a.col)], "spawned off its hill"
    for p in range(players):
        spawned = sum(1 for a in new if a.player == p)
        s = view.stats[p]
        assert spawned == s.ants_spawned
        assert view.hive[p] == prev.hive[p] - s.ants_spawned + s.food_harvested
        gone = sum(1 for i, a in prev.by_id.items() if a.player == p and i not in view.by_id)
        assert gone >= s.ants_lost, "combat deaths are a part of the ants gone"
        change = 2 * s.hills_razed - s.hills_lost
        if prev.scores[p] >= s.hills_lost:
            assert view.scores[p] == prev.scores[p] + change
        else:   # a score never goes below zero
            assert view.scores[p] <= prev.scores[p] + 2 * s.hills_razed
    assert sum(s.hills_razed for s in view.stats) == sum(s.hills_lost for s in view.stats)
    assert sum(s.ants_killed for s in view.stats) >= sum(s.ants_lost for s in view.stats)
    for i, a in view.by_id.items():
        if i in prev.by_id:
            before = prev.by_id[i]
            assert a.player == before.player
            # Each order moves one ant one cell at most.
            assert abs(a.row - before.row) + abs(a.col - before.col) <= len(orders)


def check_end(view, params):
    state = view.state
    with_ants = [p for p, ants in enumerate(view.ants) if ants]
    if not state.finished:
        assert state.finished_reason is None and state.winner is None
        assert view.turn < params["max_turns"]
        assert len(with_ants) != 1 or view.turn == 0
        return
    reason = state.finished_reason
    assert int(reason) in REASONS
    if reason == FinishedReason.LoneSurvivor:
        assert with_ants == [state.winner]
        return
    assert len(with_ants) != 1
    if reason == FinishedReason.TurnLimitReached:
        assert view.turn >= params["max_turns"] and state.winner is None
    else:
        assert len(set(view.scores)) > 1
        best = max(view.scores)
        assert state.winner == max(p for p, s in enumerate(view.scores) if s == best)


def check_replay(path, text, game, views):
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)
    last = views[-1].state
    assert doc["map"] == {"contents": text, "height": game.height(), "width": game.width()}
    assert doc["players"] == game.players()
    assert doc["finished_reason"] == repr(last.finished_reason).split(".")[1]
    assert doc["winner"] == last.winner
    assert [t["turn"] for t in doc["turns"]] == list(range(last.turn + 1))
    for record, view in zip(doc["turns"], views):
        assert record["ants"] == [len(a) for a in view.ants]
        assert record["scores"] == view.scores and record["hive"] == view.hive


MAPS = st.one_of(mapgen.valid_map_texts(min_size=1), mapgen.contested_map_texts())


@given(pair=MAPS, params=PARAMETERS, order_seed=st.integers(0, 2**32))
def test_random_games_keep_the_invariants_of_a_turn(engine_error, pair, params, order_seed):
    _, text = pair
    rng = random.Random(order_seed)
    with tempfile.TemporaryDirectory() as tmp:
        replay = os.path.join(tmp, "replay.json")
        game = tarvik_ai.Game(text, **params, replay_filename=replay)
        with pytest.raises(engine_error) as info:
            game.update([])
        assert str(info.value) == NOT_STARTED

        views = [View(game.start())]
        assert views[0].turn == 0 and all(s.turn == 0 for s in views[0].stats)
        check_state(views[0], game, params)
        course = []
        while not views[-1].state.finished:
            orders = random_orders(rng, views[-1].state, game.height(), game.width())
            course.append(orders)
            views.append(View(game.update(as_actions(orders, rng))))
            check_state(views[-1], game, params)
            check_turn(views[-2], views[-1], orders, game.players())
            check_end(views[-1], params)
        for actions in ([], [Action(0, 0, Direction.East)]):
            with pytest.raises(engine_error) as info:
                game.update(actions)
            assert str(info.value) == FINISHED
        check_replay(replay, text, game, views)
        game.draw()

    # The same seed and the same orders: the same course, but new ids.
    twin = tarvik_ai.Game(text, **params)
    states = [twin.start()] + [twin.update(as_actions(orders, rng)) for orders in course]
    assert [fingerprint(s) for s in states] == [fingerprint(v.state) for v in views]
    assert not set(views[0].by_id) & {a.id for ants in states[0].ants for a in ants}

    # A restart begins anew; the statistics stay those of the last turn played.
    again = View(game.start())
    assert (again.turn, again.state.finished, again.state.finished_reason, again.state.winner) == \
        (0, False, None, None)
    assert again.hive == [0] * game.players()
    assert all(s.turn == views[-1].turn for s in again.stats)
    assert [len(a) for a in again.ants] == [len(a) for a in views[0].ants]
    assert again.scores == views[0].scores

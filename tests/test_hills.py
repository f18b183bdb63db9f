"""Razing, scores and hive spawning."""

import pytest

from gamekit import E, N, S, W, act, board, events, new_game, positions, replay, stats
import tarvik_ai

# Three walled hills give player 0 a score of 3 whose opening ants cannot move;
# row 3 holds player 0's "A"-style hill (no score) with an enemy next to it.
WALLED = ["%%%%%%%", "%0%0%0%", "%%%%%%%", "Ab.....", "......."]


def test_razing_moves_points_and_counts_once(tmp_path, capfd):
    path = tmp_path / "r.json"
    game = new_game(WALLED, max_turns=4, replay=str(path))
    assert game.start().scores == [3, 0]
    state = game.update(act((3, 0, S), (3, 1, W)))
    assert state.scores == [2, 2]
    assert stats(state, 1)["hills_razed"] == 1 and stats(state, 0)["hills_lost"] == 1
    # Staying on, leaving and coming back to a razed hill changes nothing.
    for orders in ([], [(3, 0, E)], [(3, 1, W)]):
        state = game.update(act(*orders))
        assert state.scores == [2, 2]
        assert stats(state, 1)["hills_razed"] == 0 and stats(state, 0)["hills_lost"] == 0
    assert board(game, capfd)[3] == "B......"
    hill_events = [[e for e in events(replay(path), t) if e[1] == "Hill"] for t in (1, 2, 3, 4)]
    assert hill_events == [[("Remove", "Hill", (3, 0), None, None)], [], [], []]


def test_an_ant_dying_on_the_hill_razes_nothing(capfd):
    game = new_game(WALLED, attack=1)
    game.start()
    state = game.update(act((3, 0, S), (3, 1, W)))  # b steps on, fights the ant below it
    assert state.scores == [3, 0]
    assert board(game, capfd)[3:] == ["0......", "......."]


def test_an_ant_dying_on_a_razed_hill_leaves_it_razed(capfd):
    game = new_game(WALLED)
    game.start()
    game.update(act((3, 0, S), (3, 1, W)))  # b razes the hill
    game.update(act((4, 0, N)))  # and dies on it, run into by the ant below
    assert board(game, capfd)[3:] == ["X......", "......."]


def test_own_hill_is_not_razed():
    game = new_game(["Aa", "..", ".b"])
    game.start()
    state = game.update(act((0, 0, S), (0, 1, W)))
    assert state.scores == [0, 0] and stats(state, 0)["hills_razed"] == 0


def test_a_razed_score_stays_at_zero():
    # Player 0's hill is written under its ant, so its score starts at 0.
    game = new_game(["Ab", ".."])
    game.start()
    state = game.update(act((0, 0, S), (0, 1, W)))
    assert state.scores == [0, 2]
    assert state.finished_reason == tarvik_ai.FinishedReason.RankStabilized and state.winner == 1


# Two foods, each next to one ant of player 0; an "A" hill whose ant walks off;
# player 1 walled in below.
HIVE_MAP = ["*a%a*", "%A%%%", "%.%b%"]


@pytest.mark.parametrize("colony, spawned, hive", [(10, 1, 1), (3, 0, 2)])
def test_hive_spawns_on_free_hills_up_to_the_colony_limit(colony, spawned, hive):
    game = new_game(HIVE_MAP, food=1, colony=colony)
    game.start()
    state = game.update(act((1, 1, S)))
    assert state.hive == [2, 0] and stats(state, 0)["food_harvested"] == 2
    state = game.update([])
    assert stats(state, 0)["ants_spawned"] == spawned
    assert state.hive == [hive, 0]
    assert ((1, 1) in positions(state)[0]) == bool(spawned)


def test_no_free_hill_no_spawn_and_the_hive_waits():
    game = new_game(HIVE_MAP, food=1)
    game.start()
    state = game.update(act((1, 1, W)))  # the ant stays on the hill (blocked by water)
    assert state.hive == [2, 0]
    state = game.update([])
    assert stats(state, 0)["ants_spawned"] == 0 and state.hive == [2, 0]

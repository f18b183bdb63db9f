"""End of the game: too much food, lone survivor, rank stabilised, turn limit."""

import pytest

from gamekit import E, S, act, new_game
from tarvik_ai import FinishedReason as R


def play(game, turns, orders=None):
    state = game.start()
    for turn in range(1, turns + 1):
        state = game.update(act(*(orders or {}).get(turn, ())))
        if state.finished:
            break
    return state


@pytest.mark.parametrize("max_turns", [0, 1])
def test_turn_limit_ends_at_turn_one_at_the_latest(max_turns):
    state = play(new_game(["a.", ".b"], max_turns=max_turns), 5)
    assert (state.turn, state.finished, state.finished_reason, state.winner) == (1, True, R.TurnLimitReached, None)
    assert state.finished_reason is not R.TurnLimitReached


def test_turn_limit_runs_to_the_limit():
    state = play(new_game(["a.", ".b"], max_turns=7), 20)
    assert (state.turn, state.finished_reason) == (7, R.TurnLimitReached)


@pytest.mark.parametrize("max_turns", [1, 100])
def test_lone_survivor_wins_even_at_the_turn_limit(max_turns):
    # Player 1's two ants collide; player 0's ant is the only one left.
    state = play(new_game(["bb.", "..a"], max_turns=max_turns), 3, {1: [(0, 0, E)]})
    assert (state.turn, state.finished_reason, state.winner) == (1, R.LoneSurvivor, 0)


def test_lone_survivor_ignores_the_scores():
    # Player 0's only ant (on its walled hill) dies between two enemies.
    state = play(new_game(["b%b", "%0%", "%%%"], attack=2, max_turns=100), 3)
    assert state.scores == [1, 0]
    assert (state.turn, state.finished_reason, state.winner) == (1, R.LoneSurvivor, 1)


def test_no_live_ants_and_equal_scores_run_on():
    state = play(new_game(["ab", ".."], max_turns=50), 10, {1: [(0, 0, E)]})
    assert (state.turn, state.finished) == (10, False)


def test_rank_stabilized_leader_is_the_highest_numbered_of_the_tied():
    # Scores 1, 1, 0 from walled hills whose ants cannot move; no free hill anywhere.
    rows = ["%%%%%", "%0%1%", "%%%%%", "....."]
    state = play(new_game(rows, players=3, max_turns=100), 3)
    assert state.scores == [1, 1, 0]
    assert (state.turn, state.finished_reason, state.winner) == (1, R.RankStabilized, 1)


@pytest.mark.parametrize("vacated, finished", [(1, True), (2, False)])
def test_free_hills_keep_the_ranking_open(vacated, finished):
    # Player 0 scores 2 from two walled hills; player 1 (walled, score 0) could gain
    # 2 per free hill of player 0: one vacated "A" hill gives 2, not above 2.
    rows = ["%%%%%%%", "%0%0%b%", "%%%%%%%", "A.A....", "......."]
    orders = {1: [(3, 0, S), (3, 2, S)][:vacated]}
    state = play(new_game(rows, max_turns=100), 1, orders)
    assert state.scores == [2, 0]
    assert state.finished == finished
    if finished:
        assert (state.finished_reason, state.winner) == (R.RankStabilized, 0)


def food_heavy_game(max_turns):
    # 12 food and 2 ants: 12 / 14 >= 0.85, and nobody can reach the food.
    rows = ["a%......", "%%......", "********", "****....", "......%%", "......%b"]
    return new_game(rows, max_turns=max_turns)


def test_too_much_food_ends_on_the_150th_turn_in_a_row():
    state = play(food_heavy_game(1000), 200)
    assert (state.turn, state.finished_reason, state.winner) == (150, R.TooMuchFood, None)


@pytest.mark.parametrize("food, finished", [(17, True), (16, False)])
def test_too_much_food_starts_at_exactly_85_percent(food, finished):
    # Three ants that never move: 17 / 20 is exactly 0.85, 16 / 19 below it.
    cells = "*" * food + "." * (20 - food)
    game = new_game(["ab.a"] + [cells[i:i + 4] for i in range(0, 20, 4)])
    state = play(game, 200)
    assert (state.turn, state.finished_reason) == ((150, R.TooMuchFood) if finished else (200, None))


def test_too_much_food_wins_over_the_turn_limit():
    state = play(food_heavy_game(150), 200)
    assert (state.turn, state.finished_reason) == (150, R.TooMuchFood)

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


def food_heavy(max_turns):
    # 12 food and 2 ants: 12 / 14 >= 0.85, and nobody can reach the food.
    return ["a%......", "%%......", "********", "****....", "......%%", "......%b"], {"max_turns": max_turns}


# (rows, game options, turns played, orders by turn) -> (turn, reason, winner, scores or None)
ENDINGS = {
    "turn limit 0 ends at turn 1": ((["a.", ".b"], {"max_turns": 0}, 5, {}), (1, R.TurnLimitReached, None, None)),
    "turn limit 1": ((["a.", ".b"], {"max_turns": 1}, 5, {}), (1, R.TurnLimitReached, None, None)),
    "turn limit runs to the limit": ((["a.", ".b"], {"max_turns": 7}, 20, {}), (7, R.TurnLimitReached, None, None)),
    # Player 1's two ants collide; player 0's ant is the only one left, even at the turn limit.
    "lone survivor at the limit": ((["bb.", "..a"], {"max_turns": 1}, 3, {1: [(0, 0, E)]}),
                                   (1, R.LoneSurvivor, 0, None)),
    "lone survivor": ((["bb.", "..a"], {"max_turns": 100}, 3, {1: [(0, 0, E)]}), (1, R.LoneSurvivor, 0, None)),
    # Player 0's only ant (on its walled hill) dies between two enemies: the scores do not count.
    "lone survivor ignores the scores": ((["b%b", "%0%", "%%%"], {"attack": 2, "max_turns": 100}, 3, {}),
                                         (1, R.LoneSurvivor, 1, [1, 0])),
    # Scores 1, 1, 0 from walled hills whose ants cannot move; no free hill anywhere:
    # the leader is the highest numbered of the tied.
    "rank stabilized": ((["%%%%%", "%0%1%", "%%%%%", "....."], {"players": 3, "max_turns": 100}, 3, {}),
                        (1, R.RankStabilized, 1, [1, 1, 0])),
    "too much food on the 150th turn in a row": ((*food_heavy(1000), 200, {}), (150, R.TooMuchFood, None, None)),
    "too much food wins over the turn limit": ((*food_heavy(150), 200, {}), (150, R.TooMuchFood, None, None)),
}


@pytest.mark.parametrize("case", ENDINGS, ids=list(ENDINGS))
def test_endings(case):
    (rows, options, turns, orders), (turn, reason, winner, scores) = ENDINGS[case]
    state = play(new_game(rows, **options), turns, orders)
    assert (state.turn, state.finished, state.finished_reason, state.winner) == (turn, True, reason, winner)
    assert state.finished_reason is not reason  # a member read from a state is a new object
    if scores is not None:
        assert state.scores == scores


def test_no_live_ants_and_equal_scores_run_on():
    state = play(new_game(["ab", ".."], max_turns=50), 10, {1: [(0, 0, E)]})
    assert (state.turn, state.finished) == (10, False)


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


@pytest.mark.parametrize("food, finished", [(17, True), (16, False)])
def test_too_much_food_starts_at_exactly_85_percent(food, finished):
    # Three ants that never move: 17 / 20 is exactly 0.85, 16 / 19 below it.
    cells = "*" * food + "." * (20 - food)
    game = new_game(["ab.a"] + [cells[i:i + 4] for i in range(0, 20, 4)])
    state = play(game, 200)
    assert (state.turn, state.finished_reason) == ((150, R.TooMuchFood) if finished else (200, None))

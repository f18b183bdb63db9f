"""start(): scores, opening food, opening ants, restarts."""

import pytest

import tarvik_ai
from gamekit import board, events, new_game, positions, replay


def food_count(game, capfd):
    return sum(row.count("*") for row in board(game, capfd))


@pytest.mark.parametrize("rows, food", [
    ([".....", ".....", "..0..", ".....", "....b"], 3),   # 8 empty neighbours
    (["%%%%%", "%.%%%", "%%0.%", "%%%%%", "....b"], 2),   # 2 empty neighbours
    (["%%%%%", "%%b%%", "%%0%%", "%%%%%", "....."], 0),   # none
])
def test_opening_food_per_free_hill(capfd, rows, food):
    game = new_game(rows)
    state = game.start()
    assert food_count(game, capfd) == food
    assert positions(state)[0] == [(2, 2)]          # one ant on the free hill
    assert state.scores == [1, 0] and state.hive == [0, 0] and state.turn == 0
    assert board(game, capfd)[2][2] == "A"


def test_a_shared_neighbour_can_be_chosen_twice(tmp_path, capfd):
    path = tmp_path / "r.json"
    game = new_game(["0.0", "%%%", "b.."], max_turns=1, replay=str(path))
    game.start()
    assert board(game, capfd)[0] == "A*A"
    game.update([])
    turn0 = events(replay(path), 0)
    assert [e[:3] for e in turn0] == [("Spawn", "Food", (0, 1)), ("Spawn", "Food", (0, 1)),
                                      ("Spawn", "Ant", (0, 0)), ("Spawn", "Ant", (0, 2))]
    assert [e[4] for e in turn0] == [None, None, 0, 0]


def test_a_hill_under_an_ant_gets_no_score_no_ant_and_no_food(capfd):
    game = new_game(["....", ".A..", "....", "...b"])
    state = game.start()
    assert state.scores == [0, 0]
    assert positions(state) == [[(1, 1)], [(3, 3)]]
    assert food_count(game, capfd) == 0


HILLS = ["0...0...0", ".........", ".........", "0...0...b"]


def food_cells(game, capfd):
    rows = board(game, capfd)
    return {(r, c) for r, row in enumerate(rows) for c, ch in enumerate(row) if ch == "*"}


def test_restart_continues_the_generator_and_same_seed_agrees(capfd):
    game = new_game(HILLS, seed=9)
    first_ids = {a.id for a in game.start().ants[0]}
    first = food_cells(game, capfd)
    second_state = game.start()
    second = food_cells(game, capfd)
    assert len(first) == len(second) == 15
    assert first != second                                   # the stream went on
    assert first_ids.isdisjoint({a.id for a in second_state.ants[0]})
    assert second_state.scores == [5, 0]

    other = new_game(HILLS, seed=9)
    other.start()
    assert food_cells(other, capfd) == first
    other = new_game(HILLS, seed=10)
    other.start()
    assert food_cells(other, capfd) != first


def test_zero_players():
    game = tarvik_ai.Game("rows 2\ncols 2\nplayers 0\n", 1, 1, 1, 1, 10, 5, 0)
    state = game.start()
    assert (state.scores, state.ants, state.hive, state.turn_stats) == ([], [], [], [])
    state = game.update([])
    assert state.turn == 1 and not state.finished


@pytest.mark.parametrize("rows", [["0."], ["a."], ["A."]])
def test_a_player_beyond_the_header_fails_at_start(rows):
    game = new_game(rows, players=0)   # parses fine
    with pytest.raises(BaseException) as info:
        game.start()
    assert not isinstance(info.value, Exception)
    assert "index is 0" in str(info.value)
    assert (game.width(), game.height(), game.players()) == (2, 1, 0)

"""Food harvest and food spawning."""

import pytest

from gamekit import E, act, board, events, new_game, replay, stats


def one_turn(rows, food=1, attack=0, food_rate=0, orders=(), players=2, replay_path=None):
    game = new_game(rows, players=players, food=food, attack=attack, food_rate=food_rate,
                    max_turns=1, replay=replay_path)
    game.start()
    return game, game.update(act(*orders))


@pytest.mark.parametrize("rows, after, hive", [
    (["*a.", "..b"], [".a.", "..b"], [1, 0]),            # one player near: harvested
    (["a*b"], ["a.b"], [0, 0]),                          # contested: destroyed
    (["*a*", "...", "b.."], [".a*", "...", "b.."], [1, 0]),  # one ant, two foods: the first only
    (["*a*", "..a", "b.."], [".a.", "..a", "b.."], [2, 0]),  # second ant takes the second food
    (["*..", ".a.", "..b"], ["*..", ".a.", "..b"], [0, 0]),  # diagonal is outside radius 1
])
def test_harvest(capfd, rows, after, hive):
    game, state = one_turn(rows)
    assert board(game, capfd) == after
    assert state.hive == hive
    assert [s.food_harvested for s in state.turn_stats] == hive


def test_contested_food_is_reported_removed(tmp_path):
    path = tmp_path / "r.json"
    one_turn(["a*b"], replay_path=str(path))
    assert events(replay(path), 1) == [("Remove", "Food", (0, 1), None, None)]


def test_an_ant_killed_this_turn_still_harvests(capfd):
    game, state = one_turn(["*ab."], attack=1)
    assert state.hive == [1, 0]
    assert board(game, capfd) == ["...."]


def test_food_is_topped_up_to_the_target_when_cells_allow(capfd):
    # Target 2 players x 5 = 10, but only 4 empty cells exist.
    game, state = one_turn(["a....", "%%%%b"], food_rate=5)
    assert board(game, capfd) == ["a****", "%%%%b"]


def test_food_spawns_up_to_the_target_and_no_further(tmp_path, capfd):
    path = tmp_path / "r.json"
    game = new_game(["a" + "." * 9, "." * 9 + "b"], food_rate=2, max_turns=2, replay=str(path))
    game.start()
    game.update([])
    assert sum(row.count("*") for row in board(game, capfd)) == 4
    game.update([])
    assert sum(row.count("*") for row in board(game, capfd)) == 4
    spawns = [[e for e in events(replay(path), t) if e[:2] == ("Spawn", "Food")] for t in (1, 2)]
    assert [len(s) for s in spawns] == [4, 0]
    assert len({s[2] for s in spawns[0]}) == 4


def test_food_rate_zero_spawns_nothing(capfd):
    game, _ = one_turn(["a....", "....b"], food_rate=0)
    assert board(game, capfd) == ["a....", "....b"]


def test_food_draws_follow_the_seed():
    def food_cells(seed):
        game = new_game(["a" + "." * 30, "." * 30 + "b"], food_rate=3, seed=seed, fov=10**6)
        game.start()
        state = game.update([])
        return [(e.row, e.col) for e in state.ants[0][0].field_of_vision if e.name == "Food"]
    assert food_cells(1) == food_cells(1)
    assert len(food_cells(1)) == 6
    assert any(food_cells(1) != food_cells(s) for s in (2, 3, 4))


def test_a_food_target_beyond_64_bits_fills_every_empty_cell(capfd):
    # food_rate 2**63 with two players: the target saturates instead of wrapping to 0.
    game, state = one_turn(["0....", ".....", "....1"], food=0, food_rate=2**63)
    assert board(game, capfd) == ["A****", "*****", "****B"]

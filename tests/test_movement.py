"""Orders and movement: blocking, collisions, order dependence, hills."""

import pytest

from gamekit import E, N, S, W, act, board, events, new_game, replay


@pytest.mark.parametrize("rows, order, after, moved", [
    (["a%", ".b"], (0, 0, E), ["a%", ".b"], False),          # water blocks
    (["a*", ".b"], (0, 0, E), ["a*", ".b"], False),          # food blocks
    (["a.", ".b"], (0, 0, E), [".a", ".b"], True),
    (["a.", ".b"], (0, 0, N), ["a.", ".b"], False),          # north from row 0: own cell
    (["a.", ".b"], (0, 0, W), ["a.", ".b"], False),          # west from column 0: own cell
    (["b.a"], (0, 2, E), ["b.a"], False),                    # beyond the last column
    (["b.", "a."], (1, 0, S), ["b.", "a."], False),          # beyond the last row
    (["ab", ".."], (0, 0, E), ["..", ".."], True),           # collision: both die, the move is recorded
    (["aa", "b."], (0, 0, E), ["..", "b."], True),           # own ants collide too
    (["..", "b."], (0, 0, E), ["..", "b."], False),          # empty cell
    (["%.", "b."], (0, 0, E), ["%.", "b."], False),          # water is no ant
    (["b.", "a."], (2**64 - 1, 2**64 - 1, N), ["b.", "a."], False),  # outside the grid
])
def test_single_order(tmp_path, capfd, rows, order, after, moved):
    path = tmp_path / "r.json"
    game = new_game(rows, max_turns=1, replay=str(path))
    game.start()
    game.update(act(order))
    assert board(game, capfd) == after
    moves = [e for e in events(replay(path), 1) if e[0] == "Move"]
    assert moves == ([("Move", "Ant", order[:2], moves[0][3], None)] if moved else [])


def test_orders_apply_in_list_order(capfd):
    # X into Y before Y moves away is a collision; the other way round both move.
    game = new_game(["ab."])
    game.start()
    game.update(act((0, 0, E), (0, 1, E)))
    assert board(game, capfd) == ["..."]

    game.start()
    game.update(act((0, 1, E), (0, 0, E)))
    assert board(game, capfd) == [".ab"]


def test_an_ant_can_be_moved_twice_and_an_emptied_cell_is_ignored(capfd):
    game = new_game(["a..", "..b"])
    game.start()
    game.update(act((0, 0, E), (0, 0, E), (0, 1, E)))
    assert board(game, capfd) == ["..a", "..b"]


def test_dead_ants_block_and_cannot_move_until_removed(tmp_path, capfd):
    path = tmp_path / "r.json"
    game = new_game(["cab"], players=3, max_turns=1, replay=str(path))
    game.start()
    # a collides with b; c may not enter a's cell, and the dead a cannot move.
    game.update(act((0, 1, E), (0, 0, E), (0, 1, W)))
    assert board(game, capfd) == ["c.."]
    kinds = [e[0] for e in events(replay(path), 1)]
    assert kinds == ["Move", "Remove", "Remove"]


def test_walking_over_hills_keeps_them(capfd):
    # b walks onto the "A"-style hill of player 0 after its ant left, then on.
    game = new_game(["%%%%%%%", "%0%0%0%", "%%%%%%%", "Ab.....", "......."])
    game.start()
    game.update(act((3, 0, S), (3, 1, W)))
    assert board(game, capfd)[3:] == ["B......", "a......"]
    game.update(act((3, 0, E)))
    assert board(game, capfd)[3:] == ["Xb.....", "a......"]   # razed while b stood on it


def test_hill_to_hill_restores_the_first_hill(capfd):
    game = new_game(["AA.", "...", "..b"])
    game.start()
    game.update(act((0, 1, E), (0, 0, E)))
    assert board(game, capfd)[0] == "0Aa"

"""What each ant sees, and in which order."""

import pytest

from gamekit import new_game


def seen(ant):
    return [(e.name, e.row, e.col, e.player, e.alive) for e in ant.field_of_vision]


def ant_at(state, row, col):
    return next(a for ants in state.ants for a in ants if (a.row, a.col) == (row, col))


# Player 0's ant stands on its own hill at (2, 2) ("A"); around it food, water,
# an enemy ant and an enemy hill, which gets its opening ant at start.
CROSS = [".....", "..*..", ".%Ab.", "..1..", "....."]


@pytest.mark.parametrize("fov, expected", [
    (0, [("Hill", 2, 2, 0, True)]),
    (1, [("Food", 1, 2, None, None), ("Water", 2, 1, None, None), ("Hill", 2, 2, 0, True),
         ("Ant", 2, 3, 1, True), ("Hill", 3, 2, 1, True), ("Ant", 3, 2, 1, True)]),
])
def test_small_radii_in_scan_order(fov, expected):
    state = new_game(CROSS, fov=fov).start()
    assert seen(ant_at(state, 2, 2)) == expected


def test_radius_5_excludes_the_box_corners():
    rows = ["*****"] * 2 + ["**a**"] + ["*****"] * 2
    state = new_game(rows, players=1, fov=5).start()
    cells = [(e.row, e.col) for e in state.ants[0][0].field_of_vision]
    expected = [(r, c) for r in range(5) for c in range(5)
                if (r - 2) ** 2 + (c - 2) ** 2 <= 5 and (r, c) != (2, 2)]
    assert cells == expected and (0, 0) not in cells and (0, 1) in cells


def test_corner_sees_no_wrap_and_hill_before_ant():
    rows = ["a..B", "....", "....", "b..."]
    state = new_game(rows, fov=9).start()
    assert seen(ant_at(state, 0, 0)) == [("Hill", 0, 3, 1, True), ("Ant", 0, 3, 1, True),
                                         ("Ant", 3, 0, 1, True)]


def test_adjacent_ants_see_each_other_and_lists_are_per_player():
    state = new_game(["ab.", "a.."], players=3, fov=1).start()
    assert [len(a) for a in state.ants] == [2, 1, 0]
    assert [(a.row, a.col) for a in state.ants[0]] == [(0, 0), (1, 0)]
    assert seen(state.ants[0][0]) == [("Ant", 0, 1, 1, True), ("Ant", 1, 0, 0, True)]
    assert seen(state.ants[1][0]) == [("Ant", 0, 0, 0, True)]
    ant = state.ants[0][0]
    assert (ant.player, ant.alive, len(ant.id)) == (0, True, 36)

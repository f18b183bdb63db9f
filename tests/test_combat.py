"""Combat: simultaneous, by enemy counts, every attacker credited."""

import pytest

from gamekit import E, act, events, new_game, positions, replay, stats


def fight(tmp_path, rows, attack, orders=(), players=2):
    path = tmp_path / "r.json"
    game = new_game(rows, players=players, attack=attack, max_turns=1, replay=str(path))
    game.start()
    state = game.update(act(*orders))
    return state, events(replay(path), 1)


def test_two_lone_enemies_kill_each_other(tmp_path):
    state, turn = fight(tmp_path, ["a.b"], attack=4)
    assert positions(state) == [[], []]
    for player in (0, 1):
        assert stats(state, player)["ants_lost"] == 1
        assert stats(state, player)["ants_killed"] == 1
    attacks = [e for e in turn if e[0] == "Attack"]
    # Dying ants in row-major order, each with its attackers.
    assert attacks == [("Attack", "Ant", (0, 2), (0, 0), None), ("Attack", "Ant", (0, 0), (0, 2), None)]


def test_the_ant_with_more_enemies_dies_and_both_attackers_are_credited(tmp_path):
    state, turn = fight(tmp_path, ["b.a.b"], attack=4)
    assert positions(state) == [[], [(0, 0), (0, 4)]]
    assert stats(state, 0)["ants_lost"] == 1 and stats(state, 0)["ants_killed"] == 0
    assert stats(state, 1)["ants_lost"] == 0 and stats(state, 1)["ants_killed"] == 2
    assert [e[2:4] for e in turn if e[0] == "Attack"] == [((0, 0), (0, 2)), ((0, 4), (0, 2))]


@pytest.mark.parametrize("rows, attack, survivors", [
    (["aa", "b."], 0, [[(0, 0), (0, 1)], [(1, 0)]]),           # radius 0: nobody has enemies
    (["aaa", "..."], 9, [[(0, 0), (0, 1), (0, 2)], []]),      # one player never fights itself
    (["A%b"], 4, [[], []]),                                   # a hill underneath changes nothing
])
def test_who_fights(tmp_path, rows, attack, survivors):
    state, _ = fight(tmp_path, rows, attack)
    assert positions(state) == survivors


def test_ants_killed_in_a_collision_take_no_part(tmp_path):
    # a collides with its neighbour; b is then next to two dead ants only.
    state, turn = fight(tmp_path, ["aab"], attack=1, orders=[(0, 0, E)])
    assert positions(state) == [[], [(0, 2)]]
    assert stats(state, 0)["ants_lost"] == 0 and stats(state, 1)["ants_killed"] == 0
    assert not [e for e in turn if e[0] == "Attack"]


def test_kill_credits_can_exceed_losses(tmp_path):
    # Two b's flank one a: the a dies with two credits; the b's survive.
    state, _ = fight(tmp_path, [".b.", "bab", ".b."], attack=1)
    assert positions(state)[0] == []
    assert sum(s.ants_killed for s in state.turn_stats) == 4
    assert sum(s.ants_lost for s in state.turn_stats) == 1

"""The update pipeline: refusals, turn counting, statistics, dead-ant removal."""

import pytest

import tarvik_ai
from gamekit import E, act, board, events, new_game, replay


def internal_failure(excinfo):
    return not isinstance(excinfo.value, Exception)


def test_update_before_start_and_after_the_end_is_refused():
    game = new_game(["a.", ".b"], max_turns=1)
    with pytest.raises(BaseException) as info:
        game.update([])
    assert str(info.value) == "Game has not started! Call `start` to start the game."
    assert internal_failure(info)

    game.start()
    state = game.update([])
    assert state.finished and state.turn == 1
    with pytest.raises(BaseException) as info:
        game.update([])
    assert str(info.value) == "Game is finished! Call `start` to start a new game."
    assert internal_failure(info)
    # A restart makes the game playable again.
    assert game.start().turn == 0
    assert game.update([]).turn == 1


def test_argument_errors_come_before_the_not_started_refusal():
    game = new_game(["a.", ".b"])
    with pytest.raises(TypeError, match="^argument 'actions': "):
        game.update([1])


def test_empty_orders_still_play_a_turn_and_stats_carry_the_turn(tmp_path):
    path = tmp_path / "r.json"
    game = new_game(["a.", ".b"], max_turns=3, replay=str(path))
    game.start()
    for turn in (1, 2, 3):
        state = game.update(())
        assert state.turn == turn
        assert [s.turn for s in state.turn_stats] == [turn, turn]
    doc = replay(path)
    assert [t["turn"] for t in doc["turns"]] == [0, 1, 2, 3]
    assert doc["finished_reason"] == "TurnLimitReached" and doc["winner"] is None


def test_dead_ants_leave_the_state_and_the_board_in_their_turn(tmp_path, capfd):
    path = tmp_path / "r.json"
    game = new_game(["ab.", "..c"], players=3, fov=8, max_turns=1, replay=str(path))
    game.start()
    state = game.update(act((0, 0, E)))
    # Not listed as ants, but seen dead by the survivor in that same state.
    assert [len(a) for a in state.ants] == [0, 0, 1]
    seen = [(e.name, e.row, e.col, e.player, e.alive) for e in state.ants[2][0].field_of_vision]
    assert seen == [("Ant", 0, 0, 0, False), ("Ant", 0, 1, 1, False)]
    assert board(game, capfd) == ["...", "..c"]
    removed = [e for e in events(replay(path), 1) if e[0] == "Remove"]
    assert len(removed) == 2


def test_a_dead_ant_on_a_hill_gives_the_hill_back(capfd):
    game = new_game(["Ab", ".."], attack=1)
    game.start()
    state = game.update([])  # A and b fight and both die
    assert [len(a) for a in state.ants] == [0, 0]
    assert board(game, capfd) == ["0.", ".."]


def test_states_are_independent_of_later_turns():
    game = new_game(["a..", "..b"], fov=8)
    first = game.start()
    game.update(act((0, 0, E)))
    game.start()
    assert first.turn == 0
    assert [(a.row, a.col) for a in first.ants[0]] == [(0, 0)]
    assert [(e.row, e.col) for e in first.ants[0][0].field_of_vision] == [(1, 2)]


def test_turn_stats_survive_a_restart():
    game = new_game(["a.b"], attack=4)
    game.start()
    played = game.update([])
    assert played.turn_stats[0].ants_lost == 1
    restarted = game.start()
    assert restarted.turn == 0 and not restarted.finished
    assert [s.turn for s in restarted.turn_stats] == [1, 1]
    assert restarted.turn_stats[0].ants_lost == 1
    fresh = new_game(["a.b"]).start()
    assert [s.ants_lost for s in fresh.turn_stats] == [0, 0]


def test_unwritable_replay_fails_the_finishing_update_but_finishes_the_game(tmp_path):
    game = new_game(["a.", ".b"], max_turns=1, replay=str(tmp_path / "missing" / "r.json"))
    game.start()
    with pytest.raises(BaseException) as info:
        game.update([])
    assert internal_failure(info) and "No such file or directory" in str(info.value)
    with pytest.raises(BaseException, match="Game is finished"):
        game.update([])
    assert isinstance(tarvik_ai.Game, type)

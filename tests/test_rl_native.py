"""tarvik._native: the same games as tarvik_ai.Game, observation planes and
masks against plain references, the fair merge, threads, and bad input."""

from __future__ import annotations

import numpy as np
import pytest
import tarvik_ai
from hypothesis import given
from hypothesis import strategies as st

import tarvik
from tarvik import _native
from tarvik.orders import merge_orders
from tarvik.player_views import PlayerView

from rlkit import Lockstep, ReferenceObserver, legal_actions, random_game, reference_view

REASONS = ("LoneSurvivor", "RankStabilized", "TooMuchFood", "TurnLimitReached")
GAMES = 40


def engine_outcome(state):
    reason = -1
    if state.finished_reason is not None:
        import tarvik_ai
        reason = next(k for k, name in enumerate(REASONS)
                      if state.finished_reason == getattr(tarvik_ai.FinishedReason, name))
    return [state.turn, int(state.finished), reason, -1 if state.winner is None else state.winner]


@pytest.mark.parametrize("game_seed", range(GAMES))
def test_same_games_as_the_engine(game_seed):
    """Turns, scores, hives, ants, views and the end agree at every turn."""
    rng = np.random.default_rng(game_seed)
    text, parameters = random_game(rng)
    play = Lockstep(text, parameters, seed=game_seed)
    while True:
        scores, live, hive, outcome = play.status()
        state = play.state
        assert outcome.tolist() == engine_outcome(state)
        assert scores.tolist() == list(state.scores)
        assert hive.tolist() == list(state.hive)
        assert live.tolist() == [len(ants) for ants in state.ants]
        for player in range(play.players):
            expected = reference_view(play, player)
            turn, ants, seen, view_scores, view_hive = play.games.player_view(0, player)
            got = PlayerView(expected.info, turn, ants, seen, view_scores, view_hive)
            assert got == expected
        if state.finished:
            break
        _, masks = play.observe()
        play.step(legal_actions(rng, masks, wild=0.2))


@pytest.mark.parametrize("game_seed", range(100, 100 + GAMES // 2))
def test_planes_and_masks_match_a_reference_built_from_player_views(game_seed):
    rng = np.random.default_rng(game_seed)
    text, parameters = random_game(rng)
    play = Lockstep(text, parameters, seed=game_seed)
    references = [ReferenceObserver(play.rows, play.cols, p, parameters["fov_radius2"])
                  for p in range(play.players)]
    while True:
        obs, masks = play.observe()
        for player, reference in enumerate(references):
            planes, mask = reference.observe(reference_view(play, player))
            for k, name in enumerate(_native.PLANES):
                np.testing.assert_array_equal(obs[player, k], planes[k], err_msg=f"{name}, turn {play.state.turn}")
            np.testing.assert_array_equal(masks[player], mask)
        if play.state.finished:
            break
        play.step(legal_actions(rng, masks, wild=0.3))


def check_single_orders(game_seed, checked):
    rng = np.random.default_rng(game_seed)
    text, parameters = random_game(rng)
    parameters.update(attack_radius2=0, max_turns=60)  # no combat: only the order moves or kills ants
    play = Lockstep(text, parameters, seed=game_seed)
    while not play.state.finished:
        _, masks = play.observe()
        movers = [(p, ant) for p, ants in enumerate(play.state.ants) for ant in ants]
        actions = np.zeros((play.players, play.cells), np.int64)
        if movers:
            player, ant = movers[int(rng.integers(len(movers)))]
            cell = ant.row * play.cols + ant.col
            direction = int(rng.integers(1, 5))
            actions[player, cell] = direction
            allowed = bool(masks[player, cell, direction])
            target = (ant.row + (-1, 0, 1, 0)[direction - 1], ant.col + (0, 1, 0, -1)[direction - 1])
            occupied = {(a.row, a.col) for ants in play.state.ants for a in ants}
        play.step(actions)
        if not movers:
            continue
        after = {a.id: (a.row, a.col) for ants in play.state.ants for a in ants}
        if allowed and target in occupied:
            assert ant.id not in after, "a collision kills the ant"
            checked["collided"] += 1
        elif allowed:
            assert after.get(ant.id) == target
            checked["moved"] += 1
        else:
            if ant.id in after:
                assert after[ant.id] == (ant.row, ant.col)
            checked["refused"] += 1


@pytest.mark.parametrize("first_seed", range(200, 200 + GAMES // 2, 5))
def test_a_masked_in_move_is_taken_and_a_masked_out_one_never_is(first_seed):
    """One order per turn, so nothing else interferes: the engine takes an
    allowed move (the ant steps, or collides with the ant standing there and
    both die) and refuses a disallowed one (the ant stays)."""
    checked = {"moved": 0, "collided": 0, "refused": 0}
    for game_seed in range(first_seed, first_seed + 5):
        check_single_orders(game_seed, checked)
    assert checked["moved"] > 20 and checked["refused"] > 5, checked


@given(st.lists(st.lists(st.integers(0, 99), max_size=6), min_size=1, max_size=5), st.integers(0, 2**64 - 1))
def test_the_native_merge_is_the_runners(per_player, turn):
    orders = [[(value, value, "N") for value in orders] for orders in per_player]
    expected = [(player, (row, col, letter)) for player, row, col, letter in merge_orders(orders, turn)]
    assert _native.merge_orders(orders, turn) == expected


def play_batch(threads: int, steps: int = 60):
    rng = np.random.default_rng(7)
    text, parameters = random_game(np.random.default_rng(3))
    parameters["max_turns"] = 25
    games = _native.Games(text, 5, threads=threads, **parameters)
    n, p, h, w = games.count, games.players, games.rows, games.cols
    obs = np.zeros((n, p, len(_native.PLANES), h, w), np.uint8)
    masks = np.zeros((n, p, h * w, 5), np.int8)
    seeds = np.arange(10, 10 + n, dtype=np.uint64)
    games.reset_all(seeds, obs, masks)
    trace = [obs.copy(), masks.copy()]
    for step in range(steps):
        seeds += np.uint64(n)
        games.step(legal_actions(rng, masks), obs, masks, seeds)
        trace += [obs.copy(), masks.copy()]
    return trace


def test_thread_counts_give_identical_games():
    one, two = play_batch(1), play_batch(2)
    for a, b in zip(one, two, strict=True):
        np.testing.assert_array_equal(a, b)


SMALL = "rows 3\ncols 4\nplayers 2\nm a..b\nm 0..1\nm ....\n"
PARAMS = dict(fov_radius2=9, attack_radius2=1, food_radius2=1, food_rate=1, max_turns=5, max_colony_size=9)


@pytest.fixture
def games():
    games = _native.Games(SMALL, 2, **PARAMS)
    games.reset_all(np.array([1, 2], np.uint64))
    return games


OK_ACTIONS = np.zeros((2, 2, 12), np.int8)
RESULTS = (np.zeros((2, 2), np.float32), np.zeros((2, 2), bool), np.zeros((2, 2), bool), np.zeros((2, 2), bool))


@pytest.mark.parametrize("call, error, message", [
    (lambda g: g.step(np.zeros((2, 2, 11), np.int8)), ValueError, r"actions must have shape \(2, 2, 12\), not \(2, 2, 11\)"),
    (lambda g: g.step(np.zeros((2, 2, 12), np.float32)), TypeError, "integer dtype, not float32"),
    (lambda g: g.step(np.zeros((2, 2, 12), bool)), TypeError, "integer dtype, not bool"),
    (lambda g: g.step(np.zeros((2, 2, 24), np.int8)[:, :, ::2]), ValueError, "C-contiguous"),
    (lambda g: g.step("0" * 48), TypeError, r"buffer protocol\), not str"),
    (lambda g: g.step([None, None]), ValueError, "actions per player are for a single game"),
    (lambda g: g.step(np.full((2, 2, 12), 5, np.int16)), ValueError, r"actions\[0, 0, 0\] = 5 is not an action"),
    (lambda g: g.step(np.full((2, 2, 12), 2**64 - 1, np.uint64)), ValueError, r"actions\[0, 0, 0\] = 18446744073709551615 is not"),
    (lambda g: g.step(np.full((2, 2, 12), -1, np.int64)), ValueError, "= -1 is not an action"),
    (lambda g: g.step(OK_ACTIONS, np.zeros((2, 2, 10, 3, 4), np.int8)), TypeError, "observations must have dtype uint8, not int8"),
    (lambda g: g.step(OK_ACTIONS, np.zeros((2, 2, 10, 4, 3), np.uint8)), ValueError, "observations must have shape"),
    (lambda g: g.step(OK_ACTIONS, None, np.zeros((2, 2, 12, 5), np.int8).view(np.uint8)), TypeError, "masks must have dtype int8"),
    (lambda g: g.observe(np.broadcast_to(np.zeros(1, np.uint8), (2, 2, 10, 3, 4))), ValueError, "writable"),
    (lambda g: g.reset(2, 0), IndexError, "game index 2 out of range"),
    (lambda g: g.reset(0, -1), OverflowError, "negative"),
    (lambda g: g.reset(0, "1"), TypeError, "argument 'seed': 'str' object cannot be interpreted as an integer"),
    (lambda g: g.player_view(0, 2), IndexError, "player 2 out of range"),
    (lambda g: g.reset_all(np.zeros(2, np.int64)), TypeError, "seeds must have dtype uint64"),
    (lambda g: g.results_of(0, "points"), ValueError, "reward must be 'score' or 'win', not 'points'"),
    (lambda g: g.results_of(2, "win"), IndexError, "game index 2 out of range"),
    (lambda g: g.results("win", *RESULTS[:3], np.zeros((2, 2), np.int8)), TypeError, "alive must have dtype bool"),
    (lambda g: g.results("win", np.zeros((2, 2)), *RESULTS[1:]), TypeError, "rewards must have dtype float32"),
    (lambda g: g.results("score", *RESULTS[:2], np.zeros((2, 3), bool), RESULTS[3]), ValueError,
     r"truncated must have shape \(2, 2\)"),
    (lambda g: g.board(0, np.zeros((3, 4), np.int32)), TypeError, "out must have dtype int64"),
    (lambda g: g.board(0, np.zeros((4, 3), np.int64)), ValueError, r"out must have shape \(3, 4\)"),
    (lambda g: g.board(2, np.zeros((3, 4), np.int64)), IndexError, "game index 2 out of range"),
    (lambda g: g.picture(-1, False), IndexError, "game index -1 out of range"),
    (lambda g: _native.Games(SMALL, 1, **PARAMS).picture(0, False), RuntimeError, "game 0 has not been reset"),
    (lambda g: _native.Games(SMALL, 1, **PARAMS).turn_stats(np.zeros((1, 2, 6), np.int64)), RuntimeError,
     "game 0 has not been reset"),
    (lambda g: g.turn_stats(np.zeros((2, 2, 5), np.int64)), ValueError, r"out must have shape \(2, 2, 6\)"),
    (lambda g: g.turn_stats(np.zeros((2, 2, 6), np.int64)[::-1]), ValueError, "C-contiguous"),
    (lambda g: _native.Games(SMALL, 0, **PARAMS), ValueError, "count must be at least 1"),
    (lambda g: _native.Games(SMALL, 1, **PARAMS, threads=0), ValueError, "threads must be from 1"),
    (lambda g: _native.Games(SMALL, 2**62, **PARAMS), MemoryError, None),
])
def test_bad_input_is_refused_with_a_clear_error(games, call, error, message):
    before = np.zeros((2, 2), np.int64), np.zeros((2, 2), np.int64), np.zeros((2, 2), np.int64), np.zeros((2, 4), np.int64)
    games.status(*before)
    with pytest.raises(error, match=message):
        call(games)
    after = tuple(np.zeros_like(a) for a in before)
    games.status(*after)
    for a, b in zip(before, after):
        np.testing.assert_array_equal(a, b)  # nothing was played


@pytest.mark.parametrize("text", ["rows 1\ncols 1\n", "rows 1\ncols 2\nplayers 1\nm a?\n"])
def test_a_bad_map_is_the_engines_failure_as_in_every_module(text):
    failures = []
    for make in (lambda: _native.Games(text, 1, **PARAMS), lambda: _native.MatchGame(text, **PARAMS, seed=0),
                 lambda: tarvik_ai.Game(text, **PARAMS, seed=0)):
        with pytest.raises(tarvik.EngineError) as failure:
            make()
        failures.append((type(failure.value), str(failure.value)))
    assert failures[0][1].startswith("Invalid") and failures.count(failures[0]) == 3


def test_actions_per_player_for_one_game():
    games = _native.Games(SMALL, 1, **PARAMS)
    games.reset(0, 1)
    with pytest.raises(ValueError, match=r"one entry per player \(2\), not 1"):
        games.step([None])
    with pytest.raises(ValueError, match=r"the actions of player 1 must have shape \(12,\)"):
        games.step([None, np.zeros(3, np.int8)])
    with pytest.raises(ValueError, match=r"player_1 at index 5 \(row 1, col 1\) is 9, not an action"):
        games.step([None, np.array([0] * 5 + [9] + [0] * 6)])
    masks = np.zeros((1, 2, 12, 5), np.int8)
    games.observe(None, masks)
    direction = int(np.flatnonzero(masks[0, 1, 3, 1:])[0]) + 1  # a move player 1's ant at (0, 3) may make
    whole = np.zeros((1, 2, 12), np.int8)
    whole[0, 1, 3] = direction
    before = games.player_view(0, 1)
    games.step([None, whole[0, 1]])
    other = _native.Games(SMALL, 1, **PARAMS)
    other.reset(0, 1)
    other.step(whole)
    assert games.player_view(0, 1) == other.player_view(0, 1)
    assert (0, 3) in before[1] and (0, 3) not in games.player_view(0, 1)[1]


def test_no_reference_leaks(games):
    """Successful and failing calls alike leave no object behind."""
    import gc
    import sys

    obs = np.zeros((2, 2, len(_native.PLANES), 3, 4), np.uint8)
    masks = np.zeros((2, 2, 12, 5), np.int8)
    out = [np.zeros((2, 2), np.int64) for _ in range(3)] + [np.zeros((2, 4), np.int64)]
    seeds = np.array([5, 6], np.uint64)
    bad = np.full((2, 2, 12), 7, np.int8)
    board, stats = np.zeros((3, 4), np.int64), np.zeros((2, 2, 6), np.int64)

    def calls():
        for _ in range(50):
            games.step(OK_ACTIONS, obs, masks, seeds)
            games.status(*out)
            games.player_view(0, 1)
            games.board(1, board)
            games.picture(0, True)
            games.turn_stats(stats)
            _native.merge_orders([[1, 2], [3]], 5)
            for call in (lambda: games.step(bad), lambda: games.step(OK_ACTIONS, masks),
                         lambda: games.player_view(0, 9), lambda: games.reset(0, "x"),
                         lambda: games.board(0, stats), lambda: games.picture(5, False)):
                with pytest.raises((ValueError, TypeError, IndexError, RuntimeError)):
                    call()

    calls()
    gc.collect()
    before = sys.getallocatedblocks()
    calls()
    gc.collect()
    assert sys.getallocatedblocks() - before < 50


def test_games_must_be_reset_and_not_stepped_past_their_end():
    games = _native.Games(SMALL, 1, **PARAMS)
    with pytest.raises(RuntimeError, match="game 0 has not been reset"):
        games.step(np.zeros((1, 2, 12), np.int8))
    games.reset(0, 3)
    for _ in range(PARAMS["max_turns"]):
        games.step(np.zeros((1, 2, 12), np.int8))
    with pytest.raises(RuntimeError, match="game 0 has ended: reset it"):
        games.step(np.zeros((1, 2, 12), np.int8))
    # With seeds, an ended game starts again instead.
    games.step(np.zeros((1, 2, 12), np.int8), seeds=np.array([4], np.uint64))
    outcome = np.zeros((1, 4), np.int64)
    games.status(*(np.zeros((1, 2), np.int64) for _ in range(3)), outcome)
    assert outcome.tolist() == [[0, 0, -1, -1]]


def _outputs(games, packed=False):
    cols = (games.cols + 7) // 8 if packed else games.cols
    return (np.zeros((games.count, games.players, len(_native.PLANES), games.rows, cols), np.uint8),
            np.zeros((games.count, games.players, games.rows * games.cols, 5), np.int8))


@pytest.mark.parametrize("game_seed", range(3))
def test_kept_outputs_and_asynchronous_steps_write_what_full_writes_write(game_seed):
    """Games that write only what changed, into arrays used in turns (A, B,
    A, then a new one), synchronously or not, packed or not, give the
    observations that games writing every byte into new arrays give; ended
    games restart on the same seeds."""
    rng = np.random.default_rng(game_seed)
    text, parameters = random_game(rng)
    plain = _native.Games(text, 3, threads=1, **parameters)
    kept = _native.Games(text, 3, threads=2, **parameters)
    kept.keep_outputs(True)
    seeds = np.arange(3, dtype=np.uint64) + game_seed
    arrays = [_outputs(kept), _outputs(kept)]
    expected = _outputs(plain)
    plain.reset_all(seeds, *expected)
    kept.reset_all(seeds, *arrays[0])
    for turn in range(3 * parameters["max_turns"]):
        np.testing.assert_array_equal(arrays[turn % 2][0], expected[0])
        np.testing.assert_array_equal(arrays[turn % 2][1], expected[1])
        actions = legal_actions(rng, expected[1])
        expected = _outputs(plain)
        plain.step(actions, *expected, seeds)
        if turn == 7:
            arrays[(turn + 1) % 2] = _outputs(kept)  # a new array: written whole
        target = arrays[(turn + 1) % 2]
        if turn % 3 == 0:
            kept.step(actions, *target, seeds)
        elif turn % 3 == 1:
            kept.step_async(actions, *target, seeds)
            kept.step_wait()
        else:
            packed = _outputs(kept, packed=True)[0]
            kept.step_async(actions, packed, target[1], seeds, packed=True)
            kept.step_wait()
            np.testing.assert_array_equal(packed, np.packbits(expected[0], axis=-1))
            kept.observe(target[0])  # brings the array from its last write up to now


def test_games_go_away_with_a_step_in_flight():
    text, parameters = random_game(np.random.default_rng(5))
    for threads in (1, 2):
        games = _native.Games(text, 4, threads=threads, **parameters)
        games.reset_all(np.arange(4, dtype=np.uint64))
        games.step_async(np.zeros((4, games.players, games.rows * games.cols), np.int8))
        with pytest.raises(RuntimeError, match="in flight"):
            games.step_async(np.zeros((4, games.players, games.rows * games.cols), np.int8))
        del games  # waits for the step, then frees the games and their threads

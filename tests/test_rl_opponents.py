"""Opponents of the single-seat environment on array observations, frozen
copies of the learner, and the league that draws them."""

from __future__ import annotations

import os

import numpy as np
import pytest

from tarvik import rl
from tarvik.rl import patch_policy
from tarvik.rl.patch_policy import PatchPolicy
from tarvik.rl.policy_bot import PolicyAgent

DEMO = os.path.join(os.path.dirname(__file__), "..", "maps", "demo.map")


def weighted_policy(seed: int) -> PatchPolicy:
    rng = np.random.default_rng(seed)
    return PatchPolicy(np.random.default_rng(seed + 100), rng.normal(0, 2, patch_policy.MOVE_FEATURES),
                       rng.normal(-1, 1, patch_policy.STAY_FEATURES))


def learner_trace(opponent, steps: int = 40) -> list[np.ndarray]:
    env = rl.SingleAgentEnv(DEMO, opponents=[opponent], seed=4, max_turns=steps)
    obs, _ = env.reset()
    trace = [obs["observation"].copy()]
    done = False
    while not done:
        obs, _, terminated, truncated, _ = env.step(np.zeros(env.cells, np.int64))
        trace.append(obs["observation"].copy())
        done = terminated or truncated
    return trace


def test_an_array_opponent_plays_as_the_same_policy_on_player_views():
    """The policy on the environment's arrays and the policy as a bot (planes
    built from its views) make the same moves: the same game."""
    on_arrays = learner_trace(rl.ArrayOpponent(weighted_policy(3).act))
    on_views = learner_trace(PolicyAgent(weighted_policy(3)))
    idle = learner_trace(lambda view: [])
    assert len(on_arrays) == len(on_views)
    for a, b in zip(on_arrays, on_views):
        np.testing.assert_array_equal(a, b)
    assert any((a != b).any() for a, b in zip(on_arrays, idle))  # the opponent does move


def test_a_frozen_learner_keeps_its_weights():
    learner = weighted_policy(5)
    opponent = rl.frozen(learner, "me-0")
    before = opponent.policy.__self__.move_weights.copy()
    learner.move_weights += 1.0
    np.testing.assert_array_equal(opponent.policy.__self__.move_weights, before)
    assert opponent.name == "me-0"


@pytest.mark.parametrize("policy, message", [
    (lambda obs: np.zeros(3, np.int64), r"must return 1152 integer actions"),
    (lambda obs: np.zeros(1152, np.float32), r"must return 1152 integer actions"),
])
def test_an_array_opponent_with_a_bad_answer_is_named(policy, message):
    env = rl.SingleAgentEnv(DEMO, opponents=[rl.ArrayOpponent(policy, "broken")])
    env.reset()
    with pytest.raises(ValueError, match="'broken' " + message):
        env.step(np.zeros(env.cells, np.int64))


def test_the_league_keeps_past_policies_and_draws_from_them():
    league = rl.League(fixed=["builtin:greedy"], capacity=2, latest=0.25)
    with pytest.raises(ValueError, match="capacity"):
        rl.League(capacity=0)
    policies = [weighted_policy(s) for s in range(3)]
    for policy in policies:
        league.add(policy)
    assert [m if isinstance(m, str) else m.name for m in league.members()] == \
        ["builtin:greedy", "past-2", "past-3"]
    assert league.draw_opponents(3, seed=9) == league.draw_opponents(3, seed=9)
    draws = [league.name_of(o) for s in range(400) for o in league.draw_opponents(1, seed=s)]
    # latest 0.25 + 0.75 / 3 of the rest
    assert 0.4 < draws.count("past-3") / len(draws) < 0.6
    # An opponent that beats the learner is drawn more often.
    for _ in range(30):
        league.record(["builtin:greedy"], learner_won=False)
        league.record(["past-2"], learner_won=True)
    draws = [league.name_of(o) for s in range(400) for o in league.draw_opponents(1, seed=s)]
    assert draws.count("builtin:greedy") > 3 * draws.count("past-2")
    # As an environment's opponents: drawn again at each reset.
    env = rl.SingleAgentEnv(DEMO, opponents=league, max_turns=5)
    drawn = set()
    for seed in range(12):
        env.reset(seed=seed)
        drawn.add(league.name_of(env.opponents[0]))
        env.step(np.zeros(env.cells, np.int64))
    assert {"builtin:greedy", "past-3"} <= drawn <= {"builtin:greedy", "past-2", "past-3"}


def test_trained_policies_are_opponents_by_name(tmp_path, monkeypatch):
    path = tmp_path / "trained.npz"
    weighted_policy(3).save(path)
    by_file = learner_trace(f"policy:{path}")
    # The same policy, its sampling seeded with 0 as the file's opponent is.
    same = weighted_policy(3)
    same.rng = np.random.default_rng(0)
    np.testing.assert_array_equal(by_file, learner_trace(rl.ArrayOpponent(same.act)))
    monkeypatch.syspath_prepend(os.path.join(os.path.dirname(__file__), "fixtures", "rl"))
    env = rl.SingleAgentEnv(DEMO, opponents=["policy:array_policies:make_food_seeker"])
    assert env.opponents[0].name == "policy:array_policies:make_food_seeker"
    with pytest.raises(ValueError, match="cannot read policy file"):
        rl.SingleAgentEnv(DEMO, opponents=[f"policy:{tmp_path / 'absent.npz'}"])

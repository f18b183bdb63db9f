"""Training signals of the RL environments: the dense reward, checked
against the engine's own turn statistics."""

from __future__ import annotations

import numpy as np
import pytest

from tarvik import rl

from rlkit import Lockstep, legal_actions

RAZING = "rows 4\ncols 5\nplayers 2\nm 0...1\nm .....\nm .....\nm 1...0\n"  # hills close together
THREE_PLAYERS = "rows 3\ncols 5\nplayers 3\nm ab..1\nm .....\nm 0c..2\n"
QUIET = dict(fov_radius2=9, attack_radius2=0, food_radius2=0, food_rate=0, max_turns=12)
FULL = dict(fov_radius2=77, attack_radius2=1, food_radius2=1, food_rate=4, max_turns=100, max_colony_size=100)
# Powers of two: every signal shows apart in the sum.
WEIGHTS = {"food": 0.5, "ants_gained": 0.25, "ants_lost": -2.0, "hills_razed": 8.0, "hills_lost": -16.0,
           "score": 0.125, "win": 32.0}


def expected_rewards(before, after, win, in_before):
    """The dense reward from the engine's states before and after a turn."""
    rewards = []
    for p, stats in enumerate(after.turn_stats):
        live_before = sum(ant.alive for ant in before.ants[p])
        live_after = sum(ant.alive for ant in after.ants[p])
        lost = stats.ants_spawned - (live_after - live_before)
        reward = (0.5 * stats.food_harvested + 0.25 * stats.ants_spawned - 2.0 * lost + 8.0 * stats.hills_razed
                  - 16.0 * stats.hills_lost + 0.125 * (after.scores[p] - before.scores[p]) + 32.0 * win[p])
        rewards.append(reward if in_before[p] else 0.0)
    return rewards


@pytest.mark.parametrize("text, parameters, seed", [
    (RAZING, FULL, 3), (RAZING, FULL, 4), (RAZING, dict(FULL, attack_radius2=5), 5),
    (THREE_PLAYERS, dict(QUIET, max_colony_size=100), 9),
])
def test_dense_rewards_are_the_weighted_turn_statistics_in_every_environment(text, parameters, seed):
    vector = rl.VectorEnv(1, text, reward=WEIGHTS, **parameters)
    game_seed = int(vector.reset(seed=seed)[1]["seed"][0])
    lockstep = Lockstep(text, parameters, game_seed)
    players = lockstep.players
    dense = rl.parallel_env(text, reward=WEIGHTS, **parameters)
    win = rl.parallel_env(text, reward="win", **parameters)
    obs, _ = dense.reset(seed=game_seed)
    win.reset(seed=game_seed)
    rng = np.random.default_rng(seed)
    agents = dense.possible_agents
    while dense.agents:
        actions = np.zeros((players, lockstep.cells), np.int64)
        for p, agent in enumerate(agents):
            if agent in dense.agents:
                actions[p] = legal_actions(rng, obs[agent]["action_mask"][None], wild=0.0)[0]
        in_before = [agent in dense.agents for agent in agents]
        state_before = lockstep.state
        lockstep.step(actions)
        given = {agent: actions[p] for p, agent in enumerate(agents) if agent in dense.agents}
        obs, rewards, _, _, _ = dense.step(given)
        _, win_rewards, _, _, _ = win.step(given)
        _, vector_rewards, _, _, _ = vector.step(actions[None])
        expected = expected_rewards(state_before, lockstep.state, [win_rewards.get(a, 0.0) for a in agents],
                                    in_before)
        assert [rewards.get(agent, 0.0) for agent in agents] == pytest.approx(expected)
        assert vector_rewards[0].tolist() == pytest.approx(expected)


# Player 0's top ant gathers food, then collides with the ant on player 1's
# hill; its other ant walks along the bottom row and razes that hill. No
# ant is born (the colony cap is reached), so the hill stays empty.
LANES = "rows 2\ncols 6\nplayers 2\nm a...1.\nm 0....b\n"
LANES_PARAMETERS = dict(fov_radius2=9, attack_radius2=0, food_radius2=1, food_rate=0, max_turns=20,
                        max_colony_size=1)


def lane_actions(own_ants: np.ndarray) -> np.ndarray:
    actions = np.zeros(12, np.int64)
    rows, cols = np.nonzero(own_ants)
    if (rows == 0).any():
        actions[cols[rows == 0][0]] = 2  # east
    elif len(rows):
        actions[6 + cols[0]] = 2 if cols[0] < 4 else 1  # east, then north onto the hill
    return actions


def test_dense_rewards_of_food_a_collision_and_a_razed_hill():
    weights = dict(WEIGHTS, win=0.0)
    parallel = rl.parallel_env(LANES, reward=weights, **LANES_PARAMETERS)
    vector = rl.VectorEnv(1, LANES, reward=weights, **LANES_PARAMETERS)
    single = rl.SingleAgentEnv(LANES, reward=weights, opponents=[lambda view: []], **LANES_PARAMETERS)
    obs, _ = parallel.reset(seed=0)
    vector.reset()
    single.reset()
    seen = []
    while parallel.agents:
        actions = lane_actions(obs["player_0"]["observation"][0])
        obs, rewards, terminated, _, _ = parallel.step({"player_0": actions})
        _, vector_rewards, _, _, _ = vector.step(np.stack([actions, np.zeros(12, np.int64)])[None])
        seen.append((rewards["player_0"], rewards["player_1"]))
        assert tuple(vector_rewards[0]) == seen[-1] and single.step(actions)[1] == seen[-1][0]
    # food x 2 each; food; the collision (an ant lost each); the razing (+2 and -1 score)
    assert seen == [(1.0, 1.0), (0, 0), (0, 0), (0.5, 0), (-2.0, -2.0), (0, 0), (0, 0), (0, 0), (0, 0),
                    (8.0 + 2 * 0.125, -16.0 - 0.125)]


@pytest.mark.parametrize("reward, error, message", [
    ({}, ValueError, "at least one signal"),
    ({"gold": 1.0}, ValueError, "unknown reward signal 'gold'"),
    ({"food": float("nan")}, TypeError, "weight of food must be a finite number"),
    ({"food": True}, TypeError, "weight of food must be a finite number"),
    ("dense", ValueError, "or a dict of weights"),
])
def test_bad_dense_rewards_are_refused(reward, error, message):
    with pytest.raises(error, match=message):
        rl.parallel_env(RAZING, reward=reward)

"""Training signals of the RL environments: the dense reward, checked
against the engine's own turn statistics; map pools with one board size and
the game's numbers in the observation."""

from __future__ import annotations

import warnings

import gymnasium
import numpy as np
import pytest
from gymnasium.utils.env_checker import check_env
from pettingzoo.test import parallel_api_test

from tarvik import rl

from rlkit import Lockstep, legal_actions, random_map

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


def pool_maps():
    rng = np.random.default_rng(8)
    return [random_map(rng, 9, 10, 2), random_map(rng, 12, 14, 2), RAZING]


def test_a_map_pool_pads_every_map_to_one_board_and_draws_the_map_per_reset():
    maps = pool_maps()
    pool = rl.MapPoolParallelEnv(maps, seed=1, board_size=(13, 16), max_turns=30)
    parallel_api_test(pool, num_cycles=40)
    drawn = set()
    rng = np.random.default_rng(0)
    for seed in range(12):
        obs, _ = pool.reset(seed=seed)
        inner = pool.envs[pool.current]
        plain = rl.parallel_env(maps[pool.current], max_turns=30)
        plain_obs, _ = plain.reset(seed=seed)
        drawn.add(pool.current)
        rows, cols = inner.rows, inner.cols
        for _ in range(4):
            if not pool.agents:
                break
            for agent in pool.agents:
                o, p = obs[agent], plain_obs[agent]
                assert o["observation"].shape == (len(rl.PLANES), 13, 16) and o["action_mask"].shape == (13 * 16, 5)
                np.testing.assert_array_equal(o["observation"][:, :rows, :cols], p["observation"])
                outside = np.ones((13, 16), bool)
                outside[:rows, :cols] = False
                assert o["observation"][rl.PLANES.index("water")][outside].all()
                assert not o["action_mask"].reshape(13, 16, 5)[outside].any()
            actions = {agent: legal_actions(rng, obs[agent]["action_mask"][None], wild=0.0)[0] for agent in pool.agents}
            plain_actions = {agent: a.reshape(13, 16)[:rows, :cols].ravel() for agent, a in actions.items()}
            obs, rewards, *_ = pool.step(actions)
            plain_obs, plain_rewards, *_ = plain.step(plain_actions)
            assert rewards == plain_rewards
        chosen = pool.current
        pool.reset(seed=seed)
        assert pool.current == chosen  # the seed draws the map
    assert drawn == {0, 1, 2}
    with pytest.raises(ValueError, match="does not fit"):
        rl.MapPoolParallelEnv(maps, board_size=(10, 10))


def test_game_features_in_the_observation():
    env = rl.MapPoolEnv([RAZING], seed=3, reward="score", **FULL)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        check_env(env)
    obs, info = env.reset(seed=3)
    features = dict(zip(rl.pool.FEATURES, obs["game"].tolist()))
    assert features == {"turn": 0, "max_turns": 100, "score": info["scores"][0], "live_ants": info["live_ants"][0],
                        "hive": info["hive"][0], "hills": 2, "best_other_score": info["scores"][1],
                        "others_live_ants": info["live_ants"][1], "others_hills": 2}
    np.testing.assert_array_equal(env.action_masks().reshape(-1, 5)[:, 1:], obs["action_mask"][:, 1:] != 0)
    obs, *_, info = env.step(np.zeros(20, np.int64))
    assert obs["game"][0] == 1 == info["turn"]
    # The lanes game: player 1's hill razed at the tenth step, seen by player 0.
    lanes = rl.MapPoolParallelEnv([LANES], **LANES_PARAMETERS)
    obs, _ = lanes.reset(seed=0)
    while lanes.agents:
        hills = obs["player_0"]["game"][[5, 8]].tolist()
        obs, *_ = lanes.step({"player_0": lane_actions(obs["player_0"]["observation"][0])})
    assert hills == [1, 1] and obs["player_0"]["game"][[5, 8]].tolist() == [1, 0]


def test_a_vector_pool_plays_each_maps_games_padded_to_one_board():
    maps = pool_maps()[::2]  # 9 x 10 and 4 x 5, two players each
    pool = rl.MapPoolVectorEnv(maps, games_per_map=2, board_size=(10, 11), threads=2, max_turns=25)
    alone = [rl.AgentVectorEnv(2, m, max_turns=25) for m in maps]
    assert pool.num_envs == 8 and pool.action_space.shape == (8, 110)
    stats = gymnasium.wrappers.vector.RecordEpisodeStatistics(pool)
    obs, infos = stats.reset(seed=6)
    alone_obs = [env.reset(seed=6 + k)[0] for k, env in enumerate(alone)]
    assert infos["map"].tolist() == [0, 0, 0, 0, 1, 1, 1, 1]
    rng = np.random.default_rng(2)
    episodes = 0
    for _ in range(60):
        for k, (env, part) in enumerate(zip(alone, (slice(0, 4), slice(4, 8)))):
            rows, cols = env.games.rows, env.games.cols
            np.testing.assert_array_equal(obs["observation"][part, :, :rows, :cols], alone_obs[k]["observation"])
            assert obs["observation"][part, rl.PLANES.index("water"), rows:, :].all()
            assert not obs["action_mask"].reshape(8, 10, 11, 5)[part, :, cols:].any()
        np.testing.assert_array_equal(pool.action_masks().reshape(8, -1, 5)[:, :, 1:],
                                      obs["action_mask"][:, :, 1:] != 0)
        actions = legal_actions(rng, obs["action_mask"], wild=0.0)
        obs, rewards, terminations, truncations, infos = stats.step(actions)
        for k, (env, part) in enumerate(zip(alone, (slice(0, 4), slice(4, 8)))):
            rows, cols = env.games.rows, env.games.cols
            own = actions[part].reshape(4, 10, 11)[:, :rows, :cols].reshape(4, -1)
            alone_obs[k], alone_rewards, *_ = env.step(own)
            np.testing.assert_array_equal(rewards[part], alone_rewards)
        episodes += int(infos.get("_episode", np.zeros(8, bool)).sum())
    assert episodes >= 8
    stats.close()

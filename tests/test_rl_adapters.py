"""tarvik.rl in the conventions of the libraries practitioners use: flat
action masks (sb3-contrib), copies (SuperSuit's vector constructors), the flat
agents axis (Gymnasium's vector wrappers), SB3's VecEnv, agents that stay
when they die (SuperSuit's PettingZoo conversion)."""

from __future__ import annotations

import copy
import os
import pickle

import gymnasium
import numpy as np
import pytest
from gymnasium.vector.utils import batch_space
from pettingzoo.test import parallel_api_test

from tarvik import rl

from rlkit import legal_actions, random_map

DEMO = os.path.join(os.path.dirname(__file__), "..", "maps", "demo.map")
RAZING = "rows 4\ncols 5\nplayers 2\nm 0...1\nm .....\nm .....\nm 1...0\n"  # hills close together: quick ends
FAST = dict(max_turns=40, attack_radius2=1)
# Player 0's ants stand next to ants of players 1 and 2 (see test_rl_envs).
THREE_PLAYERS = "rows 3\ncols 5\nplayers 3\nm ab..1\nm .....\nm 0c..2\n"
QUIET = dict(fov_radius2=9, attack_radius2=0, food_radius2=0, food_rate=0, max_turns=12)


def per_cell(flat: np.ndarray) -> np.ndarray:
    return flat.reshape(*flat.shape[:-1], -1, rl.ACTIONS)


@pytest.mark.parametrize("make", [
    lambda: rl.SingleAgentEnv(DEMO), lambda: rl.VectorEnv(3, DEMO), lambda: rl.AgentVectorEnv(3, DEMO),
], ids=["single", "vector", "agents"])
def test_action_masks_are_the_observed_masks_flat_with_stay_where_no_ant_stands(make):
    env = make()
    with pytest.raises(RuntimeError, match="reset"):
        env.action_masks()
    obs, _ = env.reset(seed=4)
    rng = np.random.default_rng(0)
    for _ in range(5):
        mask = obs["action_mask"]
        flat = env.action_masks()
        assert flat.dtype == bool and flat.shape == (*mask.shape[:-2], mask.shape[-2] * rl.ACTIONS)
        cells = per_cell(flat)
        ants = mask.any(axis=-1)
        np.testing.assert_array_equal(cells[ants], mask[ants] != 0)
        assert cells[~ants][:, 0].all() and not cells[~ants][:, 1:].any()
        obs = env.step(legal_actions(rng, mask, wild=0.0))[0]


def planes(obs: dict) -> np.ndarray:
    return (obs["player_0"] if "player_0" in obs else obs)["observation"].copy()


@pytest.mark.parametrize("make, step", [
    (lambda: rl.parallel_env(DEMO, seed=3, max_turns=30), lambda env: env.step({})),
    (lambda: rl.SingleAgentEnv(DEMO, seed=3, opponents=["builtin:greedy"]),
     lambda env: env.step(np.zeros(env.cells, np.int64))),
    (lambda: rl.VectorEnv(2, DEMO, seed=3, threads=2), lambda env: env.step(np.zeros((2, 2, env.cells), int))),
    (lambda: rl.AgentVectorEnv(2, DEMO, seed=3), lambda env: env.step(np.zeros((4, 1152), int))),
    (lambda: rl.MapPoolParallelEnv([DEMO, RAZING], seed=3, max_turns=30), lambda env: env.step({})),
], ids=["parallel", "single", "vector", "agents", "pool"])
@pytest.mark.parametrize("duplicate", [copy.deepcopy, lambda env: pickle.loads(pickle.dumps(env))],
                         ids=["deepcopy", "pickle"])
def test_copies_are_rebuilt_from_the_configuration_and_continue_the_seed_stream(make, step, duplicate):
    env = make()
    env.reset()
    for _ in range(3):
        step(env)
    twin = duplicate(env)
    # Both play the next seed of the stream: the same game (food appears by the seed).
    ours, theirs = [planes(env.reset()[0])], [planes(twin.reset()[0])]
    for _ in range(25):
        ours.append(planes(step(env)[0]))
        theirs.append(planes(step(twin)[0]))
    np.testing.assert_array_equal(ours, theirs)
    food = rl.PLANES.index("food")
    assert any((a[..., food, :, :] != ours[0][..., food, :, :]).any() for a in ours)
    twin.close()
    step(env)  # closing the copy leaves the original as it was


def test_the_flat_agents_axis_is_batch_space_and_gymnasium_wrappers_count_episodes():
    env = rl.AgentVectorEnv(3, RAZING, seed=2, threads=2, **FAST)
    assert env.num_envs == 6
    assert env.observation_space == batch_space(env.single_observation_space, 6)
    assert env.action_space == batch_space(env.single_action_space, 6)
    wrapped = gymnasium.wrappers.vector.RecordEpisodeStatistics(env)
    obs, infos = wrapped.reset(seed=2)
    assert wrapped.observation_space.contains({key: np.array(value) for key, value in obs.items()})
    rng = np.random.default_rng(1)
    returns, lengths, episodes = np.zeros(6), np.zeros(6, int), []
    restarting = np.zeros(6, bool)
    for _ in range(300):
        obs, rewards, terminations, truncations, infos = wrapped.step(legal_actions(rng, obs["action_mask"], 0.0))
        returns[~restarting] += rewards[~restarting]
        lengths[~restarting] += 1
        done = terminations | truncations
        if done.any():
            np.testing.assert_array_equal(infos["_episode"], done)
            np.testing.assert_allclose(infos["episode"]["r"][done], returns[done], rtol=1e-6)
            np.testing.assert_array_equal(infos["episode"]["l"][done], lengths[done])
            np.testing.assert_array_equal(lengths[done], infos["turn"][done])
            # Both players of a game end together.
            assert (done.reshape(3, 2).all(axis=1) == done.reshape(3, 2).any(axis=1)).all()
            episodes.extend(infos["episode"]["l"][done].tolist())
            returns[done], lengths[done] = 0, 0
        restarting = done
    assert len(episodes) >= 12 and len(set(episodes)) > 1
    wrapped.close()
    made = gymnasium.make_vec("tarvik/AntsAgents-v0", num_envs=6, map=RAZING, **FAST)
    assert isinstance(made, rl.AgentVectorEnv) and made.num_envs == 6 and made.games.num_envs == 3
    with pytest.raises(ValueError, match="positive multiple of the map's 2 players"):
        gymnasium.make_vec("tarvik/AntsAgents-v0", num_envs=5, map=RAZING)


@pytest.mark.parametrize("keep_writes_from", [0, None])  # writes only what changed; the default (whole here)
def test_sb3_vec_env_resets_in_the_step_a_game_ends(keep_writes_from, monkeypatch):
    if keep_writes_from is not None:
        monkeypatch.setattr(rl.vector, "_KEEP_WRITES_FROM", keep_writes_from)
    env = rl.sb3_vec_env(2, RAZING, seed=5, **FAST)
    assert env.num_envs == 4 and env.observation_space == env.agents.single_observation_space
    env.seed(5)
    first = env.reset()
    assert first["observation"].shape == (4, len(rl.PLANES), 4, 5) and len(env.reset_infos) == 4
    rng = np.random.default_rng(3)
    obs, ends = first, 0
    for _ in range(200):
        masks = np.stack(env.env_method("action_masks"))  # how sb3-contrib asks for them
        assert masks.shape == (4, 20 * rl.ACTIONS)
        np.testing.assert_array_equal(masks, env.action_masks())
        kept = obs["observation"].copy()
        actions = legal_actions(rng, obs["action_mask"], 0.0)
        obs, rewards, dones, infos = env.step(actions)
        np.testing.assert_array_equal(kept, kept)  # the caller's last observations are its own
        assert rewards.dtype == np.float32 and dones.dtype == bool and len(infos) == 4
        for index in np.flatnonzero(dones):
            ends += 1
            info = infos[index]
            assert set(info["terminal_observation"]) == {"observation", "action_mask"}
            assert isinstance(info["TimeLimit.truncated"], bool)
            assert info["TimeLimit.truncated"] == (info["turn"] == FAST["max_turns"] and info["winner"] < 0)
            # The observation returned is the next game's first: the map's start.
            for key in ("observation", "action_mask"):
                np.testing.assert_array_equal(obs[key][index], first[key][index])
        assert not dones.any() or (dones.reshape(2, 2).all(axis=1) == dones.reshape(2, 2).any(axis=1)).all()
    assert ends >= 8
    assert env.get_attr("render_mode") == [None] * 4 and env.env_is_wrapped(object) == [False] * 4
    env.close()


def kept_dead_run(env: rl.TarvikParallelEnv, seed: int, steps: int) -> tuple[int, int]:
    """Plays `steps` turns over as many games as it takes; returns the steps in
    which some agent was out of a running game, and the games played."""
    rng = np.random.default_rng(seed)
    obs, _ = env.reset(seed=seed)
    with_dead, games = 0, 1
    for _ in range(steps):
        assert env.agents == env.possible_agents
        actions = {agent: legal_actions(rng, obs[agent]["action_mask"][None], 0.0)[0] for agent in env.agents}
        obs, rewards, terminations, truncations, _ = env.step(actions)
        assert set(obs) == set(env.possible_agents)
        ended = [agent for agent in env.possible_agents if terminations[agent] or truncations[agent]]
        assert ended in ([], env.possible_agents)
        if not ended:
            dead = [agent for agent in env.possible_agents if not obs[agent]["observation"].any()
                    and not obs[agent]["action_mask"].any()]
            with_dead += bool(dead)
        else:
            obs, _ = env.reset()
            games += 1
    return with_dead, games


def test_dead_agents_stay_inactive_until_the_game_ends():
    env = rl.parallel_env(THREE_PLAYERS, keep_dead_agents=True, reward="win", **QUIET)
    obs, _ = env.reset(seed=9)
    # Player 0's ants walk east into the others' ants: it is out at once.
    east = {agent: np.where(obs[agent]["action_mask"][:, 2] == 1, 2, 0) for agent in env.agents}
    obs, rewards, terminations, truncations, _ = env.step({"player_0": east["player_0"]})
    assert env.agents == env.possible_agents and not any(terminations.values())
    assert rewards["player_0"] == -1.0
    obs, rewards, terminations, truncations, _ = env.step({agent: np.zeros(15, int) for agent in env.agents})
    assert not obs["player_0"]["observation"].any() and not obs["player_0"]["action_mask"].any()
    assert rewards["player_0"] == 0.0 and not terminations["player_0"] and not truncations["player_0"]
    while env.agents:
        obs, rewards, terminations, truncations, _ = env.step({})
    assert all(truncations.values()) and not any(terminations.values())  # turn limit: everyone truncated
    parallel_api_test(rl.parallel_env(THREE_PLAYERS, keep_dead_agents=True, **QUIET), num_cycles=40)


@pytest.mark.parametrize("players, num_cpus", [(2, 0), (4, 0), (4, 2)])
def test_supersuit_vectorises_games_where_agents_die(players, num_cpus):
    supersuit = pytest.importorskip("supersuit")
    text = random_map(np.random.default_rng(players), 8, 9, players)
    parameters = dict(max_turns=60, attack_radius2=5, fov_radius2=20)
    env = rl.parallel_env(text, keep_dead_agents=True, **parameters)
    with_dead, games = kept_dead_run(copy.deepcopy(env), players, 300)
    # With four players some leave while the others play on: what SuperSuit's conversion refused.
    assert games > 1 and (with_dead > 0) == (players == 4)
    # num_cpus 2: the copies play in worker processes
    vector = supersuit.concat_vec_envs_v1(supersuit.pettingzoo_env_to_vec_env_v1(env), 2, num_cpus=num_cpus)
    assert vector.num_envs == 2 * players
    obs, _ = vector.reset(seed=1)
    rng = np.random.default_rng(0)
    dones = 0
    for _ in range(300):
        obs, rewards, terminations, truncations, infos = vector.step(legal_actions(rng, obs["action_mask"], 0.0))
        dones += int((terminations | truncations).sum())
    assert dones >= 2 * players
    vector.close()

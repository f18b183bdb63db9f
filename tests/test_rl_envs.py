"""tarvik.rl: the PettingZoo, Gymnasium and vector environments, checked by
the libraries' own checkers and against each other."""

from __future__ import annotations

import os
import subprocess
import sys
import threading
import warnings

import gymnasium
import numpy as np
import pytest
from gymnasium.error import ClosedEnvironmentError
from gymnasium.utils.env_checker import check_env
from pettingzoo.test import parallel_api_test, parallel_seed_test

from tarvik import rl
from tarvik.rl.patch_policy import PatchPolicy

from rlkit import legal_actions, random_map

DEMO = os.path.join(os.path.dirname(__file__), "..", "maps", "demo.map")
# Player 0's two ants stand next to ants of players 1 and 2; when both walk
# east, the collisions leave player 0 without ants or hive, out of the game,
# while players 1 and 2 play on (on their hills, scores all equal).
THREE_PLAYERS = "rows 3\ncols 5\nplayers 3\nm ab..1\nm .....\nm 0c..2\n"
QUIET = dict(fov_radius2=9, attack_radius2=0, food_radius2=0, food_rate=0, max_turns=6)


@pytest.mark.parametrize("players, seed", [(2, 0), (3, 1), (4, 2)])
def test_parallel_api_test(players, seed):
    text = random_map(np.random.default_rng(seed), 12, 14, players)
    env = rl.parallel_env(text, seed=seed, max_turns=80)
    parallel_api_test(env, num_cycles=120)


def test_parallel_seed_test():
    parallel_seed_test(lambda: rl.parallel_env(DEMO, seed=5, max_turns=40), num_cycles=60)


def test_spaces_are_cached_per_agent_and_sample_legal_moves():
    env = rl.parallel_env(DEMO, seed=1)
    obs, _ = env.reset()
    for agent in env.possible_agents:
        assert env.action_space(agent) is env.action_space(agent)
        assert env.observation_space(agent) is env.observation_space(agent)
        assert env.observation_space(agent).contains(obs[agent])
    space = env.action_space("player_0")
    mask = obs["player_0"]["action_mask"]
    ants = mask.any(axis=1)
    space.seed(3)
    seen = set()
    for _ in range(30):
        action = space.sample(mask=mask)
        assert space.contains(action)
        assert mask[np.arange(len(action)), action][ants].all() and not action[~ants].any()
        seen.update(action[ants].tolist())
    assert seen == {0, 1, 2, 3, 4}
    # The tuple form still works, and agrees on what is allowed.
    action = space.sample(mask=tuple(mask))
    assert mask[np.arange(len(action)), action][ants].all() and not action[~ants].any()
    assert env.action_space("player_0") is not env.action_space("player_1")


def test_an_agent_out_of_the_game_is_terminated_and_removed_for_good():
    env = rl.parallel_env(THREE_PLAYERS, seed=0, **QUIET)
    env.reset()
    east = np.zeros(15, np.int64)
    east[[0, 10]] = 2  # player 0's ants walk into those of players 1 and 2
    obs, rewards, terminated, truncated, infos = env.step({"player_0": east})
    assert terminated == {"player_0": True, "player_1": False, "player_2": False}
    assert set(obs) == set(rewards) == set(infos) == {"player_0", "player_1", "player_2"}
    assert env.agents == ["player_1", "player_2"]
    with pytest.raises(ValueError, match="player_0 is done .*turn 1"):
        env.step({"player_0": np.zeros(15, np.int64)})
    for turn in range(2, QUIET["max_turns"] + 1):
        obs, rewards, terminated, truncated, _ = env.step({})
        assert "player_0" not in obs
    assert truncated == {"player_1": True, "player_2": True} and not any(terminated.values())
    assert env.agents == []
    with pytest.raises(RuntimeError, match="the game has ended .*call reset"):
        env.step({})


def test_win_rewards():
    env = rl.parallel_env(THREE_PLAYERS, seed=0, reward="win", **QUIET)
    env.reset()
    east = np.zeros(15, np.int64)
    east[[0, 10]] = 2
    _, rewards, _, _, _ = env.step({"player_0": east})
    assert rewards == {"player_0": -1.0, "player_1": 0.0, "player_2": 0.0}
    # Player 1's ant walks into its other ant: player 0 is left alone.
    env = rl.parallel_env("rows 1\ncols 3\nplayers 2\nm 1b0\n", seed=0, reward="win", **QUIET)
    env.reset()
    west = np.zeros(3, np.int64)
    west[1] = 4
    _, rewards, terminated, _, _ = env.step({"player_1": west})
    assert rewards == {"player_0": 1.0, "player_1": -1.0}
    assert terminated == {"player_0": True, "player_1": True}


def test_score_rewards_are_score_changes():
    changed = 0
    for seed in range(6):  # hills close together: random play razes some
        env = rl.parallel_env("rows 4\ncols 5\nplayers 2\nm 0...1\nm .....\nm .....\nm 1...0\n", seed=seed,
                              max_turns=100, attack_radius2=1)
        obs, infos = env.reset()
        rng = np.random.default_rng(seed)
        totals = {agent: float(infos[agent]["score"]) for agent in env.possible_agents}
        while env.agents:
            actions = {a: legal_actions(rng, obs[a]["action_mask"][None])[0] for a in env.agents}
            obs, rewards, _, _, infos = env.step(actions)
            changed += any(rewards.values())
            for agent, reward in rewards.items():
                totals[agent] += reward
                assert totals[agent] == infos[agent]["score"]
    assert changed, "no score changed: the test proves nothing"


@pytest.mark.parametrize("action, error, message", [
    (np.zeros(10, np.int64), ValueError, r"player_0 must have shape \(1152,\)"),
    (np.zeros(1152, np.float64), TypeError, "integer array, not float64"),
    (np.zeros(1152, bool), TypeError, "integer array, not bool"),
    (np.full(1152, 5), ValueError, r"player_0 at index 0 \(row 0, col 0\) is 5, not an action"),
    (np.full(1152, 2**64 - 1, np.uint64), ValueError, "is 18446744073709551615, not an action"),
    (np.full(1152, 256, np.int64), ValueError, "is 256, not an action"),
    (np.full(1152, -1, np.int8), ValueError, "is -1, not an action"),
])
def test_parallel_bad_actions(action, error, message):
    env = rl.parallel_env(DEMO, seed=0)
    env.reset()
    with pytest.raises(error, match=message):
        env.step({"player_0": action})
    with pytest.raises(KeyError, match="unknown agent 'player_9'"):
        env.step({"player_9": np.zeros(1152, np.int64)})
    _, _, _, _, infos = env.step({})
    assert infos["player_0"]["turn"] == 1  # the refused calls played nothing


@pytest.mark.parametrize("convert", [
    lambda moves: moves.tolist(),  # a list
    lambda moves: np.repeat(moves, 2)[::2],  # a strided view
], ids=["list", "strided"])
def test_parallel_actions_the_native_step_cannot_take_as_they_are(convert):
    plain, converted = rl.parallel_env(DEMO, seed=3), rl.parallel_env(DEMO, seed=3)
    obs, _ = plain.reset()
    converted.reset()
    rng = np.random.default_rng(0)
    for _ in range(3):
        actions = {a: legal_actions(rng, obs[a]["action_mask"][None])[0].astype(np.int64) for a in plain.agents}
        obs, rewards, _, _, infos = plain.step(actions)
        got, got_rewards, _, _, got_infos = converted.step({a: convert(m) for a, m in actions.items()})
        assert got_infos == infos and got_rewards == rewards
        for agent in obs:
            assert np.array_equal(got[agent]["observation"], obs[agent]["observation"])


def test_check_env_and_opponents():
    env = rl.SingleAgentEnv(DEMO, seed=4, max_turns=30)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        check_env(env, skip_render_check=True)
    views = []

    def opponent(view):
        views.append(view)
        return [(row, col, "S") for row, col in view.ants] + [("junk",)]

    env = rl.SingleAgentEnv(DEMO, opponents=[opponent], seat=1, seed=4, max_turns=30)
    obs, info = env.reset()
    env.action_space.seed(0)  # unseeded, about one game in 300 ended before the turn limit
    assert env.observation_space.contains(obs)
    terminated = truncated = False
    steps = 0
    while not (terminated or truncated):
        obs, reward, terminated, truncated, info = env.step(env.action_space.sample(mask=obs["action_mask"]))
        steps += 1
    assert truncated and steps == 30 == info["turn"]
    assert views and all(view.player == 0 for view in views)
    with pytest.raises(RuntimeError, match="episode has ended"):
        env.step(env.action_space.sample())


def test_single_agent_env_plays_the_parallel_envs_game():
    """The single-agent environment is the parallel one with its seat's actions
    and the opponents' orders (filtered, in row-major order) merged the same way."""
    single = rl.SingleAgentEnv(DEMO, seed=8, max_turns=40)
    parallel = rl.parallel_env(DEMO, seed=8, max_turns=40)
    obs, _ = single.reset()
    pobs, _ = parallel.reset()
    rng = np.random.default_rng(1)
    done = False
    while not done:
        np.testing.assert_array_equal(obs["observation"], pobs["player_0"]["observation"])
        action = legal_actions(rng, obs["action_mask"][None])[0]
        opponent = single._opponents[1]
        turn, ants, seen, scores, hive = single._games.player_view(0, 1)
        # The opponent is played through the parallel env with the same draw.
        state = opponent.rng.getstate()
        orders = opponent(rl.single.PlayerView(single._infos[1], turn, ants, seen, scores, hive))
        opponent.rng.setstate(state)
        other = np.zeros(parallel.cells, np.int64)
        for row, col, letter in orders:
            other[row * parallel.cols + col] = "NESW".index(letter) + 1
        obs, reward, terminated, truncated, _ = single.step(action)
        pobs, prewards, _, _, _ = parallel.step({"player_0": action, "player_1": other})
        assert reward == prewards["player_0"]
        done = terminated or truncated


RAZING = "rows 4\ncols 5\nplayers 2\nm 0...1\nm .....\nm .....\nm 1...0\n"  # hills close together


@pytest.mark.parametrize("reward", rl.common.REWARDS)
@pytest.mark.parametrize("text, parameters, seed", [
    (DEMO, dict(max_turns=40), 0),  # to the turn limit
    (THREE_PLAYERS, dict(QUIET, max_turns=12), 9),  # the seat leaves before the end, the others play on
    (THREE_PLAYERS, dict(QUIET, max_turns=12), 2),  # an opponent leaves before the end
    (RAZING, dict(max_turns=100, attack_radius2=1), 3),  # razed hills: a winner, scores that fall
    (RAZING, dict(max_turns=100, attack_radius2=1), 4),
])
def test_the_three_environments_agree_on_rewards_and_ends(reward, text, parameters, seed):
    """One set of rules (the native games'): a played game gives every player
    the same rewards and ends in the vector, parallel and single-agent
    environments, to the end of the game."""
    rng = np.random.default_rng(seed)
    vector = rl.VectorEnv(1, text, reward=reward, **parameters)
    players, cells, cols = vector.players, vector.cells, vector.cols
    seat = seed % players
    _, infos = vector.reset(seed=seed)
    parallel = rl.parallel_env(text, reward=reward, **parameters)
    actions = np.zeros((1, players, cells), np.int64)

    def replay(player):  # an opponent of the single-agent env that plays the drawn actions
        def orders(view):
            moves = actions[0, player]
            return [(row, col, "NESW"[moves[row * cols + col] - 1]) for row, col in view.ants
                    if moves[row * cols + col]]
        return orders

    single = rl.SingleAgentEnv(text, opponents=[replay(p) for p in range(players) if p != seat], seat=seat,
                               reward=reward, **parameters)
    obs, _ = parallel.reset(seed=int(infos["seed"][0]))
    single.reset(seed=int(infos["seed"][0]))
    seat_in, left = True, []
    while parallel.agents:
        actions[:] = 0
        for p, agent in enumerate(parallel.possible_agents):
            if agent in parallel.agents:
                actions[0, p] = legal_actions(rng, obs[agent]["action_mask"][None], wild=0.0)[0]
        _, rewards, terminated, truncated, infos = vector.step(actions)
        obs, prewards, pterminated, ptruncated, _ = parallel.step(
            {agent: actions[0, p] for p, agent in enumerate(parallel.possible_agents) if agent in parallel.agents})
        for p, agent in enumerate(parallel.possible_agents):
            if agent in prewards:
                assert (rewards[0, p], terminated[0, p], truncated[0, p]) == \
                    (prewards[agent], pterminated[agent], ptruncated[agent])
                if pterminated[agent] or ptruncated[agent]:
                    left.append(agent)
            else:  # it left in an earlier step
                assert (rewards[0, p], terminated[0, p], truncated[0, p]) == (0.0, False, False)
            assert infos["alive"][0, p] == (agent in parallel.agents)
        if seat_in:
            _, sreward, sterminated, struncated, _ = single.step(actions[0, seat])
            agent = f"player_{seat}"
            assert (sreward, sterminated, struncated) == (prewards[agent], pterminated[agent], ptruncated[agent])
            seat_in = not (sterminated or struncated)
    assert sorted(left) == parallel.possible_agents and not seat_in


def test_observations_the_caller_keeps_are_never_written_again():
    """Output arrays the caller let go of are written again; the ones it
    keeps, never."""
    parallel = rl.parallel_env(DEMO, seed=3, max_turns=30)
    single = rl.SingleAgentEnv(DEMO, seed=3, max_turns=30)
    rng = np.random.default_rng(0)
    obs, _ = parallel.reset()
    sobs, _ = single.reset()
    kept = []
    for turn in range(1, 31):
        if turn % 3 == 0:
            kept.append((obs, {a: {k: v.copy() for k, v in o.items()} for a, o in obs.items()}))
            kept.append((sobs, {k: v.copy() for k, v in sobs.items()}))
        actions = {a: legal_actions(rng, obs[a]["action_mask"][None])[0] for a in parallel.agents}
        obs, *_ = parallel.step(actions)
        sobs, *_ = single.step(actions["player_0"])
    for held, copy in kept:
        for key in held:
            if isinstance(held[key], dict):
                for name in held[key]:
                    np.testing.assert_array_equal(held[key][name], copy[key][name])
            else:
                np.testing.assert_array_equal(held[key], copy[key])


def test_single_agent_env_bad_input():
    with pytest.raises(ValueError, match="give 1 opponents"):
        rl.SingleAgentEnv(DEMO, opponents=["builtin:random"] * 2)
    with pytest.raises(ValueError, match="unknown opponent 'random'"):
        rl.SingleAgentEnv(DEMO, opponents=["random"])
    with pytest.raises(ValueError, match="seat must be"):
        rl.SingleAgentEnv(DEMO, seat=2)
    with pytest.raises(TypeError, match="unknown game parameter 'fov'"):
        rl.SingleAgentEnv(DEMO, fov=3)
    with pytest.raises(ValueError, match="reward must be one of"):
        rl.SingleAgentEnv(DEMO, reward="points")
    with pytest.raises(ValueError, match="no map file or pool map named"):
        rl.SingleAgentEnv("no/such/map")
    env = rl.SingleAgentEnv(DEMO)
    with pytest.raises(RuntimeError, match="call reset"):
        env.step(np.zeros(1152, np.int64))
    env.reset()
    with pytest.raises(ValueError, match=r"index 3 \(row 0, col 3\) is 7, not an action"):
        env.step(np.array([0, 0, 0, 7] + [0] * 1148))


def vector_run(threads, steps=50, num_envs=4):
    env = rl.VectorEnv(num_envs, DEMO, seed=11, threads=threads, max_turns=20)
    rng = np.random.default_rng(2)
    obs, infos = env.reset()
    trace = [(obs["observation"].copy(), obs["action_mask"].copy(), infos["seed"].copy())]
    for _ in range(steps):
        actions = legal_actions(rng, obs["action_mask"])
        obs, rewards, terminations, truncations, infos = env.step(actions)
        trace.append((actions, obs["observation"].copy(), obs["action_mask"].copy(), rewards.copy(),
                      terminations.copy(), truncations.copy(), infos["seed"].copy(), infos["alive"].copy()))
    return trace


def test_vector_env_threads_give_identical_runs():
    for a, b in zip(vector_run(1), vector_run(2), strict=True):
        for x, y in zip(a, b, strict=True):
            np.testing.assert_array_equal(x, y)


@pytest.mark.parametrize("keep_writes_from", [0, None])  # writes only what changed; the default (whole here)
def test_vector_env_plays_the_parallel_envs_games(keep_writes_from, monkeypatch):
    """Each game of the vector environment, autoreset included, is the game the
    parallel environment plays with the same seed and actions."""
    if keep_writes_from is not None:
        monkeypatch.setattr(rl.vector, "_KEEP_WRITES_FROM", keep_writes_from)
    trace = vector_run(2)
    obs0, masks0, seeds = trace[0]
    singles = []
    for i, seed in enumerate(seeds):
        env = rl.parallel_env(DEMO, max_turns=20)
        obs, _ = env.reset(seed=int(seed))
        singles.append(env)
        for p, agent in enumerate(env.possible_agents):
            np.testing.assert_array_equal(obs0[i, p], obs[agent]["observation"])
    restarted = 0
    for actions, observations, masks, rewards, terminations, truncations, seeds, alive in trace[1:]:
        for i, env in enumerate(singles):
            if not env.agents:  # ended in the last step: the vector env restarted it
                obs, _ = env.reset(seed=int(seeds[i]))
                restarted += 1
                assert not rewards[i].any() and not terminations[i].any() and not truncations[i].any()
            else:
                obs, rew, term, trunc, _ = env.step({a: actions[i, p] for p, a in enumerate(env.possible_agents)
                                                     if a in env.agents})
                for p, agent in enumerate(env.possible_agents):
                    if agent in rew:
                        assert rewards[i, p] == rew[agent]
                        assert terminations[i, p] == term[agent] and truncations[i, p] == trunc[agent]
            for p, agent in enumerate(env.possible_agents):
                if agent in obs:
                    np.testing.assert_array_equal(observations[i, p], obs[agent]["observation"])
                    np.testing.assert_array_equal(masks[i, p], obs[agent]["action_mask"])
                assert alive[i, p] == (agent in env.agents)
    assert restarted >= 4


def test_vector_env_bad_input():
    env = rl.VectorEnv(2, DEMO, seed=0)
    with pytest.raises(RuntimeError, match="call reset"):
        env.step(np.zeros((2, 2, 1152), np.int8))
    env.reset()
    with pytest.raises(ValueError, match=r"actions must have shape \(2, 2, 1152\)"):
        env.step(np.zeros((2, 1152), np.int8))
    with pytest.raises(TypeError, match="integer array, not float32"):
        env.step(np.zeros((2, 2, 1152), np.float32))
    bad = np.zeros((2, 2, 1152), np.int8)
    bad[1, 0, 7] = 9
    with pytest.raises(ValueError, match=r"actions\[1, 0, 7\] = 9 is not an action"):
        env.step(bad)
    assert env.step(np.zeros((2, 2, 1152), np.int8))[4]["turn"].tolist() == [1, 1]
    with pytest.raises(MemoryError, match="use fewer environments"):
        rl.VectorEnv(10**8, DEMO)


def test_the_package_works_without_the_rl_extra():
    code = ("import sys\n"
            "sys.modules['pettingzoo'] = None\n"
            "import tarvik, tarvik.runner, tarvik.orders, tarvik.bots\n"
            "try:\n"
            "    import tarvik.rl\n"
            "except ImportError as e:\n"
            "    print(e)\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert "`rl` extra" in out and "pettingzoo is missing" in out and "[rl]" in out


def test_the_training_example_runs(tmp_path):
    example = os.path.join(os.path.dirname(__file__), "..", "examples", "train_rl.py")
    curve = tmp_path / "curve.svg"
    policy = tmp_path / "policy.npz"
    out = subprocess.run([sys.executable, example, "--games", "25", "--evaluate", "2", "--turns", "12",
                          "--curve", str(curve), "--save", str(policy)], capture_output=True, text=True,
                         check=True).stdout
    assert "games    25: won" in out and "after training: won" in out
    assert curve.read_text().startswith("<svg")
    trained = PatchPolicy.load(policy)
    assert trained.move_weights.any() and f"python -m tarvik.rl.policy_bot {policy}" in out


@pytest.mark.parametrize("make, use", [
    (lambda: rl.parallel_env(DEMO), lambda env: env.step({})),
    (lambda: rl.parallel_env(DEMO), lambda env: env.reset()),
    (lambda: rl.SingleAgentEnv(DEMO), lambda env: env.step(np.zeros(1152, np.int64))),
    (lambda: rl.SingleAgentEnv(DEMO), lambda env: env.reset()),
    (lambda: rl.VectorEnv(2, DEMO), lambda env: env.step(np.zeros((2, 2, 1152), np.int8))),
    (lambda: rl.VectorEnv(2, DEMO), lambda env: env.reset()),
], ids=["parallel-step", "parallel-reset", "single-step", "single-reset", "vector-step", "vector-reset"])
def test_a_closed_environment_says_so(make, use):
    env = make()
    env.reset()
    env.close()
    env.close()  # closing twice is harmless
    with pytest.raises(ClosedEnvironmentError, match="the environment is closed"):
        use(env)


def test_gymnasium_ids_make_checked_environments():
    env = gymnasium.make("tarvik/Ants-v0", map=DEMO, max_turns=20)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        check_env(env.unwrapped, skip_render_check=True)
    obs, info = env.reset(seed=3)
    single = rl.SingleAgentEnv(DEMO, max_turns=20)
    np.testing.assert_array_equal(obs["observation"], single.reset(seed=3)[0]["observation"])

    sync = gymnasium.make_vec("tarvik/Ants-v0", num_envs=2, map=DEMO, max_turns=20)
    obs, _ = sync.reset(seed=5)
    assert obs["observation"].shape == (2, len(rl.PLANES), 24, 48)
    obs, rewards, terminated, truncated, _ = sync.step(np.zeros((2, 1152), np.int64))
    assert rewards.shape == terminated.shape == truncated.shape == (2,)

    vector = gymnasium.make_vec("tarvik/AntsSelfPlay-v0", num_envs=3, map=DEMO, threads=2, max_turns=20)
    assert isinstance(vector, rl.VectorEnv) and vector.threads == 2
    obs, _ = vector.reset(seed=1)
    assert obs["observation"].shape == (3, 2, len(rl.PLANES), 24, 48)
    with pytest.raises(gymnasium.error.Error, match="entry_point is not specified"):
        gymnasium.make("tarvik/AntsSelfPlay-v0")


def test_the_versioned_module_gives_both_pettingzoo_apis():
    from pettingzoo.test import api_test
    from tarvik.rl import ants_v0

    parallel = ants_v0.parallel_env(map=DEMO, seed=2, max_turns=30)
    assert isinstance(parallel, rl.TarvikParallelEnv) and parallel.metadata["name"] == "ants_v0"
    parallel_api_test(parallel, num_cycles=40)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # PettingZoo prefers Box or Discrete action spaces
        api_test(ants_v0.env(map=DEMO, seed=2, max_turns=30), num_cycles=40)
    # The default map is a shipped one.
    assert ants_v0.parallel_env().possible_agents == ["player_0", "player_1"]


def async_run(threads, packed, steps=50, num_envs=4):
    """vector_run's game through step_async/step_wait, actions drawn from the
    returned masks while the next step is not yet started."""
    env = rl.VectorEnv(num_envs, DEMO, seed=11, threads=threads, packed=packed, max_turns=20)
    rng = np.random.default_rng(2)
    obs, infos = env.reset()
    trace = [(obs["observation"].copy(), obs["action_mask"].copy(), infos["seed"].copy())]
    for _ in range(steps):
        actions = legal_actions(rng, obs["action_mask"])
        env.step_async(actions)
        given, masks = obs["observation"].copy(), obs["action_mask"].copy()
        actions_sent = actions.copy()
        actions[:] = 4  # the caller may reuse its array at once
        obs, rewards, terminations, truncations, infos = env.step_wait()
        trace.append((actions_sent, obs["observation"].copy(), obs["action_mask"].copy(), rewards.copy(),
                      terminations.copy(), truncations.copy(), infos["seed"].copy(), infos["alive"].copy()))
        # The step did not write over what the last step_wait returned.
        previous = trace[-2]
        np.testing.assert_array_equal(given, previous[0] if len(previous) == 3 else previous[1])
        np.testing.assert_array_equal(masks, previous[1] if len(previous) == 3 else previous[2])
    return trace


def unpacked(trace):
    cols = 48
    return [tuple(np.unpackbits(x, axis=-1, count=cols) if x.dtype == np.uint8 and x.ndim == 5 else x
                  for x in entry) for entry in trace]


@pytest.mark.parametrize("threads, packed", [(1, False), (2, False), (1, True), (3, True)])
def test_async_steps_and_packed_observations_play_the_same_games(threads, packed):
    run = async_run(threads, packed)
    assert run[0][0].shape[-1] == (6 if packed else 48)
    for a, b in zip(vector_run(1), unpacked(run) if packed else run, strict=True):
        for x, y in zip(a, b, strict=True):
            np.testing.assert_array_equal(x, y)


def test_packed_synchronous_steps_match_the_planes():
    dense = rl.VectorEnv(2, DEMO, seed=4, max_turns=20)
    packed = rl.VectorEnv(2, DEMO, seed=4, packed=True, max_turns=20)
    assert packed.single_observation_space["observation"].shape == (len(rl.PLANES), 24, 6)
    rng = np.random.default_rng(0)
    (obs, _), (pobs, _) = dense.reset(), packed.reset()
    for _ in range(25):
        np.testing.assert_array_equal(np.packbits(obs["observation"], axis=-1), pobs["observation"])
        assert packed.observation_space.contains(pobs)
        actions = legal_actions(rng, obs["action_mask"])
        obs = dense.step(actions)[0]
        pobs = packed.step(actions)[0]


def test_async_misuse_is_refused():
    env = rl.VectorEnv(2, DEMO, seed=0)
    env.reset()
    with pytest.raises(RuntimeError, match="no step is in flight"):
        env.step_wait()
    env.step_async(np.zeros((2, 2, 1152), np.int8))
    for call in (lambda: env.step(np.zeros((2, 2, 1152), np.int8)), lambda: env.reset(),
                 lambda: env.step_async(np.zeros((2, 2, 1152), np.int8))):
        with pytest.raises(RuntimeError, match="a step is in flight"):
            call()
    bad = np.zeros((2, 2, 1152), np.int8)
    assert env.step_wait()[4]["turn"].tolist() == [1, 1]
    bad[0, 1, 3] = 5
    with pytest.raises(ValueError, match=r"actions\[0, 1, 3\] = 5 is not an action"):
        env.step_async(bad)
    env.step_async(np.zeros((2, 2, 1152), np.int8))
    env.close()  # waits for the step in flight
    with pytest.raises(ClosedEnvironmentError):
        env.step_wait()


def test_vector_observations_are_read_only():
    """The games write only what changed since their last write, so nothing
    else may write into the arrays they return."""
    env = rl.VectorEnv(2, DEMO, seed=0)
    obs, _ = env.reset()
    for array in (obs["observation"], obs["action_mask"]):
        with pytest.raises(ValueError, match="read-only"):
            array[0, 0, 0] = 1
    obs, *_ = env.step(np.zeros((2, 2, 1152), np.int8))
    with pytest.raises(ValueError, match="read-only"):
        obs["observation"][...] = 0


@pytest.mark.filterwarnings("ignore:.*Calling `close` while waiting")  # as the test intends
@pytest.mark.parametrize("mode", ["sync", "async"])
def test_gymnasium_vectors_of_the_single_agent_env_run_through_many_game_ends(mode):
    """Games that end at different steps, some with a winner and some without:
    Gymnasium stacks every info key as one typed array throughout, and close()
    returns even with a step in flight."""
    env = gymnasium.make_vec("tarvik/Ants-v0", num_envs=2, vectorization_mode=mode, map=RAZING, max_turns=40,
                             attack_radius2=1)
    obs, infos = env.reset(seed=1)
    env.single_action_space.seed(0)
    ends, winners = set(), set()
    for step in range(300):
        actions = np.stack([env.single_action_space.sample(mask=mask) for mask in obs["action_mask"]])
        obs, _, terminated, truncated, infos = env.step(actions)
        assert infos["winner"].dtype == infos["turn"].dtype == np.int64
        assert infos["scores"].shape == infos["live_ants"].shape == infos["hive"].shape == (2, 2)
        for index in np.flatnonzero(terminated | truncated):
            ends.add((step, int(index)))
            winners.add(int(infos["winner"][index]))
        winners.update(infos["winner"].tolist())
    assert {index for _, index in ends} == {0, 1}
    assert {step for step, index in ends if index == 0} != {step for step, index in ends if index == 1}
    assert -1 in winners and winners & {0, 1}
    if mode == "async":
        env.step_async(np.zeros((2, env.single_action_space.shape[0]), np.int64))
    closing = threading.Thread(target=env.close)
    closing.start()
    closing.join(timeout=60)
    assert not closing.is_alive()

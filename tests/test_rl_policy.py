"""A policy trained on the environments plays as a bot: the planes it is
given from a player's view, its policy file, and whole matches in process
and as a program."""

from __future__ import annotations

import json
import os
import subprocess
import sys

import numpy as np
import pytest

from tarvik.config import GameConfig, TimeControl
from tarvik.rl import patch_policy
from tarvik.rl.patch_policy import PatchPolicy, PolicyFileError
from tarvik.rl.policy_bot import PolicyAgent
from tarvik.rl.view_planes import ViewPlanes
from tarvik.runner import make_seat, play_match

from rlkit import Lockstep, legal_actions, random_game, reference_view

DEMO = os.path.join(os.path.dirname(__file__), "..", "maps", "demo.map")


@pytest.mark.parametrize("seed", range(4))
def test_planes_from_the_view_are_the_environments_observations(seed):
    """What a bot builds from its views, memory planes included, is what the
    environments observe for that player, turn after turn."""
    rng = np.random.default_rng(seed)
    text, parameters = random_game(rng)
    game = Lockstep(text, parameters, seed)
    planes = [ViewPlanes(game.info(p)) for p in range(game.players)]
    for _ in range(parameters["max_turns"]):
        observations, masks = game.observe()
        for p in range(game.players):
            built = planes[p].observe(reference_view(game, p))
            np.testing.assert_array_equal(built["observation"], observations[p])
            np.testing.assert_array_equal(built["action_mask"], masks[p])
        if game.state.finished:
            break
        game.step(legal_actions(rng, masks))


@pytest.fixture
def policy_file(tmp_path):
    """A small fixed policy: random weights that favour moving over staying."""
    rng = np.random.default_rng(7)
    policy = PatchPolicy(rng, rng.normal(0, 2, patch_policy.MOVE_FEATURES),
                         rng.normal(-1, 1, patch_policy.STAY_FEATURES))
    path = tmp_path / "policy.npz"
    policy.save(path)
    return path


def test_a_saved_policy_decides_as_the_one_trained(policy_file):
    trained = PatchPolicy.load(policy_file, seed=1)
    weights = np.load(policy_file)
    loaded = PatchPolicy(np.random.default_rng(1), weights["move_weights"], weights["stay_weights"])
    game = Lockstep(open(DEMO).read(), dict(fov_radius2=77, attack_radius2=5, food_radius2=1, food_rate=4,
                                            max_turns=10, max_colony_size=100), 3)
    observations, masks = game.observe()
    for _ in range(3):
        a, _ = trained.act({"observation": observations[0], "action_mask": masks[0]})
        b, _ = loaded.act({"observation": observations[0], "action_mask": masks[0]})
        np.testing.assert_array_equal(a, b)
    assert a.any()


def _archive(tmp_path, **changes):
    fields = {"format": np.array(patch_policy.FORMAT), "planes": np.array(patch_policy.PLANES),
              "radius": np.array(patch_policy.RADIUS), "move_weights": np.zeros(patch_policy.MOVE_FEATURES),
              "stay_weights": np.zeros(patch_policy.STAY_FEATURES)}
    fields.update(changes)
    path = tmp_path / "bad.npz"
    np.savez(path, **{name: value for name, value in fields.items() if value is not None})
    return path


@pytest.mark.parametrize("changes, message", [
    ({"format": np.array("something-else")}, "format is something-else"),
    ({"stay_weights": None}, "stay_weights is missing"),
    ({"move_weights": np.zeros(3)}, "move_weights must be 32 finite floats"),
    ({"move_weights": np.full(32, np.nan)}, "move_weights must be 32 finite floats"),
    ({"radius": np.array(3)}, "other planes or another window"),
])
def test_a_file_that_is_not_such_a_policy_is_refused(tmp_path, changes, message):
    with pytest.raises(PolicyFileError, match=message):
        PatchPolicy.load(_archive(tmp_path, **changes))


@pytest.mark.parametrize("content", [b"not a zip archive", b""])
def test_the_program_refuses_an_unreadable_file_in_one_line(tmp_path, content):
    path = tmp_path / "policy.npz"
    path.write_bytes(content)
    done = subprocess.run([sys.executable, "-m", "tarvik.rl.policy_bot", str(path)], capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 2
    assert done.stderr.startswith("tarvik: cannot read policy file") and done.stderr.count("\n") == 1


def test_the_policy_plays_the_same_match_in_process_and_as_a_program(tmp_path, policy_file):
    """`tarvik play` with the policy as a program against a starter bot, and
    the runner with the policy in process, give the same match."""
    record = tmp_path / "record.json"
    done = subprocess.run(
        [sys.executable, "-m", "tarvik", "play", f"{sys.executable} -m tarvik.rl.policy_bot {policy_file} --seed 5",
         "builtin:greedy", "--map", DEMO, "--seed", "3", "--max-turns", "40", "--turn-ms", "5000",
         "--first-turn-ms", "20000", "--json", "--record", str(record)],
        capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    program = json.loads(record.read_text())
    assert [p["status"] for p in program["players"]] == ["ok", "ok"]

    clock = TimeControl(turn_ms=5000, first_turn_ms=20000)
    config = GameConfig(**{k: v for k, v in program["game"].items() if k != "map"})
    agent = PolicyAgent.load(policy_file, seed=5)
    given = []

    def policy(view):
        given.append(agent(view))
        return given[-1]

    seats = [make_seat(policy, 0, config.seed, clock),
             make_seat("builtin:greedy", 1, config.seed, clock)]
    in_process = play_match(open(DEMO).read(), seats, config)
    assert [p.status for p in in_process.players] == ["ok", "ok"]
    assert in_process.record["turns"] == program["turns"]
    assert in_process.record["result"] == program["result"]
    # The policy moved ants: this is no match of a bot that stands still.
    assert sum(map(len, given)) > 20


FIXTURES = os.path.join(os.path.dirname(__file__), "fixtures", "rl")


def test_a_policy_named_by_module_and_function_plays_as_a_program(tmp_path):
    """`module:function` makes the policy once at start-up; the program plays
    the match the same policy plays in process."""
    record = tmp_path / "record.json"
    command = f"{sys.executable} -m tarvik.rl.policy_bot array_policies:make_food_seeker --path {FIXTURES}"
    done = subprocess.run(
        [sys.executable, "-m", "tarvik", "play", command, "builtin:greedy", "--map", DEMO, "--seed", "4",
         "--max-turns", "30", "--turn-ms", "5000", "--json", "--record", str(record)],
        capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    program = json.loads(record.read_text())
    assert [p["status"] for p in program["players"]] == ["ok", "ok"]
    sys.path.insert(0, FIXTURES)
    try:
        import array_policies
    finally:
        sys.path.remove(FIXTURES)
    clock = TimeControl(turn_ms=5000)
    config = GameConfig(**{k: v for k, v in program["game"].items() if k != "map"})
    agent = PolicyAgent(array_policies.make_food_seeker())
    given = []

    def policy(view):
        given.append(agent(view))
        return given[-1]

    seats = [make_seat(policy, 0, config.seed, clock), make_seat("builtin:greedy", 1, config.seed, clock)]
    in_process = play_match(open(DEMO).read(), seats, config)
    assert in_process.record["turns"] == program["turns"]
    assert sum(map(len, given)) > 10  # it did move ants


@pytest.mark.parametrize("name, message", [
    ("no_colon_here", "is neither a policy file (.npz) nor module:function"),
    ("no_such_module_xyz:make", "cannot import 'no_such_module_xyz': ModuleNotFoundError"),
    ("array_policies:absent", "'array_policies' has no function 'absent'"),
    ("array_policies:make_nothing", "make_nothing() must return a policy"),
])
def test_a_policy_that_cannot_be_made_is_one_line(name, message):
    done = subprocess.run([sys.executable, "-m", "tarvik.rl.policy_bot", name, "--path", FIXTURES],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 2
    assert message in done.stderr and done.stderr.startswith("tarvik: ") and done.stderr.count("\n") == 1

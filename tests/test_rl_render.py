"""Rendering of the RL environments: the console picture ("ansi", "human"),
RGB frames in the viewer's colours ("rgb_array"), and the checkers of
PettingZoo and Gymnasium that look at them; `max_cycles`."""

from __future__ import annotations

import os
import re
import warnings
from functools import partial
from types import SimpleNamespace

import gymnasium
import numpy as np
import pytest
from gymnasium.utils.env_checker import check_env
from pettingzoo.test import max_cycles_test, render_test

from tarvik import rl
from tarvik.rl import ants_v0, render

from rlkit import engine_game

DEMO = os.path.join(os.path.dirname(__file__), "..", "maps", "demo.map")
CELLS_JS = os.path.join(os.path.dirname(rl.__file__), "..", "viewer", "static", "js", "cells.js")
RENDER_JS = os.path.join(os.path.dirname(rl.__file__), "..", "viewer", "static", "js", "render.js")
SMALL = "rows 3\ncols 4\nplayers 2\nm a%*1\nm ....\nm 0..b\n"


def test_the_palette_is_the_viewers():
    with open(CELLS_JS, encoding="utf-8") as js:
        cells = js.read()
    with open(RENDER_JS, encoding="utf-8") as js:
        board = js.read()
    players = re.search(r"PLAYER_COLOURS = \[(.*?)\];", cells, re.S).group(1)
    assert tuple(re.findall(r'"(#[0-9a-f]{6})"', players)) == render.PLAYER_COLOURS
    for name in ("WATER_COLOUR", "FOOD_COLOUR", "DEAD_COLOUR", "LAND_COLOUR"):
        assert re.search(rf'{name} = "(#[0-9a-f]{{6}})"', cells).group(1) == getattr(render, name)
    assert re.search(r'GRID_COLOUR = "(#[0-9a-f]{6})"', board).group(1) == render.GRID_COLOUR


def test_rgb_frames_draw_each_cell_in_its_colour():
    env = rl.parallel_env(SMALL, render_mode="rgb_array", food_rate=0)
    env.reset(seed=0)
    frame = env.render()
    s = render.CELL_PIXELS
    assert frame.shape == (3 * s, 4 * s, 3) and frame.dtype == np.uint8

    def centre(row, col):
        return tuple(frame[row * s + s // 2, col * s + s // 2])

    def colour(hex_colour):
        return tuple(render.rgb(hex_colour).astype(np.uint8))

    assert centre(0, 0) == colour(render.PLAYER_COLOURS[0])  # player 0's ant
    assert centre(2, 3) == colour(render.PLAYER_COLOURS[1])  # player 1's ant
    assert centre(0, 1) == colour(render.WATER_COLOUR)
    assert centre(0, 2) == colour(render.FOOD_COLOUR)
    # Player 0's hill, an ant on it: its colour on the border, a mixed fill, the ant's disc.
    hill = frame[2 * s:3 * s, 0:s]
    assert tuple(hill[0, s // 2]) == colour(render.PLAYER_COLOURS[0])
    assert tuple(hill[1, 1]) == tuple(render.mix(render.PLAYER_COLOURS[0], render.LAND_COLOUR, 0.38))
    assert tuple(hill[s // 2, s // 2]) == colour(render.PLAYER_COLOURS[0])
    assert centre(2, 2) == colour(render.LAND_COLOUR)
    # The food beside the ants is gathered in the first turn: land where it lay.
    env.step({})
    frame = env.render()
    assert centre(0, 2) == colour(render.LAND_COLOUR)


def test_ansi_is_the_console_picture_and_human_prints_it(capfd, monkeypatch):
    parameters = dict(fov_radius2=77, attack_radius2=5, food_radius2=1, food_rate=4, max_turns=40,
                      max_colony_size=100)
    env = rl.SingleAgentEnv(DEMO, render_mode="ansi", opponents=[lambda view: []], **parameters)
    env.reset(seed=7)
    game = engine_game(open(DEMO).read(), parameters, 7)
    game.start()
    actions = np.zeros(env.cells, np.int64)
    for _ in range(5):
        env.step(actions)
        game.update([])
    monkeypatch.delenv("NO_COLOR", raising=False)
    picture = env.render()
    game.draw()
    drawn = capfd.readouterr().out
    assert drawn == "\x1b[2J\x1b[?25l" + picture and "Turn: 5" in picture
    human = rl.SingleAgentEnv(DEMO, render_mode="human", **parameters)
    human.reset(seed=7)
    assert human.render() is None
    assert "Turn: 0" in capfd.readouterr().out


@pytest.mark.parametrize("mode", ["ansi", "rgb_array"])
def test_every_environment_renders_every_mode(mode):
    single = rl.SingleAgentEnv(DEMO, render_mode=mode)
    vector = rl.VectorEnv(2, DEMO, render_mode=mode)
    agents = rl.AgentVectorEnv(2, DEMO, render_mode=mode)
    single.reset(seed=1)
    vector.reset(seed=1)
    agents.reset(seed=1)
    first = single.render()
    frames, agent_frames = vector.render(), agents.render()
    assert len(frames) == len(agent_frames) == 2
    kind = str if mode == "ansi" else np.ndarray
    assert all(isinstance(frame, kind) for frame in (first, *frames, *agent_frames))
    if mode == "rgb_array":
        assert first.shape == frames[0].shape == (24 * render.CELL_PIXELS, 48 * render.CELL_PIXELS, 3)
    with pytest.raises(ValueError, match="render_mode must be None or one of"):
        rl.SingleAgentEnv(DEMO, render_mode="video")


def test_pettingzoo_render_and_max_cycles_tests():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        render_test(lambda render_mode=None: ants_v0.env(map=DEMO, render_mode=render_mode))
        # On the demo map: on the default one a player has one ant, which the
        # test's unmasked random moves can lose before the turn limit.
        max_cycles_test(SimpleNamespace(parallel_env=partial(ants_v0.parallel_env, map=DEMO),
                                        env=partial(ants_v0.env, map=DEMO)))
    env = rl.parallel_env(DEMO, max_cycles=7)
    assert env.parameters["max_turns"] == 7
    with pytest.raises(TypeError, match="name the same parameter"):
        rl.parallel_env(DEMO, max_cycles=7, max_turns=8)


def test_gymnasium_checks_the_rendering_and_records_frames():
    env = gymnasium.make("tarvik/Ants-v0", map=DEMO, render_mode="rgb_array", max_cycles=30)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        check_env(env.unwrapped)
    # What RecordVideo does with an environment, without a video encoder: render after each reset and step.
    recorder = gymnasium.wrappers.RenderCollection(env)
    obs, _ = recorder.reset(seed=2)
    done = False
    while not done:
        obs, _, terminated, truncated, _ = recorder.step(recorder.action_space.sample(mask=obs["action_mask"]))
        done = terminated or truncated
    frames = recorder.render()
    assert len(frames) == 31 and all(frame.shape == (192, 384, 3) and frame.dtype == np.uint8 for frame in frames)
    assert any((a != b).any() for a, b in zip(frames, frames[1:]))

"""Player views against a reference computed straight from the game: what a
player is shown is exactly what lies within sight of its live ants."""

from __future__ import annotations

import importlib.resources
import random

import pytest
import tarvik_ai

from tarvik.config import GameConfig
from tarvik.orders import to_actions
from tarvik.runner.match import new_game
from tarvik import protocol
from tarvik.player_views import GameInfo, player_view

DEMO4 = (importlib.resources.files("tarvik.data") / "demo4.map").read_text()
STEPS = {"N": (-1, 0), "E": (0, 1), "S": (1, 0), "W": (0, -1)}


def water_cells(map_text):
    rows = [line[2:] for line in map_text.splitlines() if line.startswith("m ")]
    return {(r, c) for r, row in enumerate(rows) for c, ch in enumerate(row) if ch == "%"}


def world(state, water):
    """Every entity on the board that anybody could know of: the map's water,
    every live ant, and the food, hills and fallen ants some ant sees."""
    things = {("Water", r, c, None, None) for r, c in water}
    for ants in state.ants:
        for ant in ants:
            things.add(("Ant", ant.row, ant.col, ant.player, True))
            things.update((e.name, e.row, e.col, e.player, e.alive) for e in ant.field_of_vision
                          if e.name in ("Food", "Hill") or (e.name == "Ant" and not e.alive))
    return things


def reference_view(state, things, player, fov):
    own = [(a.row, a.col) for a in state.ants[player]]
    def seen_by(entity, ant):
        _, r, c, _, _ = entity
        is_that_ant = entity[0] == "Ant" and entity[4] and (r, c) == ant
        return (r - ant[0]) ** 2 + (c - ant[1]) ** 2 <= fov and not is_that_ant
    return {e for e in things if any(seen_by(e, ant) for ant in own)}


@pytest.mark.parametrize("seed, fov", [(1, 77), (2, 20), (3, 5)])
def test_views_show_exactly_what_the_players_ants_see(seed, fov):
    config = GameConfig(fov_radius2=fov, max_turns=60, seed=seed, food_rate=8)
    game = new_game(DEMO4, config)
    water = water_cells(DEMO4)
    rng = random.Random(seed)
    state = game.start()
    shown_any = 0
    while not state.finished:
        things = world(state, water)
        for player in range(game.players()):
            info = GameInfo.for_seat(player, 4, game.height(), game.width(), config, 500)
            view = player_view(state, info)
            assert len(view.seen) == len(set(view.seen)), "duplicates"
            assert set(view.seen) == reference_view(state, things, player, fov)
            assert view.seen == sorted(view.seen, key=lambda e: (e[1], e[2], e[0] != "Hill"))
            assert view.ants == [(a.row, a.col) for a in state.ants[player]]
            assert (view.turn, view.scores, view.hive) == (state.turn, state.scores, state.hive[player])
            assert protocol.read_turn(info, protocol.turn_message(view)) == view
            shown_any += len(view.seen)
        orders = [(p, a.row, a.col, rng.choice("NESW")) for p, ants in enumerate(state.ants) for a in ants]
        state = game.update(to_actions(orders))
    assert shown_any > 0

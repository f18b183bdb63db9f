"""Helpers of the reinforcement-learning tests: random small maps, a game
played in lockstep by tarvik._native and tarvik_ai.Game, and a straightforward
reference for observations and masks built from the runner's player view."""

from __future__ import annotations

import os

import numpy as np

import tarvik_ai
from tarvik import _native
from tarvik.config import GameConfig
from tarvik.orders import DIRECTION_LETTERS, merge_orders, to_actions
from tarvik.player_views import GameInfo, player_view

# `make sanitize` puts the instrumented build first on the path: make sure the
# run tests it rather than the installed module.
if os.environ.get("TARVIK_SANITIZED"):
    assert os.sep.join(("build", "sanitize")) in _native.__file__, _native.__file__

PARAMETER_NAMES = ("fov_radius2", "attack_radius2", "food_radius2", "food_rate", "max_turns", "max_colony_size")
STEPS = ((0, 0), (-1, 0), (0, 1), (1, 0), (0, -1))  # stay, N, E, S, W


def random_map(rng: np.random.Generator, rows: int, cols: int, players: int) -> str:
    """Water and food scattered; each player gets hills and ants somewhere."""
    grid = rng.choice(list(".%*"), size=(rows, cols), p=[0.8, 0.14, 0.06])
    free = [(r, c) for r in range(rows) for c in range(cols)]
    order = rng.permutation(len(free))
    spots = iter(free[k] for k in order)
    for player in range(players):
        for _ in range(int(rng.integers(1, 3))):
            r, c = next(spots)
            grid[r, c] = str(player)
        for _ in range(int(rng.integers(0, 4))):
            r, c = next(spots)
            grid[r, c] = "abcdefghij"[player]
    lines = [f"rows {rows}", f"cols {cols}", f"players {players}"] + ["m " + "".join(row) for row in grid]
    return "\n".join(lines) + "\n"


def random_parameters(rng: np.random.Generator) -> dict[str, int]:
    return {"fov_radius2": int(rng.integers(1, 50)), "attack_radius2": int(rng.integers(0, 8)),
            "food_radius2": int(rng.integers(0, 4)), "food_rate": int(rng.integers(0, 8)),
            "max_turns": int(rng.integers(1, 90)), "max_colony_size": int(rng.integers(1, 40))}


def random_game(rng: np.random.Generator) -> tuple[str, dict[str, int]]:
    players = int(rng.integers(2, 5))
    return random_map(rng, int(rng.integers(6, 18)), int(rng.integers(6, 18)), players), random_parameters(rng)


def legal_actions(rng: np.random.Generator, masks: np.ndarray, wild: float = 0.1) -> np.ndarray:
    """Actions drawn among the allowed ones, and a share `wild` drawn among all five."""
    draws = rng.random(masks.shape)
    draws[masks == 0] -= 1.0
    actions = draws.argmax(axis=-1)
    anywhere = rng.random(actions.shape) < wild
    actions[anywhere] = rng.integers(0, 5, size=int(anywhere.sum()))
    return actions


def engine_game(text: str, parameters: dict[str, int], seed: int):
    return tarvik_ai.Game(text, *(parameters[name] for name in PARAMETER_NAMES), seed)


def merged_actions(state, actions: np.ndarray, cols: int):
    """The engine's action list for per-cell `actions` (players, cells): each
    player's ants in row-major order, merged by the runner's fair rule."""
    per_player = []
    for player, ants in enumerate(state.ants):
        orders = []
        for ant in ants:
            value = int(actions[player, ant.row * cols + ant.col])
            if value:
                orders.append((ant.row, ant.col, DIRECTION_LETTERS[value - 1]))
        per_player.append(orders)
    return to_actions(merge_orders(per_player, state.turn + 1))


class Lockstep:
    """One game played by tarvik._native.Games and by tarvik_ai.Game with the same orders."""

    def __init__(self, text: str, parameters: dict[str, int], seed: int, threads: int = 1) -> None:
        self.parameters = parameters
        self.games = _native.Games(text, 1, threads=threads, **parameters)
        self.games.reset(0, seed)
        self.game = engine_game(text, parameters, seed)
        self.state = self.game.start()
        self.players, self.rows, self.cols = self.games.players, self.games.rows, self.games.cols
        self.cells = self.rows * self.cols

    def observe(self) -> tuple[np.ndarray, np.ndarray]:
        obs = np.empty((1, self.players, len(_native.PLANES), self.rows, self.cols), np.uint8)
        masks = np.empty((1, self.players, self.cells, 5), np.int8)
        self.games.observe(obs, masks)
        return obs[0], masks[0]

    def step(self, actions: np.ndarray) -> None:
        self.state = self.game.update(merged_actions(self.state, actions, self.cols))
        self.games.step(actions[None])

    def status(self):
        n, p = 1, self.players
        scores, live, hive = (np.zeros((n, p), np.int64) for _ in range(3))
        outcome = np.zeros((n, 4), np.int64)
        self.games.status(scores, live, hive, outcome)
        return scores[0], live[0], hive[0], outcome[0]

    def info(self, player: int) -> GameInfo:
        config = GameConfig(**self.parameters)
        return GameInfo.for_seat(player, self.players, self.rows, self.cols, config, 500)


class ReferenceObserver:
    """The planes of one player, from the player view alone, the plain way."""

    def __init__(self, rows: int, cols: int, player: int, fov_radius2: int) -> None:
        self.rows, self.cols, self.player, self.fov = rows, cols, player, fov_radius2
        self.water = np.zeros((rows, cols), np.uint8)
        self.hills: dict[tuple[int, int], tuple[int, bool]] = {}
        self.explored = np.zeros((rows, cols), np.uint8)

    def observe(self, view) -> tuple[np.ndarray, np.ndarray]:
        planes = {name: np.zeros((self.rows, self.cols), np.uint8) for name in _native.PLANES}
        blocked = set()
        for row, col in view.ants:
            planes["own_ants"][row, col] = 1
            for r in range(self.rows):
                for c in range(self.cols):
                    if (r - row) ** 2 + (c - col) ** 2 <= self.fov:
                        planes["visible"][r, c] = 1
        for kind, row, col, owner, alive in view.seen:
            if kind == "Water":
                self.water[row, col] = 1
                blocked.add((row, col))
            elif kind == "Food":
                planes["food"][row, col] = 1
                blocked.add((row, col))
            elif kind == "Hill":
                self.hills[row, col] = (owner, alive)
            elif not alive:
                planes["dead_ants"][row, col] = 1
            elif owner != self.player:
                planes["enemy_ants"][row, col] = 1
        self.explored |= planes["visible"]
        planes["water"] = self.water.copy()
        planes["explored"] = self.explored.copy()
        for (row, col), (owner, alive) in self.hills.items():
            if not alive:
                planes["razed_hills"][row, col] = 1
            elif owner == self.player:
                planes["own_hills"][row, col] = 1
            else:
                planes["enemy_hills"][row, col] = 1
        mask = np.zeros((self.rows * self.cols, 5), np.int8)
        for row, col in view.ants:
            for action, (dr, dc) in enumerate(STEPS):
                r, c = row + dr, col + dc
                inside = 0 <= r < self.rows and 0 <= c < self.cols
                mask[row * self.cols + col, action] = inside and (r, c) not in blocked
        return np.stack([planes[name] for name in _native.PLANES]), mask


def reference_view(lockstep: Lockstep, player: int):
    return player_view(lockstep.state, lockstep.info(player))

"""What the three environments share: the map and its parameters, seeds,
the native games and what they report (rewards and the end of an agent's
game are the native games' rules), and the single-game output arrays."""

from __future__ import annotations

import os
import sys
from dataclasses import fields
from typing import Any

import numpy as np
from gymnasium.error import ClosedEnvironmentError

from tarvik import _native
from tarvik.config import GameConfig
from tarvik.engine import Games
from tarvik.maps import resolve

PLANES: tuple[str, ...] = _native.PLANES
ACTIONS: int = _native.ACTIONS
REWARDS: tuple[str, ...] = _native.REWARDS
PARAMETER_NAMES = tuple(f.name for f in fields(GameConfig) if f.name != "seed")
_SEED_LIMIT = 1 << 63


def load_map(map: Any) -> str:
    """Map text from map text, a shipped map's name or a file path."""
    if isinstance(map, str) and "\n" in map:
        return map
    if not isinstance(map, (str, os.PathLike)):
        raise TypeError(f"map must be map text, a map name or a file path, not {type(map).__name__}")
    return resolve(os.fspath(map))


def game_parameters(given: dict[str, Any]) -> dict[str, int]:
    """The `Game` constructor's parameters (without the seed), defaults as
    `tarvik play` has them; `max_cycles`, PettingZoo's name for the turn
    limit, stands for `max_turns`."""
    if "max_cycles" in given:
        given = dict(given)
        cycles = given.pop("max_cycles")
        if "max_turns" in given and given["max_turns"] != cycles:
            raise TypeError(f"max_cycles ({cycles!r}) and max_turns ({given['max_turns']!r}) name the same "
                            "parameter: give one")
        given["max_turns"] = cycles
    unknown = sorted(set(given) - set(PARAMETER_NAMES))
    if unknown:
        raise TypeError(f"unknown game parameter {unknown[0]!r} (known: {', '.join(PARAMETER_NAMES)})")
    defaults = GameConfig()
    chosen = {name: given.get(name, getattr(defaults, name)) for name in PARAMETER_NAMES}
    for name, value in chosen.items():
        if type(value) is not int and not isinstance(value, np.integer):
            raise TypeError(f"game parameter {name} must be an int, not {type(value).__name__}")
        if not 0 <= int(value) < 1 << 64:
            raise ValueError(f"game parameter {name} must be from 0 to 2**64 - 1, not {value}")
        chosen[name] = int(value)
    return chosen


def check_reward(reward: Any) -> tuple[str, Any]:
    """The native reward kind and the dense reward over it (None: sparse)."""
    from tarvik.rl.dense import reward_rule
    return reward_rule(reward, REWARDS)


def check_seed(seed: Any, name: str = "seed") -> int:
    if type(seed) is not int and not isinstance(seed, np.integer):
        raise TypeError(f"{name} must be an int, not {type(seed).__name__}")
    if not 0 <= int(seed) < 1 << 64:
        raise ValueError(f"{name} must be from 0 to 2**64 - 1, not {seed}")
    return int(seed)


class SeedStream:
    """Game seeds: `next(s)` gives s and restarts the stream from s; `next()`
    gives the stream's next seed, the constructor's seed first. A run of
    resets is so reproducible from one seed."""

    def __init__(self, seed: int) -> None:
        self._start(seed)

    def _start(self, seed: int) -> None:
        self._next = seed
        self._generator = np.random.default_rng(seed)

    def next(self, seed: int | None = None) -> int:
        if seed is not None:
            self._start(seed)
        chosen = self._next
        self._next = int(self._generator.integers(0, _SEED_LIMIT))
        return chosen


class ClosedGames:
    """Stands in for an environment's games after `close()`, so that every
    later use fails with Gymnasium's error for it, whichever path it takes."""

    def __getattr__(self, name: str) -> Any:
        raise ClosedEnvironmentError("the environment is closed")


CLOSED = ClosedGames()


def check_open(games: Any) -> None:
    if games is CLOSED:
        raise ClosedEnvironmentError("the environment is closed")


def new_games(text: str, parameters: dict[str, int], count: int = 1, threads: int = 1) -> Any:
    return Games(text, count, threads=threads, **parameters)


class Status:
    """The numbers of every game after the last reset or step, int64 arrays:
    scores, live ants, hives (count, players) and outcome (count, 4)."""

    def __init__(self, count: int, players: int) -> None:
        self.scores, self.live_ants, self.hive = (np.zeros((count, players), np.int64) for _ in range(3))
        # turn, finished, reason (-1), winner (-1)
        self.outcome = np.zeros((count, 4), np.int64)

    def read(self, games: Any) -> None:
        games.status(self.scores, self.live_ants, self.hive, self.outcome)

    @property
    def turn(self) -> np.ndarray:
        return self.outcome[:, 0]

    @property
    def winner(self) -> np.ndarray:
        """The winner's number where there is one, -1 elsewhere."""
        return self.outcome[:, 3]

    @property
    def finished(self) -> np.ndarray:
        """1 where the game has ended, 0 elsewhere."""
        return self.outcome[:, 1]


class GameTurn:
    """A single game after its last reset or step, as Python values: its
    numbers and, per player, the reward of `kind` and the end of its step
    (the games' own rules, `Games.results_of`; the vector environment reads
    the same rules as arrays)."""

    __slots__ = ("turn", "finished", "reason", "winner", "scores", "live_ants", "hive", "rewards", "terminated",
                 "truncated", "in_game")

    def __init__(self, games: Any, kind: str) -> None:
        (self.turn, self.finished, self.reason, self.winner, self.scores, self.live_ants, self.hive, self.rewards,
         self.terminated, self.truncated, self.in_game) = games.results_of(0, kind)


class StepOutputs:
    """The observation and mask arrays of one game, new to the caller at
    every step. A pair the caller has let go of (every view of it dropped:
    only this pool still refers to it) is written again; only while the
    caller holds on to every pair is new memory taken. New memory costs the
    system a page fault and a zeroed page per 4 KiB, on a big map more than
    the step itself."""

    _KEPT = 4  # pairs kept for reuse; beyond them the caller's arrays are simply new

    def __init__(self, players: int, rows: int, cols: int) -> None:
        self._shapes = ((1, players, len(PLANES), rows, cols), (1, players, rows * cols, ACTIONS))
        self._pairs: list[tuple[np.ndarray, np.ndarray]] = []
        probe = self._new()
        self._free = sys.getrefcount(probe[0])  # the count of an array only the pool holds
        self._pairs.append(probe)

    def _new(self) -> tuple[np.ndarray, np.ndarray]:
        return np.empty(self._shapes[0], np.uint8), np.empty(self._shapes[1], np.int8)

    def take(self) -> tuple[np.ndarray, np.ndarray]:
        free, count = self._free, sys.getrefcount
        for pair in self._pairs:
            if count(pair[0]) == free and count(pair[1]) == free:
                return pair
        pair = self._new()
        if len(self._pairs) < self._KEPT:
            self._pairs.append(pair)
        return pair

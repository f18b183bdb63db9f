"""What the three environments share: the map and its parameters, seeds,
the native games, rewards and the end of an agent's game."""

from __future__ import annotations

import os
from dataclasses import fields
from typing import Any

import numpy as np
from gymnasium.error import ClosedEnvironmentError

from tarvik import _native
from tarvik.config import GameConfig
from tarvik.engine import TURN_LIMIT_REACHED, Games
from tarvik.maps import resolve

PLANES: tuple[str, ...] = _native.PLANES
ACTIONS: int = _native.ACTIONS
REWARDS = ("score", "win")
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
    """The `Game` constructor's parameters (without the seed), defaults as `tarvik play` has them."""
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


def check_reward(reward: str) -> str:
    if reward not in REWARDS:
        raise ValueError(f"reward must be one of {', '.join(map(repr, REWARDS))}, not {reward!r}")
    return reward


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
    """The numbers of every game after the last reset or step, int64 arrays."""

    def __init__(self, count: int, players: int) -> None:
        self.players = players
        # outcome: turn, finished, reason (-1), winner (-1). With one game the four share one
        # buffer (the views stay contiguous) that GameTurn reads with one tolist().
        self.whole = np.zeros(3 * players + 4, np.int64)
        if count == 1:
            parts = [self.whole[k * players:(k + 1) * players].reshape(1, players) for k in range(3)]
            parts.append(self.whole[3 * players:].reshape(1, 4))
        else:
            parts = [np.zeros((count, players), np.int64) for _ in range(3)] + [np.zeros((count, 4), np.int64)]
        self.scores, self.live_ants, self.hive, self.outcome = parts

    def read(self, games: Any) -> None:
        games.status(self.scores, self.live_ants, self.hive, self.outcome)

    @property
    def turn(self) -> np.ndarray:
        return self.outcome[:, 0]

    @property
    def finished(self) -> np.ndarray:
        return self.outcome[:, 1] != 0

    @property
    def reason(self) -> np.ndarray:
        return self.outcome[:, 2]

    @property
    def winner(self) -> np.ndarray:
        return self.outcome[:, 3]

    def out_of_game(self) -> np.ndarray:
        """(count, players): no live ant and nothing in the hive, so never an ant again."""
        return (self.live_ants == 0) & (self.hive == 0)


class GameTurn:
    """The numbers of a single game (a Status of one game) after a reset or
    step, as Python ints (cheaper than array arithmetic for a few players)."""

    __slots__ = ("turn", "finished", "reason", "winner", "scores", "live_ants", "hive")

    def __init__(self, status: Status) -> None:
        values, n = status.whole.tolist(), status.players
        self.scores, self.live_ants, self.hive = values[:n], values[n:2 * n], values[2 * n:3 * n]
        self.turn, finished, self.reason, self.winner = values[3 * n:]
        self.finished = bool(finished)

    def out_of_game(self, player: int) -> bool:
        return self.live_ants[player] == 0 and self.hive[player] == 0

    def end_of(self, player: int) -> tuple[bool, bool]:
        """(terminated, truncated) of a player still in the game before this turn."""
        if self.finished:
            by_limit = self.reason == TURN_LIMIT_REACHED
            return not by_limit, by_limit
        return self.out_of_game(player), False

    def reward_of(self, kind: str, player: int, previous_scores: list[int]) -> float:
        if kind == "score":
            return float(self.scores[player] - previous_scores[player])
        if self.finished:
            return 0.0 if self.winner < 0 else 1.0 if self.winner == player else -1.0
        return -1.0 if self.out_of_game(player) else 0.0


def end_flags(status: Status, leaving_early: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """(terminated, truncated) of every (game, player) after a step: at the end
    of a game every player is truncated if the turn limit ended it and
    terminated otherwise; before it, a player out of the game is terminated."""
    finished = status.finished[:, None]
    by_limit = (status.reason == TURN_LIMIT_REACHED)[:, None]
    truncated = np.broadcast_to(finished & by_limit, leaving_early.shape).copy()
    terminated = (finished & ~by_limit) | (~finished & leaving_early)
    return terminated, truncated


def rewards(kind: str, status: Status, previous_scores: np.ndarray, leaving_early: np.ndarray) -> np.ndarray:
    """Per (game, player): the score change ("score"), or for "win" +1 to the
    winner and -1 to every other player at the end (0 without a winner), and
    -1 to a player that leaves the game before the end."""
    if kind == "score":
        return (status.scores - previous_scores).astype(np.float32)
    result = np.zeros(status.scores.shape, np.float32)
    finished = status.finished
    winner = status.winner
    players = np.arange(status.scores.shape[1])
    has_winner = finished & (winner >= 0)
    result[has_winner] = np.where(players[None, :] == winner[has_winner, None], 1.0, -1.0)
    result[~finished[:, None] & leaving_early] = -1.0
    return result

"""The dense reward: each step, a weighted sum of what the player's turn did
(food harvested, ants gained and lost, hills razed and lost) and, if
weighted, of the sparse rewards ("score", "win"). Given to an environment as
`reward={"food": 0.1, "hills_razed": 1.0, ...}`; unnamed signals weigh 0."""

from __future__ import annotations

import math
from typing import Any

import numpy as np

SIGNALS = ("food", "ants_gained", "ants_lost", "hills_razed", "hills_lost", "score", "win")
# Columns of the native games' turn_stats.
_FOOD, _SPAWNED, _RAZED, _HILLS_LOST = 0, 1, 3, 5
STATS = 6


class DenseReward:
    def __init__(self, weights: dict[str, Any]) -> None:
        unknown = sorted(set(weights) - set(SIGNALS))
        if unknown:
            raise ValueError(f"unknown reward signal {unknown[0]!r} (signals: {', '.join(SIGNALS)})")
        if not weights:
            raise ValueError(f"a dense reward weighs at least one signal of {', '.join(SIGNALS)}")
        for name, weight in weights.items():
            if isinstance(weight, bool) or not isinstance(weight, (int, float, np.floating, np.integer)) or \
                    not math.isfinite(weight):
                raise TypeError(f"the weight of {name} must be a finite number, not {weight!r}")
        self.weights = {name: float(weights.get(name, 0.0)) for name in SIGNALS}

    def rewards(self, stats: np.ndarray, live_before: np.ndarray, live_after: np.ndarray, score: np.ndarray,
                win: np.ndarray | float, counted: np.ndarray) -> np.ndarray:
        """float64 rewards of the players (any leading shape): `stats` their
        turn's counts (..., 6), live ants before and after the step, the sparse
        rewards, and where a reward counts at all (a player in its game before
        the step, a game that was played rather than restarted)."""
        w = self.weights
        gained = stats[..., _SPAWNED]
        lost = gained - (live_after - live_before)  # every death: combat, collisions
        total = (w["food"] * stats[..., _FOOD] + w["ants_gained"] * gained + w["ants_lost"] * lost +
                 w["hills_razed"] * stats[..., _RAZED] + w["hills_lost"] * stats[..., _HILLS_LOST] +
                 w["score"] * score + w["win"] * win)
        return np.where(counted, total, 0.0)


def reward_rule(reward: Any, native_kinds: tuple[str, ...]) -> tuple[str, DenseReward | None]:
    """The native reward kind an environment asks the games for, and the
    dense reward computed over it (None for a sparse reward)."""
    if isinstance(reward, dict):
        return "score", DenseReward(reward)
    if reward not in native_kinds:
        raise ValueError(f"reward must be one of {', '.join(map(repr, native_kinds))} or a dict of weights of "
                         f"{', '.join(SIGNALS)}, not {reward!r}")
    return reward, None


def one_game_rewards(dense: DenseReward, games: Any, before: Any, now: Any) -> list[float]:
    """The dense rewards of a single game's step, `before` and `now` its
    GameTurn (read with the "score" kind) before and after."""
    stats = np.zeros((1, len(now.live_ants), STATS), np.int64)
    games.turn_stats(stats)
    win = np.array(games.results_of(0, "win")[7], np.float64) if dense.weights["win"] else 0.0
    return dense.rewards(stats[0], np.array(before.live_ants), np.array(now.live_ants),
                         np.array(now.rewards), win, np.array(before.in_game)).tolist()

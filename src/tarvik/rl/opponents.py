"""Opponents for the single-seat environment beyond the starter bots: any
policy on array observations (a frozen copy of the learner among them), and
a league that keeps past policies and draws opponents from them."""

from __future__ import annotations

import copy
from collections.abc import Callable
from typing import Any

import numpy as np

ArrayPolicy = Callable[[dict[str, np.ndarray]], Any]
POLICY_PREFIX = "policy:"


class ArrayOpponent:
    """An opponent that sees what the learner sees: `policy(obs)` gets the
    seat's observation (`{"observation": planes, "action_mask": mask}`, the
    environment's arrays, read-only) and returns one action per cell, or a
    tuple whose first item is that (as SB3's `model.predict` returns)."""

    def __init__(self, policy: ArrayPolicy, name: str | None = None) -> None:
        if not callable(policy):
            raise TypeError(f"an array policy must be callable, not {type(policy).__name__}")
        self.policy = policy
        self.name = name or getattr(policy, "__name__", type(policy).__name__)

    def act(self, obs: dict[str, np.ndarray], cells: int) -> np.ndarray:
        action = self.policy(obs)
        if isinstance(action, tuple):
            action = action[0]
        array = np.asarray(action)
        if array.dtype.kind not in "iu" or array.shape != (cells,):
            raise ValueError(f"opponent {self.name!r} must return {cells} integer actions (one per cell), not "
                             f"{array.dtype} {array.shape}")
        return array

    def __repr__(self) -> str:
        return f"ArrayOpponent({self.name!r})"


def named_policy(name: str) -> ArrayOpponent:
    """The opponent "policy:FILE.npz" (a policy file of the example, sampling
    seeded with 0) or "policy:MODULE:FUNCTION" (what FUNCTION() makes, as
    `python -m tarvik.rl.policy_bot` loads it): a trained policy by name."""
    from tarvik.rl.patch_policy import PatchPolicy
    from tarvik.rl.policy_bot import load_named
    target = name.removeprefix(POLICY_PREFIX)
    policy = PatchPolicy.load(target) if target.endswith(".npz") else load_named(target)
    return ArrayOpponent(getattr(policy, "act", policy), name)


def frozen(policy: Any, name: str | None = None) -> ArrayOpponent:
    """An opponent playing a deep copy of `policy` as it is now (its `act`
    method if it has one, else the policy itself): the learner's later
    changes do not reach it."""
    snapshot = copy.deepcopy(policy)
    return ArrayOpponent(getattr(snapshot, "act", snapshot), name)


class League:
    """A pool of opponents: past policies of the learner (added frozen) and
    fixed ones ("builtin:NAME", callables). `draw_opponents(count, seed)`
    draws the opponents of one game: with probability `latest` the newest
    policy, else one of the pool weighted towards those that beat the learner
    more often (the share of games each has won, plus one, over games plus two).

    Give the league itself as a `SingleAgentEnv`'s `opponents`: it draws them
    again at every reset. `record(names, learner_won)` after each game keeps
    the counts."""

    def __init__(self, fixed: list[Any] | None = None, capacity: int = 20, latest: float = 0.5) -> None:
        if type(capacity) is not int or capacity < 1:
            raise ValueError(f"capacity must be a positive int, not {capacity!r}")
        if not 0.0 <= latest <= 1.0:
            raise ValueError(f"latest must be from 0 to 1, not {latest!r}")
        self.capacity, self.latest = capacity, latest
        self.fixed = list(fixed or [])
        self.past: list[ArrayOpponent] = []
        self.games: dict[str, int] = {}
        self.wins: dict[str, int] = {}  # games the opponent won against the learner
        self._added = 0

    def add(self, policy: Any) -> ArrayOpponent:
        """Freezes `policy` into the pool (dropping the oldest past policy beyond capacity)."""
        self._added += 1
        opponent = frozen(policy, f"past-{self._added}")
        self.past.append(opponent)
        if len(self.past) > self.capacity:
            self.past.pop(0)
        return opponent

    def members(self) -> list[Any]:
        return self.fixed + self.past

    def draw_opponents(self, count: int, seed: int) -> list[Any]:
        members = self.members()
        if not members:
            raise ValueError("the league is empty: add a policy or give fixed opponents")
        rng = np.random.default_rng(seed)
        weights = np.array([(self.wins.get(self.name_of(m), 0) + 1) / (self.games.get(self.name_of(m), 0) + 2)
                            for m in members])
        drawn = []
        for _ in range(count):
            if self.past and rng.random() < self.latest:
                drawn.append(self.past[-1])
            else:
                drawn.append(members[int(rng.choice(len(members), p=weights / weights.sum()))])
        return drawn

    def record(self, opponents: list[Any], learner_won: bool) -> None:
        for opponent in opponents:
            name = self.name_of(opponent)
            self.games[name] = self.games.get(name, 0) + 1
            self.wins[name] = self.wins.get(name, 0) + (not learner_won)

    @staticmethod
    def name_of(opponent: Any) -> str:
        if isinstance(opponent, str):
            return opponent
        return getattr(opponent, "name", None) or getattr(opponent, "__name__", repr(opponent))

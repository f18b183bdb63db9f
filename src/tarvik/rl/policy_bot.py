"""A trained policy playing as a bot: a policy file of the example
(`.npz`), or any policy on array observations made by a function named
`module:function`.

As a program speaking the bot protocol:

    tarvik play "python -m tarvik.rl.policy_bot policy.npz" builtin:greedy --map 2p-cave-32
    tarvik play "python -m tarvik.rl.policy_bot my_bot:make_policy --path ." builtin:greedy

`make_policy()` is called once when the program starts, before it reads its
first message; it returns `policy(obs) -> actions` on the environments'
observations (`{"observation": planes, "action_mask": mask}`; one action per
cell, or a tuple whose first item is that, as SB3's `model.predict` gives).

In process, as an agent of the match runner:

    agent = PolicyAgent.load("policy.npz", seed=0)   # agent(view) -> orders
    agent = PolicyAgent(policy)                      # any policy on arrays
"""

from __future__ import annotations

import argparse
import importlib
import os
import sys
from collections.abc import Callable, Sequence
from typing import Any

import numpy as np

from tarvik.orders import DIRECTION_LETTERS
from tarvik.rl.patch_policy import PatchPolicy, PolicyFileError
from tarvik.rl.view_planes import ViewPlanes
from tarvik.player_views import GameInfo, PlayerView


class PolicyAgent:
    """`agent(view) -> orders` for one game: the policy acts on the planes
    built from the views it is given, which it remembers from turn to turn.
    `policy` is a PatchPolicy or any callable on array observations."""

    def __init__(self, policy: Any) -> None:
        self.policy = policy
        self._act: Callable[[dict], Any] = getattr(policy, "act", policy)
        self._planes: ViewPlanes | None = None
        self._info: GameInfo | None = None
        self.__name__ = "policy"

    @classmethod
    def load(cls, path: str | os.PathLike[str], seed: int = 0) -> PolicyAgent:
        return cls(PatchPolicy.load(path, seed))

    def __call__(self, view: PlayerView) -> list[tuple[int, int, str]]:
        if self._planes is None or view.info != self._info:
            self._planes, self._info = ViewPlanes(view.info), view.info
        action = self._act(self._planes.observe(view))
        if isinstance(action, tuple):
            action = action[0]
        action = np.asarray(action).reshape(-1)
        cols = view.info.cols
        return [(cell // cols, cell % cols, DIRECTION_LETTERS[int(action[cell]) - 1])
                for cell in (int(c) for c in np.flatnonzero(action)) if 1 <= action[cell] <= 4]


class PolicyLoadError(ValueError):
    """A policy named by `module:function` that cannot be made."""


def load_named(name: str, path: str | None = None) -> Any:
    """The policy that `module:function` makes (`function()`), with `path`
    searched first for the module."""
    module_name, _, function_name = name.partition(":")
    if not module_name or not function_name:
        raise PolicyLoadError(f"{name!r} is neither a policy file (.npz) nor module:function")
    if path is not None:
        sys.path.insert(0, os.path.abspath(path))
    try:
        module = importlib.import_module(module_name)
    except Exception as failure:  # the user's module: any failure to import is theirs to read
        raise PolicyLoadError(f"cannot import {module_name!r}: {type(failure).__name__}: {failure}") from None
    function = getattr(module, function_name, None)
    if not callable(function):
        raise PolicyLoadError(f"{module_name!r} has no function {function_name!r}")
    policy = function()
    if not callable(policy) and not callable(getattr(policy, "act", None)):
        raise PolicyLoadError(f"{name}() must return a policy: a callable on observations, not "
                              f"{type(policy).__name__}")
    return policy


def main(argv: Sequence[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="python -m tarvik.rl.policy_bot",
                                     description="A trained policy playing as a bot over the tarvik bot protocol "
                                                 "(JSON lines on stdin and stdout).")
    parser.add_argument("policy", help="policy file (.npz) written by examples/train_rl.py, or module:function "
                                       "making a policy on array observations")
    parser.add_argument("--seed", type=int, default=0, help="seed of a policy file's sampling")
    parser.add_argument("--path", help="directory searched first for the module of module:function")
    args = parser.parse_args(argv)
    # Everything is loaded before the first message is read.
    try:
        if args.policy.endswith(".npz") or os.path.isfile(args.policy):
            weights = PatchPolicy.load(args.policy)

            def make_agent(seed: int) -> Any:
                return PolicyAgent(PatchPolicy(np.random.default_rng(seed), weights.move_weights,
                                               weights.stay_weights))
        else:
            policy = load_named(args.policy, args.path)

            def make_agent(seed: int) -> Any:
                return PolicyAgent(policy)
    except (PolicyFileError, PolicyLoadError) as failure:
        print(f"tarvik: {failure}", file=sys.stderr)
        return 2
    from tarvik.bots.protocol import run

    try:
        run(make_agent, args.seed)
    except BrokenPipeError:
        # The runner went away: nothing left to say, and nothing to flush at exit.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    return 0


if __name__ == "__main__":
    sys.exit(main())

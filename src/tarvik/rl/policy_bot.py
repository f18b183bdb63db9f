"""A trained policy file playing as a bot.

As a program speaking the bot protocol:

    tarvik play "python -m tarvik.rl.policy_bot policy.npz" builtin:greedy --map 2p-cave-32

In process, as an agent of the match runner:

    agent = PolicyAgent.load("policy.npz", seed=0)   # agent(view) -> orders
"""

from __future__ import annotations

import argparse
import os
import sys
from collections.abc import Sequence
from typing import Any

import numpy as np

from tarvik.orders import DIRECTION_LETTERS
from tarvik.rl.patch_policy import PatchPolicy, PolicyFileError
from tarvik.rl.view_planes import ViewPlanes
from tarvik.player_views import GameInfo, PlayerView


class PolicyAgent:
    """`agent(view) -> orders` for one game: the policy acts on the planes
    built from the views it is given, which it remembers from turn to turn."""

    def __init__(self, policy: PatchPolicy) -> None:
        self.policy = policy
        self._planes: ViewPlanes | None = None
        self._info: GameInfo | None = None
        self.__name__ = "policy"

    @classmethod
    def load(cls, path: str | os.PathLike[str], seed: int = 0) -> PolicyAgent:
        return cls(PatchPolicy.load(path, seed))

    def __call__(self, view: PlayerView) -> list[tuple[int, int, str]]:
        if self._planes is None or view.info != self._info:
            self._planes, self._info = ViewPlanes(view.info), view.info
        action, _ = self.policy.act(self._planes.observe(view))
        cols = view.info.cols
        return [(int(cell) // cols, int(cell) % cols, DIRECTION_LETTERS[int(action[cell]) - 1])
                for cell in np.flatnonzero(action)]


def main(argv: Sequence[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="python -m tarvik.rl.policy_bot",
                                     description="A trained policy file playing as a bot over the tarvik bot "
                                                 "protocol (JSON lines on stdin and stdout).")
    parser.add_argument("policy", help="policy file (.npz) written by examples/train_rl.py")
    parser.add_argument("--seed", type=int, default=0, help="seed of the policy's sampling")
    args = parser.parse_args(argv)
    try:
        policy = PatchPolicy.load(args.policy)
    except PolicyFileError as failure:
        print(f"tarvik: {failure}", file=sys.stderr)
        return 2
    from tarvik.bots.protocol import run

    def make_agent(seed: int) -> Any:
        return PolicyAgent(PatchPolicy(np.random.default_rng(seed), policy.move_weights, policy.stay_weights))

    try:
        run(make_agent, args.seed)
    except BrokenPipeError:
        # The runner went away: nothing left to say, and nothing to flush at exit.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    return 0


if __name__ == "__main__":
    sys.exit(main())

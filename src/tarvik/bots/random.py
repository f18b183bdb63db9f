"""Random: every ant steps in a random direction that is not into water or
food it can see. The baseline every other bot should beat."""

from __future__ import annotations

import random

from tarvik.views import PlayerView

STEPS = (("N", -1, 0), ("E", 0, 1), ("S", 1, 0), ("W", 0, -1))


class Agent:
    def __init__(self, seed: int = 0) -> None:
        self.rng = random.Random(seed)

    def __call__(self, view: PlayerView) -> list[tuple[int, int, str]]:
        blocked = {(row, col) for kind, row, col, _, _ in view.seen if kind in ("Water", "Food")}
        orders = []
        for row, col in view.ants:
            free = [(letter, row + dr, col + dc) for letter, dr, dc in STEPS
                    if (row + dr, col + dc) not in blocked]
            if free:
                letter, _, _ = self.rng.choice(free)
                orders.append((row, col, letter))
        return orders


if __name__ == "__main__":
    from tarvik.bots.protocol import run

    run(Agent)

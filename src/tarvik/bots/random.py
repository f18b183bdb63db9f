"""Random: every ant steps in a random direction that stays on the map and
does not lead into water or food it can see. It remembers nothing and does
not mind its own ants, so some of them die running into each other. The
baseline every other bot should beat."""

from __future__ import annotations

import random

from tarvik.player_views import PlayerView

STEPS = (("N", -1, 0), ("E", 0, 1), ("S", 1, 0), ("W", 0, -1))


class Agent:
    def __init__(self, seed: int = 0) -> None:
        self.rng = random.Random(seed)

    def __call__(self, view: PlayerView) -> list[tuple[int, int, str]]:
        rows, cols = view.info.rows, view.info.cols
        blocked = {(row, col) for kind, row, col, _, _ in view.seen if kind in ("Water", "Food")}
        orders = []
        for row, col in view.ants:
            free = [letter for letter, dr, dc in STEPS
                    if 0 <= row + dr < rows and 0 <= col + dc < cols
                    and (row + dr, col + dc) not in blocked]
            if free:
                orders.append((row, col, self.rng.choice(free)))
        return orders


if __name__ == "__main__":
    from tarvik.bots.protocol import main

    main(Agent)

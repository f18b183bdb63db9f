"""Reproducible map texts for benchmarks and the demo.

Each player owns one sector of the board (sectors in a grid), with its hills
and its starting ants scattered inside it, so that fighting starts at the
borders rather than on turn 1.
"""

from __future__ import annotations

import math
import random


def generate_map(rows: int, cols: int, players: int, ants_per_player: int,
                 hills_per_player: int = 2, water: float = 0.08, food: float = 0.01,
                 seed: int = 1) -> str:
    rng = random.Random(seed)
    grid = [["." for _ in range(cols)] for _ in range(rows)]
    for r in range(rows):
        for c in range(cols):
            roll = rng.random()
            if roll < water:
                grid[r][c] = "%"
            elif roll < water + food:
                grid[r][c] = "*"

    sector_cols = math.ceil(math.sqrt(players))
    sector_rows = math.ceil(players / sector_cols)
    height, width = rows // sector_rows, cols // sector_cols
    for player in range(players):
        top = (player // sector_cols) * height
        left = (player % sector_cols) * width
        free = [(r, c) for r in range(top + 1, top + height - 1)
                for c in range(left + 1, left + width - 1)]
        rng.shuffle(free)
        for _ in range(hills_per_player):
            r, c = free.pop()
            grid[r][c] = str(player)
        for _ in range(ants_per_player):
            r, c = free.pop()
            grid[r][c] = chr(ord("a") + player)

    lines = [f"rows {rows}", f"cols {cols}", f"players {players}"]
    lines += ["m " + "".join(row) for row in grid]
    return "\n".join(lines) + "\n"

"""Reproducible workloads for the benchmarks: generated maps and random orders.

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


STEPS = ((-1, 0), (0, 1), (1, 0), (0, -1))


def random_orders(state, rng, directions, action):
    """One random order per live ant, steering clear of cells that hold an ant
    as the turn's earlier orders leave them, so the colonies last (purely
    random orders wipe them out by their own collisions in a few dozen turns).
    `directions` are North, East, South, West; `action` is the Action class."""
    ants = [ant for player_ants in state.ants for ant in player_ants]
    taken = {(ant.row, ant.col) for ant in ants}
    actions = []
    for ant in ants:
        here = (ant.row, ant.col)
        moves = [(d, (ant.row + dr, ant.col + dc)) for d, (dr, dc) in zip(directions, STEPS)]
        free = [m for m in moves if m[1] not in taken]
        direction, target = rng.choice(free or moves)
        if free:
            taken.discard(here)
            taken.add(target)
        actions.append(action(ant.row, ant.col, direction))
    return actions


def write_long_replay(path) -> None:
    """The viewer's long game: 1,000 turns of 8 random colonies on a 200x200
    map, its replay written to `path`."""
    import tarvik_ai

    game = tarvik_ai.Game(generate_map(200, 200, 8, ants_per_player=10), fov_radius2=77, attack_radius2=5,
                          food_radius2=1, food_rate=4, max_turns=1000, max_colony_size=100, seed=1,
                          replay_filename=str(path))
    state = game.start()
    rng = random.Random(1)
    directions = [tarvik_ai.Direction.North, tarvik_ai.Direction.East,
                  tarvik_ai.Direction.South, tarvik_ai.Direction.West]
    while not state.finished:
        state = game.update(random_orders(state, rng, directions, tarvik_ai.Action))
    assert state.turn == 1000

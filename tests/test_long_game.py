"""A long random game: thousands of turns of random, partly nonsensical orders
(also run under the sanitizers), with the basic invariants checked each turn."""

import random

import tarvik_ai
from tarvik_ai import Action, Direction

DIRECTIONS = [Direction.North, Direction.East, Direction.South, Direction.West]


def random_map(rng, rows, cols, players):
    grid = [[rng.choice("......%*") for _ in range(cols)] for _ in range(rows)]
    for player in range(players):
        for symbol in (str(player) * 2, chr(ord("a") + player) * 30):
            for ch in symbol:
                grid[rng.randrange(rows)][rng.randrange(cols)] = ch
    return f"rows {rows}\ncols {cols}\nplayers {players}\n" + "".join("m " + "".join(r) + "\n" for r in grid)


def random_orders(rng, state, rows, cols):
    ants = [a for player_ants in state.ants for a in player_ants]
    orders = [Action(a.row, a.col, rng.choice(DIRECTIONS)) for a in ants if rng.random() < 0.9]
    for _ in range(rng.randrange(4)):  # junk: outside the grid, anywhere, duplicates
        orders.append(Action(rng.choice([rng.randrange(rows), 2**64 - 1]), rng.randrange(cols + 2),
                             rng.choice(DIRECTIONS)))
    if orders:
        orders.append(orders[0])
    rng.shuffle(orders)
    return orders


def test_thousands_of_turns_keep_the_invariants():
    rng = random.Random(2024)
    rows, cols, players = 60, 60, 6
    game = tarvik_ai.Game(random_map(rng, rows, cols, players), 20, 5, 2, 8, 500, 80, 77)
    state = game.start()
    games = turns = 0
    while turns < 3000:
        state = game.update(random_orders(rng, state, rows, cols))
        turns += 1
        assert len(state.ants) == len(state.scores) == len(state.hive) == len(state.turn_stats) == players
        assert all(s.turn == state.turn for s in state.turn_stats)
        cells = [(a.row, a.col) for player_ants in state.ants for a in player_ants]
        assert len(cells) == len(set(cells))
        assert all(r < rows and c < cols for r, c in cells)
        for player, player_ants in enumerate(state.ants):
            for ant in player_ants:
                assert ant.player == player and ant.alive
                seen = ant.field_of_vision
                assert all((e.row - ant.row) ** 2 + (e.col - ant.col) ** 2 <= 20 for e in seen)
        if state.finished:
            games += 1
            state = game.start()
    assert games >= 1

"""A complete demo game between two simple bots written against the public API.

Player 0 is a food seeker (walks towards the nearest food or enemy hill it
sees), player 1 a random walker. The board is drawn every few turns and at
the end; the replay is left in replays/demo.json.

    make demo            (or: .venv/bin/python demo/play.py [--delay 0.05] [--every 10])
"""

from __future__ import annotations

import argparse
import os
import random
import sys

import tarvik_ai
from tarvik_ai import Action, Direction

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
# Directions are not hashable (they compare equal to ints), so a list of pairs.
STEPS = [(Direction.North, (-1, 0)), (Direction.East, (0, 1)),
         (Direction.South, (1, 0)), (Direction.West, (0, -1))]


def random_walker(player, state, rng):
    return [Action(ant.row, ant.col, rng.choice(STEPS)[0]) for ant in state.ants[player]]


def food_seeker(player, state, rng):
    actions = []
    for ant in state.ants[player]:
        targets = [e for e in ant.field_of_vision
                   if e.name == "Food" or (e.name == "Hill" and e.player != player and e.alive)]
        blocked = {(e.row, e.col) for e in ant.field_of_vision if e.name in ("Water", "Food", "Ant")}
        moves = list(STEPS)
        rng.shuffle(moves)
        if targets:
            goal = min(targets, key=lambda e: abs(e.row - ant.row) + abs(e.col - ant.col))
            moves.sort(key=lambda m: abs(goal.row - ant.row - m[1][0]) + abs(goal.col - ant.col - m[1][1]))
        free = [m for m in moves if (ant.row + m[1][0], ant.col + m[1][1]) not in blocked]
        actions.append(Action(ant.row, ant.col, (free or moves)[0][0]))
    return actions


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--every", type=int, default=25, help="draw the board every N turns")
    parser.add_argument("--delay", type=float, default=0.0, help="seconds to pause after each drawing")
    parser.add_argument("--seed", type=int, default=42)
    args = parser.parse_args()

    with open(os.path.join(ROOT, "maps", "demo.map"), encoding="utf-8") as f:
        map_text = f.read()
    os.makedirs(os.path.join(ROOT, "replays"), exist_ok=True)
    replay = os.path.join(ROOT, "replays", "demo.json")

    game = tarvik_ai.Game(map_text, fov_radius2=77, attack_radius2=5, food_radius2=1, food_rate=4,
                          max_turns=400, max_colony_size=60, seed=args.seed, replay_filename=replay)
    rng = random.Random(args.seed)
    bots = [food_seeker, random_walker]
    state = game.start()
    while not state.finished:
        actions = [a for player, bot in enumerate(bots) for a in bot(player, state, rng)]
        state = game.update(actions)
        if state.turn % args.every == 0 or state.finished:
            sys.stdout.flush()
            game.draw()
            if args.delay:
                import time
                time.sleep(args.delay)

    print("\x1b[?25h")  # draw() hides the cursor; show it again
    print(f"Finished after {state.turn} turns: {state.finished_reason}, winner: {state.winner}")
    for player, (score, ants) in enumerate(zip(state.scores, state.ants)):
        print(f"  player {player} ({bots[player].__name__}): score {score}, live ants {len(ants)}")
    print(f"Replay written to {os.path.relpath(replay)}")


if __name__ == "__main__":
    main()

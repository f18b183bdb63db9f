"""Thinking time of the starter bots: microseconds per live ant per turn, each
bot in all four seats of a 100 x 100 map, played in-process (the runner's own
cost is not counted: only the time spent inside the agents).

    .venv/bin/python benchmarks/bots.py [--turns 200]
"""

from __future__ import annotations

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from workload import generate_map  # noqa: E402

from tarvik import GameConfig, TimeControl  # noqa: E402
from tarvik.bots import BUILTIN, create  # noqa: E402
from tarvik.runner import AgentSeat, play_match  # noqa: E402

# No clock limits here: a slow bot should be measured, not cut off.
UNLIMITED = TimeControl(turn_ms=10**9, bank_ms=10**9, first_turn_ms=10**9)


def measure(name: str, map_text: str, turns: int) -> tuple[float, int, int]:
    """(µs per ant per turn, turns played, largest colony seen)."""
    ant_turns = 0
    largest = 0

    def count(game, state, seats):
        nonlocal ant_turns, largest
        if not state.finished:
            ant_turns += sum(len(ants) for ants in state.ants)
            largest = max(largest, *(len(ants) for ants in state.ants))

    seats = [AgentSeat(name, create(name, seed), UNLIMITED) for seed in range(4)]
    result = play_match(map_text, seats, GameConfig(max_turns=turns, seed=1), observer=count)
    thinking_ms = sum(seat.time_ms for seat in seats)
    return thinking_ms * 1000.0 / max(ant_turns, 1), result.turns, largest


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--turns", type=int, default=200)
    args = parser.parse_args()
    map_text = generate_map(100, 100, 4, ants_per_player=10, hills_per_player=2)
    print(f"starter bots, 4 players on 100 x 100, up to {args.turns} turns (thinking time only)")
    for name in BUILTIN:
        per_ant, turns, largest = measure(name, map_text, args.turns)
        print(f"  {name:8s} {per_ant:8.1f} us per ant per turn   ({turns} turns, colonies up to {largest} ants)")


if __name__ == "__main__":
    main()

"""Transcripts: their size for a 1,000-turn match of starter bots, and what
keeping them costs the match (CPU time of this process, with and without,
measured in the same run). Prints figures; asserts nothing.

    PYTHONPATH=build/dev python benchmarks/transcript_size.py [MAP] [BOT,BOT...]
"""

from __future__ import annotations

import sys
import time

from tarvik.config import GameConfig, TimeControl
from tarvik.maps import resolve
from tarvik.runner import play_match
from tarvik.runner.seats import make_seat


def main() -> None:
    map_name = sys.argv[1] if len(sys.argv) > 1 else "2p-cave-64"
    bots = (sys.argv[2] if len(sys.argv) > 2 else "builtin:greedy,builtin:greedy").split(",")
    config = GameConfig(max_turns=1000, seed=3)
    clock = TimeControl(turn_ms=5000, bank_ms=60000, first_turn_ms=5000)
    for keep in (False, True, False, True):
        seats = [make_seat(bot, p, config.seed, clock, sandbox=False) for p, bot in enumerate(bots)]
        started = time.process_time()
        result = play_match(resolve(map_name), seats, config, transcripts=keep)
        played = time.process_time() - started
        line = f"transcripts {'on ' if keep else 'off'}: {result.turns} turns, match {played:.2f} s CPU"
        if keep:
            started = time.process_time()
            sizes = [len(seat.transcript.data()) for seat in seats]
            line += (f", xz {time.process_time() - started:.2f} s CPU, "
                     f"sizes {', '.join(f'{size / 1e6:.2f} MB' for size in sizes)}")
        print(line, flush=True)


if __name__ == "__main__":
    main()

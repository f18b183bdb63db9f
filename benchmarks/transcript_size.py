"""Transcripts: their size for a 1,000-turn match of starter bots, and what
keeping them costs the match (CPU time of this process, measured in the same
run, the modes taking turns):

- off: no transcript;
- live: every line kept as the match runs (`tarvik play --transcript`);
- rebuilt: what a tournament keeps while the match runs (no turn line), and
  apart, what making the files of a kept match costs (the turn lines rebuilt
  from the record, then xz).

Prints figures; asserts nothing.

    PYTHONPATH=build/dev python benchmarks/transcript_size.py [MAP] [BOT,BOT...] [ROUNDS]
"""

from __future__ import annotations

import sys
import time

from tarvik import record as match_record
from tarvik.config import GameConfig, TimeControl
from tarvik.maps import resolve
from tarvik.runner import play_match
from tarvik.runner.seats import make_seat

MODES = ("off", "live", "rebuilt")


def main() -> None:
    map_name = sys.argv[1] if len(sys.argv) > 1 else "2p-cave-64"
    bots = (sys.argv[2] if len(sys.argv) > 2 else "builtin:greedy,builtin:greedy").split(",")
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 2
    config = GameConfig(max_turns=1000, seed=3)
    clock = TimeControl(turn_ms=5000, bank_ms=60000, first_turn_ms=5000)
    best: dict[str, float] = {}
    for _ in range(rounds):
        for mode in MODES:
            seats = [make_seat(bot, p, config.seed, clock, sandbox=False) for p, bot in enumerate(bots)]
            started = time.process_time()
            result = play_match(resolve(map_name), seats, config, transcripts=mode != "off",
                                transcript_views=mode != "rebuilt")
            played = time.process_time() - started
            best[mode] = min(best.get(mode, played), played)
            line = f"{mode:>7}: {result.turns} turns, match {played:.2f} s CPU"
            if mode != "off":
                started = time.process_time()
                record = match_record.parse(result.record) if mode == "rebuilt" else None
                sizes = [len(seat.transcript.data(record)) for seat in seats]
                line += (f", files {time.process_time() - started:.2f} s CPU, "
                         f"sizes {', '.join(f'{size / 1e6:.2f} MB' for size in sizes)}")
            print(line, flush=True)
    print("best of each, against off: " + ", ".join(f"{mode} {best[mode] / best['off']:.2f}x" for mode in MODES))


if __name__ == "__main__":
    main()

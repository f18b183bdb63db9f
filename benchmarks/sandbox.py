"""What the bot sandbox costs, with it and without it in one run.

  start    a bot program's start-up: from spawning it to its first answer
           line, for a program that answers at once (`python3 -S -c`); the
           sandbox's share is the difference (target: under 50 ms a bot)
  match    the wall time of whole matches between the starter bots run as
           programs (`python -m tarvik.bots.NAME`), sandbox on and off,
           alternated; the difference is the sandbox's share of a match,
           start-up included (target: under 5 %)

Medians of alternated repetitions (the machine is shared: compare within
one run). Figures only; this never fails a build.

Usage: python benchmarks/sandbox.py [--starts N] [--matches N] [--turns N]
"""

from __future__ import annotations

import argparse
import statistics
import subprocess
import sys
import time

from tarvik.config import GameConfig, TimeControl
from tarvik.maps import resolve
from tarvik.runner import make_seat, play_match
from tarvik.runner.bot_limits import Limits
from tarvik.runner.child import EXEC_WITH_LIMITS
from tarvik.sandbox import confine_bot, unsupported_reason

ANSWERS_AT_ONCE = "import sys; sys.stdout.write('{\"orders\": []}\\n'); sys.stdout.flush(); sys.stdin.read()"
STARTERS = ("greedy", "hunter")


def start_ms(sandbox: bool) -> float:
    """Spawn to first answer line of one bot program, in ms, spawned as the
    runner spawns it (the limits wrapper, or the sandbox)."""
    program = ["/usr/bin/python3", "-S", "-c", ANSWERS_AT_ONCE]
    limits = Limits()
    if sandbox:
        argv = confine_bot(program, limits, 60).argv
    else:
        argv = [sys.executable, "-I", "-S", EXEC_WITH_LIMITS, str(limits.memory_mb << 20), "60",
                str(limits.extra_processes), "--", *program]
    started = time.perf_counter()
    bot = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, start_new_session=True)
    assert bot.stdout is not None and bot.stdin is not None
    line = bot.stdout.readline()
    elapsed = (time.perf_counter() - started) * 1000.0
    bot.stdin.close()
    bot.wait()
    bot.stdout.close()
    assert line.startswith(b"{"), line
    return elapsed


def match_s(sandbox: bool, map_text: str, turns: int) -> float:
    config = GameConfig(max_turns=turns, seed=3)
    clock = TimeControl()
    seats = [make_seat(f"{sys.executable} -m tarvik.bots.{name}", player, config.seed, clock, sandbox=sandbox)
             for player, name in enumerate(STARTERS)]
    started = time.perf_counter()
    result = play_match(map_text, seats, config)
    elapsed = time.perf_counter() - started
    assert all(player.status == "ok" for player in result.players), [p.error for p in result.players]
    return elapsed


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--starts", type=int, default=20)
    parser.add_argument("--matches", type=int, default=3)
    parser.add_argument("--turns", type=int, default=300)
    args = parser.parse_args()
    reason = unsupported_reason()
    if reason is not None:
        print(f"no sandbox on this machine: {reason}")
        return
    starts: dict[bool, list[float]] = {True: [], False: []}
    for _ in range(args.starts):
        for sandbox in (False, True):
            starts[sandbox].append(start_ms(sandbox))
    off, on = statistics.median(starts[False]), statistics.median(starts[True])
    print(f"start     off {off:7.1f} ms   on {on:7.1f} ms   sandbox {on - off:+6.1f} ms a bot   (target < 50 ms)")
    map_text = resolve("2p-cave-64")
    matches: dict[bool, list[float]] = {True: [], False: []}
    for _ in range(args.matches):
        for sandbox in (False, True):
            matches[sandbox].append(match_s(sandbox, map_text, args.turns))
    off, on = statistics.median(matches[False]), statistics.median(matches[True])
    print(f"match     off {off:7.2f} s    on {on:7.2f} s    sandbox {100 * (on - off) / off:+6.1f} % of the wall time "
          f"({args.turns} turns, {' vs '.join(STARTERS)} as programs; target < 5 %)")


if __name__ == "__main__":
    main()

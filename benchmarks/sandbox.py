"""What the bot sandbox costs, with it and without it in one run.

  start    a bot program's start-up: from spawning it to its first answer
           line, for a program that answers at once (`python3 -S -c`),
           spawned bare, through the limits wrapper (`--sandbox off`), in
           the sandbox of a user's command (`--sandbox on`) and in a
           package's (its declared variables set by `env` once the limits
           hold, one program more), with the sandbox's parts left
           out one at a time to show where its time goes; the sandbox's
           cost is its time less the bare program's (target: under 50 ms a
           bot)
  match    the wall time of whole matches between the starter bots run as
           programs (`python -m tarvik.bots.NAME`, the user's own command),
           and between two copies of the Python starter kit as packages
           (a package's sandbox), sandbox on and off, alternated; the
           difference is the sandbox's share of a match, start-up included
           (target: under 5 %)

Medians of alternated repetitions (the machine is shared: compare within
one run). Figures only; this never fails a build.

Usage: python benchmarks/sandbox.py [--starts N] [--matches N] [--turns N]
"""

from __future__ import annotations

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import tarvik
from tarvik.config import GameConfig, TimeControl
from tarvik.maps import resolve
from tarvik.runner import make_seat, play_match
from tarvik.runner.bot_limits import Limits
from tarvik.runner.child import EXEC_WITH_LIMITS
from tarvik.sandbox import cgroup, confine_bot, launch, seccomp, unsupported_reason
from tarvik.sandbox.jail import BWRAP

ANSWERS_AT_ONCE = "import sys; sys.stdout.write('{\"orders\": []}\\n'); sys.stdout.flush(); sys.stdin.read()"
PROGRAM = ["/usr/bin/python3", "-S", "-c", ANSWERS_AT_ONCE]
STARTERS = ("greedy", "hunter")
KIT = os.path.join(os.path.dirname(os.path.abspath(tarvik.__file__)), "kits", "python")


def _first_line_ms(spawn) -> float:
    started = time.perf_counter()
    bot, done = spawn()
    assert bot.stdout is not None and bot.stdin is not None
    line = bot.stdout.readline()
    elapsed = (time.perf_counter() - started) * 1000.0
    bot.stdin.close()
    bot.wait()
    bot.stdout.close()
    done()
    assert line.startswith(b"{"), line
    return elapsed


def _popen(argv: list[str]):
    def spawn():
        return subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, start_new_session=True), \
            lambda: None
    return spawn


def _sandboxed(confined, task_group: bool = True, with_filter: bool = True):
    def spawn():
        # Without the filter: as on a machine that has no table for it.
        program, seccomp.program = seccomp.program, (seccomp.program if with_filter else lambda *_: None)
        try:
            launched = launch(confined, task_group=task_group, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              start_new_session=True)
        finally:
            seccomp.program = program
        return launched.process, launched.release
    return spawn


def start_cases(package: str) -> dict[str, object]:
    """How each way of starting the program spawns it, by name."""
    limits = Limits()
    confined = confine_bot(PROGRAM, limits, 60)
    packaged = confine_bot(PROGRAM, limits, 60, bot_dir=package, language="python", env={"DEPTH": "3"})
    cases = {
        "bare program": _popen(PROGRAM),
        "limits wrapper (off)": _popen([sys.executable, "-I", "-S", EXEC_WITH_LIMITS, str(limits.memory_mb << 20),
                                        "60", str(limits.extra_processes), "--", *PROGRAM]),
        "sandbox (on)": _sandboxed(confined),
        "package's sandbox (on)": _sandboxed(packaged),
        "  without the task group": _sandboxed(confined, task_group=False),
        "  without the call filter": _sandboxed(confined, with_filter=False),
        "  without both": _sandboxed(confined, task_group=False, with_filter=False),
        "  bwrap alone (namespaces)": _popen([BWRAP, "--unshare-all", "--die-with-parent", "--ro-bind", "/", "/",
                                              "--", *PROGRAM]),
    }
    if not cgroup.available():
        del cases["  without the task group"], cases["  without both"]
    return cases


def match_s(sandbox: bool, map_text: str, turns: int, bots: list[str]) -> float:
    config = GameConfig(max_turns=turns, seed=3)
    clock = TimeControl()
    seats = [make_seat(bot, player, config.seed, clock, sandbox=sandbox) for player, bot in enumerate(bots)]
    started = time.perf_counter()
    result = play_match(map_text, seats, config)
    elapsed = time.perf_counter() - started
    assert all(player.status == "ok" for player in result.players), [p.error for p in result.players]
    return elapsed


def _starts(cases: dict[str, object], repetitions: int) -> dict[str, list[float]]:
    starts: dict[str, list[float]] = {name: [] for name in cases}
    for _ in range(repetitions):
        for name, spawn in cases.items():
            starts[name].append(_first_line_ms(spawn))
    return starts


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
    package = tempfile.mkdtemp(prefix="tarvik-bench-package-")
    try:
        cases = start_cases(package)
        starts = _starts(cases, args.starts)
    finally:
        os.rmdir(package)
    bare, bare_least = statistics.median(starts["bare program"]), min(starts["bare program"])
    for name, times in starts.items():
        median, least = statistics.median(times), min(times)
        print(f"start     {name:28s} median {median:6.1f} ms {median - bare:+6.1f}   "
              f"least {least:6.1f} ms {least - bare_least:+6.1f}   (over the bare program)")
    print("          (target: the sandbox under 50 ms over the bare program; the least times show the cost "
          "on an idle machine)")
    map_text = resolve("2p-cave-64")
    kits = tempfile.mkdtemp(prefix="tarvik-bench-kits-")
    try:
        packages = [shutil.copytree(KIT, os.path.join(kits, f"kit{seat}")) for seat in range(2)]
        kinds = {f"{' vs '.join(STARTERS)} as programs": [f"{sys.executable} -m tarvik.bots.{name}"
                                                          for name in STARTERS],
                 "the Python kit as packages": packages}
        for what, bots in kinds.items():
            matches: dict[bool, list[float]] = {True: [], False: []}
            for _ in range(args.matches):
                for sandbox in (False, True):
                    matches[sandbox].append(match_s(sandbox, map_text, args.turns, bots))
            off, on = statistics.median(matches[False]), statistics.median(matches[True])
            print(f"match     off {off:7.2f} s    on {on:7.2f} s    sandbox {100 * (on - off) / off:+6.1f} % of the "
                  f"wall time ({args.turns} turns, {what}; target < 5 %)")
    finally:
        shutil.rmtree(kits)


if __name__ == "__main__":
    main()

"""What the limits on the whole sandbox hold, in figures.

  flood     the peak memory (VmHWM) of a tournament match worker, a process
            that plays one match as a tournament's worker does (`run_job`,
            transcripts kept), when one bot writes FLOOD MB of blank lines
            before each of its answers, beside the same match without the
            flood (target: under 300 MB for 500 turns of 2 MB)
  fairness  the charged time of a bot that burns a fixed CPU time each turn,
            beside a bot that answers at once and starts nothing, and beside
            one that starts six spinning processes after each answer (each
            in a session of its own, as the kernel's automatic scheduling
            groups are per session), the matches alternated; sandboxed (each seat in its cpu group: one
            core, one share of the machine) and, for comparison, without the
            sandbox (target: sandboxed, within 10 % of the quiet time)

Medians of alternated repetitions (the machine is shared: compare within one
run). Figures only; this never fails a build.

Usage: python benchmarks/sandbox_limits.py [--turns N] [--flood MB] [--matches N] [--fair-turns N] [--burn-ms MS]
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

from tarvik.config import GameConfig, TimeControl
from tarvik.maps import resolve
from tarvik.runner import make_seat, play_match
from tarvik.sandbox import cgroup, unsupported_reason
from tarvik.tournament.job import MatchJob, run_job

FLOODER = '''
import json, sys
unit = b" \\t\\r\\n\\n \\t\\n"
flood = unit * (int(float(sys.argv[1]) * (1 << 20)) // len(unit))
for line in sys.stdin:
    message = json.loads(line)
    if message["type"] == "end":
        break
    if message["type"] == "turn":
        sys.stdout.buffer.write(flood + b'{"orders": []}\\n')
        sys.stdout.flush()
'''
BURNER = '''
import json, sys, time
burn = float(sys.argv[1]) / 1000.0
for line in sys.stdin:
    message = json.loads(line)
    if message["type"] == "end":
        break
    if message["type"] == "turn":
        if message["turn"]:
            started = time.process_time()
            while time.process_time() - started < burn:
                pass
        sys.stdout.write('{"orders": []}\\n')
        sys.stdout.flush()
'''
SPINNER = '''
import json, os, signal, sys


def stop(spinning):
    for pid in spinning:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)


spinning = []
for line in sys.stdin:
    message = json.loads(line)
    if message["type"] == "end":
        break
    if message["type"] != "turn":
        continue
    sys.stdout.write('{"orders": []}\\n')
    sys.stdout.flush()
    stop(spinning)
    spinning = []
    for _ in range(int(sys.argv[1])):
        pid = os.fork()
        if pid == 0:
            os.setsid()  # a scheduling group of its own where the kernel makes one per session
            while True:
                pass
        spinning.append(pid)
stop(spinning)
'''
MAP = "2p-cave-32"
CLOCK = TimeControl(turn_ms=10_000, bank_ms=0, first_turn_ms=30_000)


def _script(directory: str, name: str, text: str) -> str:
    path = os.path.join(directory, name)
    with open(path, "w") as f:
        f.write(text)
    return path


def worker(flood_mb: float, turns: int, directory: str) -> None:
    """One match as a tournament worker plays it; prints its figures as JSON."""
    flooder = _script(directory, "flooder.py", FLOODER)
    bots = tuple(f"/usr/bin/python3 {flooder} {mb}" for mb in (flood_mb, 0))
    job = MatchJob(match=0, map_name=MAP, map_text=resolve(MAP), seed=1, bots=bots,
                   config=GameConfig(max_turns=turns, seed=1), time_control=CLOCK, wall_clock_s=3600)
    started = time.perf_counter()
    outcome = run_job(job)
    elapsed = time.perf_counter() - started
    with open("/proc/self/status") as status:
        peak_kb = next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
    players = outcome.result["players"] if outcome.result else []
    print(json.dumps({"peak_mb": peak_kb / 1024, "seconds": elapsed, "turns": outcome.result and
                      outcome.result["turns"], "statuses": [player["status"] for player in players],
                      "error": outcome.error}))


def flood_figures(flood_mb: float, turns: int, directory: str) -> dict:
    ran = subprocess.run([sys.executable, __file__, "--worker", str(flood_mb), str(turns), directory],
                         capture_output=True, text=True, timeout=7200)
    if ran.returncode != 0:
        raise SystemExit(f"the worker failed: {ran.stderr[-2000:]}")
    return json.loads(ran.stdout.splitlines()[-1])


def charged_ms(other: str, sandbox: bool, burner: str, burn_ms: float, turns: int) -> float:
    config = GameConfig(max_turns=turns, seed=5)
    seats = [make_seat(f"/usr/bin/python3 {burner} {burn_ms}", 0, config.seed, CLOCK, sandbox=sandbox),
             make_seat(other, 1, config.seed, CLOCK, sandbox=sandbox)]
    result = play_match(resolve(MAP), seats, config)
    assert [player.status for player in result.players] == ["ok", "ok"], [p.error for p in result.players]
    return seats[0].time_ms


def fairness(directory: str, matches: int, turns: int, burn_ms: float) -> None:
    burner = _script(directory, "burner.py", BURNER)
    spinner = _script(directory, "spinner.py", SPINNER)
    for sandbox in (True, False):
        quiet, spun = [], []
        for _ in range(matches):
            quiet.append(charged_ms(f"/usr/bin/python3 {spinner} 0", sandbox, burner, burn_ms, turns))
            spun.append(charged_ms(f"/usr/bin/python3 {spinner} 6", sandbox, burner, burn_ms, turns))
        calm, busy = statistics.median(quiet), statistics.median(spun)
        burnt = burn_ms * (turns - 1)
        print(f"fairness  sandbox {'on ' if sandbox else 'off'}  charged beside a quiet bot {calm:7.0f} ms, "
              f"beside six spinners {busy:7.0f} ms: {100 * (busy - calm) / calm:+6.1f} %   "
              f"({burnt:.0f} ms of CPU burnt; target on: within 10 %)")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--turns", type=int, default=500)
    parser.add_argument("--flood", type=float, default=2.0)
    parser.add_argument("--matches", type=int, default=5)
    parser.add_argument("--fair-turns", type=int, default=40)
    parser.add_argument("--burn-ms", type=float, default=50.0)
    parser.add_argument("--worker", nargs=3, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker:
        worker(float(args.worker[0]), int(args.worker[1]), args.worker[2])
        return
    reason = unsupported_reason()
    if reason is not None:
        print(f"no sandbox on this machine: {reason}")
        return
    with tempfile.TemporaryDirectory(prefix="tarvik-bench-") as directory:
        os.chmod(directory, 0o755)
        for flood in (0.0, args.flood):
            figures = flood_figures(flood, args.turns, directory)
            print(f"flood     {flood:4.1f} MB of blank lines an answer: worker peak {figures['peak_mb']:6.1f} MB, "
                  f"{figures['seconds']:6.1f} s for {figures['turns']} turns {figures['statuses']} "
                  f"(target: under 300 MB)")
        if not cgroup.available("cpu"):
            print("fairness  (no cpu control groups here: run as root on a machine with the cgroup v1 cpu "
                  "hierarchy; the sandboxed figures below are without them)")
        fairness(directory, args.matches, args.fair_turns, args.burn_ms)


if __name__ == "__main__":
    main()

"""The starter kits on a match night: how fast each kit's sample bot answers,
and how games between the five kits end on the arena's defaults.

    .venv/bin/python benchmarks/kits.py [--speed-turns 300] [--seeds 1] [--jobs 1]
                                        [--only speed|games] [--maps A,B] [--max-turns N]

Every kit is written by `tarvik kit new`, built in the sandbox and run as the
arena runs it: a real process, sandboxed where the machine allows.

1. Speed: each kit in seat 0 against the starter bot greedy in every other
   seat (run as programs, like the kit, so that no seat's thinking holds up
   the runner) of each of the largest pool maps and of the largest default
   maps, the clock not enforced (a slow bot is measured, not cut off): its
   slowest and mean turn, the first turn (which includes starting up) apart.
2. Match night: every pair of kits, both ways round, on each default map of
   the arena that a club of five plays (the matchmaker's rule: at most half
   the bots, at least two, per match), with the arena's default turn limit
   and clock: the share of games that end before the turn limit (target: at
   least 70 %), the share of ties, the seats that failed, and each kit's
   slowest turn on the largest of those maps against the target (at most
   20 % of the turn time). `--maps` and `--max-turns` try other defaults.
"""

from __future__ import annotations

import argparse
import itertools
import os
import shlex
import statistics
import sys
import tempfile
from concurrent.futures import ProcessPoolExecutor
from dataclasses import dataclass, field

from tarvik import kits
from tarvik.arena.play import PlayOptions
from tarvik.config import GameConfig, TimeControl
from tarvik.maps.pool import pool_entries, resolve
from tarvik.packages import build_package
from tarvik.runner import make_seat, play_match
from tarvik.sandbox import tree_usage, unsupported_reason

# The starter bot as a program of our own (not sandboxed: it is this package's code).
OPPONENT = f"{shlex.quote(sys.executable)} -m tarvik.bots.greedy"
UNLIMITED = TimeControl(turn_ms=10**9, bank_ms=10**9, first_turn_ms=10**9)
CLUB = 5
SLOWEST_SHARE = 0.20  # of the turn time
DECISIVE_TARGET = 0.70


@dataclass
class Turns:
    """One seat's answer times, turn by turn (the first turn apart): the time
    its clock was charged, and the CPU time its processes used (to the
    system's tick, 10 ms). On a shared machine a turn can wait for a core
    far longer than it computes; the CPU time is what the bot costs."""

    first_ms: float = 0.0
    times_ms: list[float] = field(default_factory=list)
    cpu_ms: list[float] = field(default_factory=list)
    _cpu_s: float = 0.0

    def watch(self, seat, answered: int) -> int:
        if seat.turns_answered > answered:
            cpu_s = tree_usage(seat.pid).cpu_seconds if getattr(seat, "pid", None) else 0.0
            if answered == 0:
                self.first_ms = seat.last_ms
            else:
                self.times_ms.append(seat.last_ms)
                self.cpu_ms.append(max(0.0, cpu_s - self._cpu_s) * 1000.0)
            self._cpu_s = cpu_s
        return seat.turns_answered


def play(bots: list[str], map_name: str, config: GameConfig, clock: TimeControl, sandbox: bool,
         log_dir: str) -> tuple[str, int | None, int, list[str], list[Turns]]:
    """(finished reason, winner, turns, statuses, answer times per seat) of one match."""
    match_dir = tempfile.mkdtemp(prefix=f"{map_name}-{config.seed}-", dir=log_dir)  # matches run side by side
    seats = [make_seat(bot, seat, config.seed, clock, sandbox=sandbox and bot != OPPONENT,
                       log_path=os.path.join(match_dir, f"seat{seat}.log"))
             for seat, bot in enumerate(bots)]
    turns = [Turns() for _ in seats]
    answered = [0] * len(seats)

    def observe(game, state, seats_now) -> None:
        for index, seat in enumerate(seats_now):
            answered[index] = turns[index].watch(seat, answered[index])

    result = play_match(resolve(map_name), seats, config, observer=observe)
    return (result.finished_reason, result.winner, result.turns, [player.status for player in result.players],
            turns)


def build_kits(root: str, languages: list[str]) -> dict[str, str]:
    built = {}
    for language in languages:
        source = os.path.join(root, f"{language}-bot")
        kits.new_bot(language, source)
        result = build_package(source, source + ".built")
        if not result.ok:
            print(f"  {language}: the build failed: {result.error}", file=sys.stderr)
            continue
        built[language] = result.output
    return built


def speed(built: dict[str, str], turns: int, sandbox: bool, log_dir: str, jobs: int,
          default_maps: tuple[str, ...] | None, turn_ms: int) -> None:
    entries = pool_entries()
    largest = max(entry.rows * entry.cols for entry in entries)
    defaults = [entry for entry in entries if default_maps is None or entry.name in default_maps]
    largest_default = max(entry.rows * entry.cols for entry in defaults)
    maps = [entry for entry in entries if entry.rows * entry.cols == largest]
    judged = [entry for entry in defaults if entry.rows * entry.cols == largest_default]
    maps += [entry for entry in judged if entry not in maps]
    limit = SLOWEST_SHARE * turn_ms
    print(f"\nspeed: each kit against greedy, up to {turns} turns, clock not enforced; ms per answer as "
          f"charged (wall) and as computed (CPU); * = the largest default map, target: slowest <= {limit:.0f} ms")
    print(f"  {'kit':12s} {'map':15s} {'first':>7s} {'mean':>7s} {'slowest':>8s} {'cpu mean':>9s} "
          f"{'cpu max':>8s}  turns")
    tasks = [(language, entry) for language in built for entry in maps]
    with ProcessPoolExecutor(jobs) as pool:
        futures = [pool.submit(play, [built[language]] + [OPPONENT] * (entry.players - 1), entry.name,
                               GameConfig(max_turns=turns, seed=1), UNLIMITED, sandbox, log_dir)
                   for language, entry in tasks]
        for (language, entry), future in zip(tasks, futures):
            _, _, played, statuses, times = future.result()
            own = times[0]
            mean = statistics.fmean(own.times_ms) if own.times_ms else 0.0
            cpu_mean = statistics.fmean(own.cpu_ms) if own.cpu_ms else 0.0
            slowest, cpu_max = max(own.times_ms, default=0.0), max(own.cpu_ms, default=0.0)
            note = "" if statuses[0] == "ok" else f"  ({statuses[0]})"
            if entry in judged:
                note += f"  cpu {'ok' if cpu_max <= limit else 'OVER'}, wall {'ok' if slowest <= limit else 'OVER'}"
            star = "*" if entry in judged else " "
            print(f"  {language:12s} {entry.name + star:15s} {own.first_ms:7.1f} {mean:7.1f} {slowest:8.1f} "
                  f"{cpu_mean:9.1f} {cpu_max:8.1f}  {played}{note}")


def club_maps(names: tuple[str, ...] | None) -> list[str]:
    """The default maps that a club of five plays: the matchmaker's player counts."""
    most = max(2, CLUB // 2)
    entries = {entry.name: entry for entry in pool_entries()}
    chosen = names if names is not None else tuple(entries)
    return [name for name in chosen if entries[name].players <= most]


def games(built: dict[str, str], maps: list[str], max_turns: int, clock: TimeControl, seeds: int, sandbox: bool,
          log_dir: str, jobs: int) -> None:
    entries = {entry.name: entry for entry in pool_entries()}
    pairs = list(itertools.permutations(built, 2))  # both ways round
    print(f"\nmatch night: {len(built)} kits, every pair both ways round, {seeds} seed(s), on {', '.join(maps)}; "
          f"turn limit {max_turns}, {clock.turn_ms} ms a turn")
    tasks = [(name, pair, seed) for name in maps for pair in pairs for seed in range(1, seeds + 1)]
    slowest: dict[tuple[str, str], tuple[float, float]] = {}
    decisive = ties = total = 0
    failures: list[str] = []
    per_map: dict[str, list[int]] = {name: [0, 0, 0] for name in maps}  # decisive, ties, games
    ended_at: dict[str, list[int]] = {name: [] for name in maps}  # turns of the games decided early
    with ProcessPoolExecutor(jobs) as pool:
        futures = [pool.submit(play, [built[language] for language in pair], name,
                               GameConfig(max_turns=max_turns, seed=seed), clock, sandbox, log_dir)
                   for name, pair, seed in tasks]
        for (name, pair, seed), future in zip(tasks, futures):
            reason, winner, played, statuses, times = future.result()
            total += 1
            per_map[name][2] += 1
            if reason != "TurnLimitReached":
                decisive += 1
                per_map[name][0] += 1
                ended_at[name].append(played)
            if winner is None:
                ties += 1
                per_map[name][1] += 1
            for language, status, own in zip(pair, statuses, times):
                if status != "ok":
                    failures.append(f"{language} {status} on {name} (seed {seed}, vs {'/'.join(pair)})")
                key = (language, name)
                wall, cpu = slowest.get(key, (0.0, 0.0))
                slowest[key] = (max(wall, max(own.times_ms, default=0.0)), max(cpu, max(own.cpu_ms, default=0.0)))
    for name, (ended, tied, count) in per_map.items():
        turns = sorted(ended_at[name])
        when = f" (at turns {turns[0]} to {turns[-1]}, median {statistics.median(turns):.0f})" if turns else ""
        print(f"  {name:14s} {ended}/{count} ended before the limit{when}, {tied}/{count} ties")
    print(f"  all maps: {decisive / total:.0%} ended before the turn limit (target >= {DECISIVE_TARGET:.0%}), "
          f"{ties / total:.0%} ties, {len(failures)} seat(s) failed")
    for failure in failures:
        print(f"    {failure}")
    largest = max(maps, key=lambda name: entries[name].rows * entries[name].cols)
    limit = SLOWEST_SHARE * clock.turn_ms
    print(f"  slowest turn on {largest} in these games (target <= {limit:.0f} ms, {SLOWEST_SHARE:.0%} of the turn "
          f"time), as charged / as computed:")
    for language in built:
        wall, cpu = slowest.get((language, largest), (0.0, 0.0))
        print(f"    {language:12s} {wall:8.1f} ms / {cpu:6.1f} ms CPU  {'ok' if cpu <= limit else 'OVER'}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--speed-turns", type=int, default=300)
    parser.add_argument("--seeds", type=int, default=1, help="games per pair and seating on each map")
    parser.add_argument("--jobs", type=int, default=1, help="matches at once (the machine's cores are shared)")
    parser.add_argument("--only", choices=("speed", "games"))
    parser.add_argument("--maps", help="comma-separated maps instead of the arena's defaults")
    parser.add_argument("--max-turns", type=int, help="turn limit instead of the arena's default")
    parser.add_argument("--kits", help="comma-separated languages (default: every kit)")
    args = parser.parse_args()
    reason = unsupported_reason()
    sandbox = reason is None
    print("bots run in the sandbox" if sandbox else f"bots run outside the sandbox: {reason}")
    defaults = PlayOptions()
    config = defaults.setup().config
    languages = args.kits.split(",") if args.kits else kits.available()
    with tempfile.TemporaryDirectory(prefix="tarvik-kits-") as root:
        built = build_kits(root, languages)
        log_dir = os.path.join(root, "logs")
        os.mkdir(log_dir)
        if args.only != "games":
            speed(built, args.speed_turns, sandbox, log_dir, args.jobs,
                  tuple(args.maps.split(",")) if args.maps else defaults.maps, defaults.turn_ms)
        if args.only != "speed":
            names = tuple(args.maps.split(",")) if args.maps else defaults.maps
            games(built, club_maps(names), args.max_turns or config.max_turns,
                  TimeControl(turn_ms=defaults.turn_ms), args.seeds, sandbox, log_dir, args.jobs)


if __name__ == "__main__":
    main()

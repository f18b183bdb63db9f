"""Turn throughput and memory of the engine.

For each map it prints:
  engine   turns/s of `update` alone (orders are made outside the timed part)
  full     turns/s of `update` plus reading every ant's field_of_vision
  floor    the time to create (in C, with zip) and keep in lists as many
           5-tuples as the full loop creates ant and entity objects, per turn
  ratio    full time / (engine time + floor)
  peak     peak RSS of the process beyond a bare interpreter with the module imported

Each map runs in its own subprocess so that peaks do not mix. Figures only;
this never fails a build. Usage: python benchmarks/turns.py [--turns N]
"""

from __future__ import annotations

import argparse
from itertools import repeat
import json
import os
import random
import resource
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from workload import generate_map, random_orders  # noqa: E402

MAPS = {
    # name: (rows, cols, players, starting ants per player, hills per player, food_rate)
    "2p-48x48": (48, 48, 2, 20, 2, 5),
    "4p-100x100": (100, 100, 4, 60, 2, 5),
    # Many hills and much food keep the colonies above 1,000 ants in all.
    "8p-200x200": (200, 200, 8, 150, 20, 30),
    "2p-1000x1000": (1000, 1000, 2, 110, 2, 5),
}
PARAMS = dict(fov_radius2=77, attack_radius2=5, food_radius2=1, max_colony_size=10**9)


def peak_kib() -> int:
    """This process's peak resident set (VmHWM): unlike ru_maxrss it does not
    carry over the parent's memory through fork and exec."""
    with open("/proc/self/status", encoding="ascii") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def run_map(name: str, turns: int, map_file: str, food_rate: int) -> dict:
    import tarvik_ai
    directions = [tarvik_ai.Direction.North, tarvik_ai.Direction.East,
                  tarvik_ai.Direction.South, tarvik_ai.Direction.West]
    with open(map_file, encoding="utf-8") as f:
        text = f.read()

    def play(read_state: bool):
        game = tarvik_ai.Game(text, max_turns=turns + 1, seed=11, food_rate=food_rate, **PARAMS)
        rng = random.Random(5)
        state = game.start()
        timed = 0.0
        live = objects = 0
        for _ in range(turns):
            actions = random_orders(state, rng, directions, tarvik_ai.Action)
            t0 = time.perf_counter()
            state = game.update(actions)
            if read_state:
                # Kept for the turn, as a bot would keep what it reads.
                seen = [ant.field_of_vision for player_ants in state.ants for ant in player_ants]
                objects += len(seen) + sum(map(len, seen))
            timed += time.perf_counter() - t0
            live += sum(len(a) for a in state.ants)
            if state.finished:
                raise SystemExit(f"{name}: the game finished early ({state.finished_reason})")
        return timed, live / turns, objects

    engine_time, live, _ = play(read_state=False)
    full_time, _, objects = play(read_state=True)

    # The floor: the same number of 5-tuples, built in C (zip) and kept in lists.
    per_turn = objects // turns
    t0 = time.perf_counter()
    for _ in range(turns):
        kept = list(zip(repeat(None, per_turn), repeat(1), repeat(2), repeat(3), repeat(4)))  # noqa: F841
    floor_time = time.perf_counter() - t0
    peak = peak_kib()
    return dict(name=name, turns=turns, live=live, objects=objects / turns,
                engine_tps=turns / engine_time, full_tps=turns / full_time,
                floor_us=floor_time / turns * 1e6,
                engine_us_per_ant=engine_time / turns / max(live, 1) * 1e6,
                ratio=full_time / (engine_time + floor_time),
                peak_kib=peak)


def baseline_kib() -> int:
    out = subprocess.run([sys.executable, "-c", "import tarvik_ai, turns; print(turns.peak_kib())"],
                         check=True, capture_output=True, text=True,
                         cwd=os.path.dirname(os.path.abspath(__file__)))
    return int(out.stdout)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--turns", type=int, default=300)
    parser.add_argument("--map", help=argparse.SUPPRESS)
    parser.add_argument("--map-file", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.map:
        print(json.dumps(run_map(args.map, args.turns, args.map_file, MAPS[args.map][5])))
        return
    base = baseline_kib()
    print(f"{'map':14} {'live ants':>9} {'engine t/s':>10} {'us/ant':>7} {'full t/s':>9} "
          f"{'floor us':>9} {'ratio':>6} {'peak MiB':>9}")
    for name, (rows, cols, players, ants, hills, _) in MAPS.items():
        # The map is generated here, so that the generator's own memory does
        # not count in the measured process's peak.
        with tempfile.NamedTemporaryFile("w", suffix=".map", delete=False) as f:
            f.write(generate_map(rows, cols, players, ants, hills_per_player=hills, food=0.0, seed=7))
        try:
            out = subprocess.run([sys.executable, __file__, "--map", name, "--turns", str(args.turns),
                                  "--map-file", f.name], check=True, capture_output=True, text=True)
        finally:
            os.unlink(f.name)
        r = json.loads(out.stdout)
        peak = (r["peak_kib"] - base) / 1024
        print(f"{name:14} {r['live']:9.0f} {r['engine_tps']:10.0f} {r['engine_us_per_ant']:7.2f} "
              f"{r['full_tps']:9.0f} {r['floor_us']:9.0f} {r['ratio']:6.2f} {peak:9.1f}")


if __name__ == "__main__":
    main()

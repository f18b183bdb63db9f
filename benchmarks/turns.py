"""Turn throughput and memory of the engine.

For each map it prints:
  engine   turns/s of `update` alone (orders are made outside the timed part)
  full     turns/s of `update` plus reading every ant's field_of_vision
  floor    the time to create as many 5-tuples as the full loop creates
           ant and entity objects, per turn
  ratio    full time / (engine time + floor)
  peak     peak RSS of the process beyond a bare interpreter with the module imported

Each map runs in its own subprocess so that peaks do not mix. Figures only;
this never fails a build. Usage: python benchmarks/turns.py [--turns N]
"""

from __future__ import annotations

import argparse
import json
import os
import random
import resource
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from maps import generate_map  # noqa: E402

MAPS = {
    # name: (rows, cols, players, starting ants per player)
    "2p-48x48": (48, 48, 2, 20),
    "4p-100x100": (100, 100, 4, 100),
    "8p-200x200": (200, 200, 8, 180),
    "2p-1000x1000": (1000, 1000, 2, 200),
}
PARAMS = dict(fov_radius2=77, attack_radius2=5, food_radius2=1, food_rate=5,
              max_colony_size=10**9)
DIRECTIONS = None


def orders(state, rng, tarvik_ai):
    actions = []
    for ants in state.ants:
        for ant in ants:
            actions.append(tarvik_ai.Action(ant.row, ant.col, rng.choice(DIRECTIONS)))
    return actions


def run_map(name: str, turns: int) -> dict:
    global DIRECTIONS
    import tarvik_ai
    DIRECTIONS = [tarvik_ai.Direction.North, tarvik_ai.Direction.East,
                  tarvik_ai.Direction.South, tarvik_ai.Direction.West]
    rows, cols, players, ants = MAPS[name]
    text = generate_map(rows, cols, players, ants, seed=7)
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss

    def play(read_state: bool):
        game = tarvik_ai.Game(text, max_turns=turns + 1, seed=11, **PARAMS)
        rng = random.Random(5)
        state = game.start()
        timed = 0.0
        live = objects = 0
        for _ in range(turns):
            actions = orders(state, rng, tarvik_ai)
            t0 = time.perf_counter()
            state = game.update(actions)
            if read_state:
                for player_ants in state.ants:
                    for ant in player_ants:
                        objects += 1 + len(ant.field_of_vision)
            timed += time.perf_counter() - t0
            live += sum(len(a) for a in state.ants)
        return timed, live / turns, objects

    engine_time, live, _ = play(read_state=False)
    full_time, _, objects = play(read_state=True)

    per_turn = objects // turns
    t0 = time.perf_counter()
    for _ in range(turns):
        kept = [(i, i, i, None, None) for i in range(per_turn)]  # noqa: F841
    floor_time = time.perf_counter() - t0
    peak_kib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    return dict(name=name, turns=turns, live=live, objects=objects / turns,
                engine_tps=turns / engine_time, full_tps=turns / full_time,
                floor_us=floor_time / turns * 1e6,
                engine_us_per_ant=engine_time / turns / max(live, 1) * 1e6,
                ratio=full_time / (engine_time + floor_time),
                peak_kib=peak_kib, before_kib=before)


def baseline_kib() -> int:
    out = subprocess.run([sys.executable, "-c",
                          "import resource, tarvik_ai; print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)"],
                         check=True, capture_output=True, text=True)
    return int(out.stdout)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--turns", type=int, default=300)
    parser.add_argument("--map", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.map:
        print(json.dumps(run_map(args.map, args.turns)))
        return
    base = baseline_kib()
    print(f"{'map':14} {'live ants':>9} {'engine t/s':>10} {'us/ant':>7} {'full t/s':>9} "
          f"{'floor us':>9} {'ratio':>6} {'peak MiB':>9}")
    for name in MAPS:
        out = subprocess.run([sys.executable, __file__, "--map", name, "--turns", str(args.turns)],
                             check=True, capture_output=True, text=True)
        r = json.loads(out.stdout)
        peak = (r["peak_kib"] - base) / 1024
        print(f"{name:14} {r['live']:9.0f} {r['engine_tps']:10.0f} {r['engine_us_per_ant']:7.2f} "
              f"{r['full_tps']:9.0f} {r['floor_us']:9.0f} {r['ratio']:6.2f} {peak:9.1f}")


if __name__ == "__main__":
    main()

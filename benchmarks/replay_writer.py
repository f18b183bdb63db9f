"""Speed of writing the replay file, against Python's own JSON pretty printer.

Plays one long game with a replay file (2 players on a generated 100x100 map,
random orders) and measures:
  engine   the replay writing inside the finishing update: its time minus the
           median time of the updates before it, as MB/s of the file written
  python   json.dumps(json.load(file), indent=2) of the same document, as MB/s
  ratio    engine MB/s / python MB/s

Both figures come from the same run. Figures only; this never fails a build.
Usage: python benchmarks/replay_writer.py [--turns N]
"""

from __future__ import annotations

import argparse
import json
import os
import random
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from workload import generate_map, random_orders  # noqa: E402

def run(turns: int) -> None:
    import tarvik_ai

    directions = [tarvik_ai.Direction.North, tarvik_ai.Direction.East,
                  tarvik_ai.Direction.South, tarvik_ai.Direction.West]
    text = generate_map(100, 100, 2, 30, hills_per_player=2, food=0.0, seed=7)
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "replay.json")
        game = tarvik_ai.Game(text, fov_radius2=77, attack_radius2=5, food_radius2=1, food_rate=5,
                              max_turns=turns, max_colony_size=10**9, seed=11, replay_filename=path)
        rng = random.Random(5)
        state = game.start()
        times = []
        while not state.finished:
            actions = random_orders(state, rng, directions, tarvik_ai.Action)
            t0 = time.perf_counter()
            state = game.update(actions)
            times.append(time.perf_counter() - t0)

        size = os.path.getsize(path)
        mb = size / 1e6
        typical = statistics.median(times[-101:-1]) if len(times) > 1 else 0.0
        write_time = times[-1] - typical

        t0 = time.perf_counter()
        with open(path, encoding="utf-8") as f:
            redumped = json.dumps(json.load(f), indent=2)
        python_time = time.perf_counter() - t0
        del redumped

    reason = str(state.finished_reason).rsplit(".", 1)[-1]
    print(f"game: {len(times)} updates ({reason}), replay file {mb:.1f} MB")
    print(f"finishing update {times[-1] * 1e3:.1f} ms, typical update {typical * 1e3:.2f} ms")
    python_mbs = mb / python_time
    print(f"python   json.dumps(json.load(f), indent=2): {python_time * 1e3:8.1f} ms  {python_mbs:8.1f} MB/s")
    if write_time <= 0:
        print("engine   writing too fast to separate from the update's own time")
        return
    engine_mbs = mb / write_time
    print(f"engine   replay writing:                     {write_time * 1e3:8.1f} ms  {engine_mbs:8.1f} MB/s")
    print(f"ratio    engine / python: {engine_mbs / python_mbs:.1f}")


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--turns", type=int, default=2500)
    args = parser.parse_args()
    try:
        run(args.turns)
    except Exception as error:  # figures only: report and carry on
        print(f"replay_writer benchmark could not run: {type(error).__name__}: {error}")


if __name__ == "__main__":
    main()

"""Steps per second of the reinforcement-learning environments, next to the
engine's own `update` loop on the very same games.

For each workload map it prints:
  update      turns/s of tarvik_ai.Game.update alone, replaying the turns the
              parallel environment played (same seed, same merged orders;
              the order lists are built outside the timed part)
  parallel    steps/s of the PettingZoo environment (observations, masks,
              action decoding, rewards and dicts included; actions are drawn
              outside the timed part)
  ratio       parallel step time / update time (target: at most 2)
  vec T=1/2   game steps/s of VectorEnv with 1 and 2 threads (num_envs games
              per call), and their ratio (target: at least 1.7)
  vec/upd     time of one game's step in VectorEnv (1 thread) / update time

Each figure is the best of --repeat runs (the machine is shared: the best run
is the one least disturbed by others).

Figures only; this never fails a build. Usage: python benchmarks/rl.py [--turns N]
"""

from __future__ import annotations

import argparse
import os
import sys
import time

# NumPy's BLAS threads would compete with the vector environment's own threads
# for the cores; nothing here uses BLAS.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from workload import generate_map  # noqa: E402

import tarvik_ai  # noqa: E402
from tarvik import rl  # noqa: E402
from tarvik.orders import DIRECTION_LETTERS, merge_orders, to_actions  # noqa: E402

WORKLOADS = {
    # name: (rows, cols, players, starting ants per player, hills per player, food_rate, vector envs)
    "2p-48x48": (48, 48, 2, 20, 2, 5, 16),
    "4p-100x100": (100, 100, 4, 60, 2, 5, 8),
}
PARAMS = dict(fov_radius2=77, attack_radius2=5, food_radius2=1, max_colony_size=10**9, max_turns=10**9)
SEED = 11


def draw_actions(rng: np.random.Generator, masks: np.ndarray) -> np.ndarray:
    """A random move per cell, stay where it is not allowed: cheap to draw, so
    that drawing does not flush the caches the timed step then runs in."""
    actions = rng.integers(0, 5, size=masks.shape[:-1], dtype=np.int8)
    for direction in range(1, 5):
        actions[(actions == direction) & (masks[..., direction] == 0)] = 0
    return actions


def engine_actions(state, actions: np.ndarray, cols: int):
    per_player = [[(a.row, a.col, DIRECTION_LETTERS[v - 1]) for a in ants
                   if (v := int(actions[p, a.row * cols + a.col]))] for p, ants in enumerate(state.ants)]
    return to_actions(merge_orders(per_player, state.turn + 1))


def parallel_run(text: str, food_rate: int, turns: int):
    env = rl.parallel_env(text, seed=SEED, food_rate=food_rate, **PARAMS)
    obs, _ = env.reset()
    rng = np.random.default_rng(1)
    played, elapsed, live = [], 0.0, 0
    for _ in range(turns):
        masks = np.stack([obs[a]["action_mask"] for a in env.possible_agents])
        actions = draw_actions(rng, masks)
        step = {a: actions[p] for p, a in enumerate(env.possible_agents) if a in env.agents}
        t0 = time.perf_counter()
        obs, _, _, _, infos = env.step(step)
        elapsed += time.perf_counter() - t0
        played.append(actions)
        live += sum(info["live_ants"] for info in infos.values())
        if not env.agents:
            raise SystemExit("the game ended early: lower --turns")
    return elapsed, played, live / turns


def update_run(text: str, food_rate: int, played: list[np.ndarray], cols: int) -> float:
    game = tarvik_ai.Game(text, **PARAMS, food_rate=food_rate, seed=SEED)
    state = game.start()
    elapsed = 0.0
    for actions in played:
        orders = engine_actions(state, actions, cols)
        t0 = time.perf_counter()
        state = game.update(orders)
        elapsed += time.perf_counter() - t0
    return elapsed


def vector_run(text: str, food_rate: int, num_envs: int, threads: int, turns: int) -> float:
    env = rl.VectorEnv(num_envs, text, seed=SEED, threads=threads, food_rate=food_rate, **PARAMS)
    obs, _ = env.reset()
    rng = np.random.default_rng(2)
    elapsed = 0.0
    for _ in range(turns):
        actions = draw_actions(rng, obs["action_mask"])
        t0 = time.perf_counter()
        obs, *_ = env.step(actions)
        elapsed += time.perf_counter() - t0
    return num_envs * turns / elapsed


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--turns", type=int, default=200)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    print(f"{'map':11} {'live ants':>9} {'update t/s':>10} {'parallel s/s':>12} {'ratio':>6} "
          f"{'envs':>4} {'vec T=1 s/s':>11} {'vec T=2 s/s':>11} {'T2/T1':>6} {'vec/upd':>7}")
    for name, (rows, cols, players, ants, hills, food_rate, num_envs) in WORKLOADS.items():
        text = generate_map(rows, cols, players, ants, hills_per_player=hills, food=0.0, seed=7)
        runs = [parallel_run(text, food_rate, args.turns) for _ in range(args.repeat)]
        parallel_time = min(run[0] for run in runs)
        _, played, live = runs[0]
        update_time = min(update_run(text, food_rate, played, cols) for _ in range(args.repeat))
        # 1 and 2 threads take turns, so that the machine's passing load falls on both alike.
        pairs = [(vector_run(text, food_rate, num_envs, 1, args.turns),
                  vector_run(text, food_rate, num_envs, 2, args.turns)) for _ in range(args.repeat)]
        one = max(pair[0] for pair in pairs)
        two = max(pair[1] for pair in pairs)
        turns = len(played)
        update_tps = turns / update_time
        print(f"{name:11} {live:9.0f} {update_tps:10.0f} {turns / parallel_time:12.0f} "
              f"{parallel_time / update_time:6.2f} {num_envs:4} {one:11.0f} {two:11.0f} {two / one:6.2f} "
              f"{update_tps / one:7.2f}")


if __name__ == "__main__":
    main()

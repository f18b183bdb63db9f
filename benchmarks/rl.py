"""Steps per second of the reinforcement-learning environments, next to the
engine's own `update` loop on the very same games.

For each workload map it first plays the parallel environment's game and
the vector environment's games once, drawing random legal actions, and
records them; every figure of the first table replays those very turns with
nothing between steps (actions, action dicts and order lists built
beforehand), so that each measures the step alone, in caches that hold the
game. From one run it prints:
  update      turns/s of tarvik_ai.Game.update replaying the turns the
              parallel environment played (same seed, same merged orders)
  parallel    steps/s of the PettingZoo environment (observations, masks,
              action decoding, rewards and dicts included)
  par/upd     parallel step time / update time (target: at most 1.6)
  vec T=1/2   game steps/s of VectorEnv with 1 and 2 threads (num_envs games
              per call), and their ratio (target: at least 1.8)
  cores       CPU seconds the process used per wall second of the steps with
              2 threads: below 2, the machine did not give the threads two
              cores (other processes had them), and T2/T1 measures the machine
  vec/upd     time of one game's step in VectorEnv (1 thread) / update time
              (target: at most 1.1); `packed` the same with packed planes,
              `full` the same with every byte of the outputs written at each
              step (as before the games wrote only what changed)

Then, where the vector environment's time goes, on the turns the parallel
environment played, all by the calling thread's CPU time, as ratios to `update`:
  upd+draw    update with the benchmark's action drawing for all the vector
              environment's games done between turns (the caches then hold the
              caller's arrays, not the game)
  vec1        the vector environment with one game playing those turns, nothing
              between steps: the environment's own cost per game-step
  vec1+draw   the same with that drawing between steps

Then the costs beside a step, per game, by the calling thread's CPU time, on
the vector environment's recorded turns (1 thread):
  step us     the step itself, per game
  masks us    action_masks() of all games after the step (sb3-contrib's flat
              layout, "stay" allowed where no ant stands), per game;
              masks/step its ratio to the step
  frame ms    one game's rgb_array frame (8 x 8 pixels per cell, the whole
              board); frame/step its ratio to one game's step

And last, with a policy of 3 ms per step of all games between steps, game
steps/s of the whole loop (policy included) on more games:
  sync        step() then the policy, 1 and 2 threads
  async       two halves of the games in flight in turn: the policy of one
              half (1.5 ms) runs while the other half steps (step_async /
              step_wait), 1 and 2 threads; T2/T1 (target: at least 1.6).
              The caller counts as one of the threads: with 1 thread the
              step runs in step_wait, after the policy; with 2, one thread
              steps while the caller runs the policy
  /sync1      async with 2 threads / sync with 1 thread
  cpu         CPU seconds the process used per wall second in the async loop
              with 2 threads: threads that spun while the policy runs would
              show here

The policy either waits (`--policy wait`: inference elsewhere, a GPU or
another process) or computes on the caller's core (`--policy compute`).
`--load` runs one busy process beside the benchmark, as another user would.

Each figure is the best of --repeat runs (the machine is shared: the best run
is the one least disturbed by others); the thread ratio, of five times as
many (its runs are short, and a virtual machine's second core comes and
goes). The single-thread ratios (par/upd, vec/upd, packed) are timed by the
calling thread's CPU time, so that time the process spends descheduled on a
busy machine does not count; the thread ratios and the policy loops by the
wall clock.

Figures only; this never fails a build. Usage: python benchmarks/rl.py [--turns N]
"""

from __future__ import annotations

import argparse
import os
import subprocess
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
    # name: (rows, cols, players, starting ants per player, hills per player, food_rate, vector envs,
    #        vector envs with a policy between steps)
    "2p-48x48": (48, 48, 2, 20, 2, 5, 16, 256),
    "4p-100x100": (100, 100, 4, 60, 2, 5, 8, 32),
}
POLICY_SECONDS = 0.003
THREAD_REPEAT = 4  # extra runs of 1 and 2 threads per --repeat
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


def parallel_record(text: str, food_rate: int, turns: int) -> tuple[list[np.ndarray], float]:
    """The actions of `turns` turns of the parallel environment's game, drawn
    from its masks, and its live ants per turn."""
    env = rl.parallel_env(text, seed=SEED, food_rate=food_rate, **PARAMS)
    obs, _ = env.reset()
    rng = np.random.default_rng(1)
    played, live = [], 0
    for _ in range(turns):
        masks = np.stack([obs[a]["action_mask"] for a in env.possible_agents])
        actions = draw_actions(rng, masks)
        obs, _, _, _, infos = env.step({a: actions[p] for p, a in enumerate(env.possible_agents)})
        played.append(actions)
        live += sum(info["live_ants"] for info in infos.values())
        if not env.agents:
            raise SystemExit("the game ended early: lower --turns")
    return played, live / turns


def parallel_run(text: str, food_rate: int, played: list[np.ndarray]) -> float:
    """Thread CPU seconds of the parallel environment's steps replaying
    `played` back to back (the action dicts built beforehand)."""
    env = rl.parallel_env(text, seed=SEED, food_rate=food_rate, **PARAMS)
    steps = [{a: actions[p] for p, a in enumerate(env.possible_agents)} for actions in played]
    for _ in range(2):  # the first pass untimed, as for the vector environment
        env.reset(seed=SEED)
        t0 = time.thread_time()
        for step in steps:
            env.step(step)
    return time.thread_time() - t0


def started_game(text: str, food_rate: int) -> tarvik_ai.Game:
    """The parallel environment's game (the same seed), started."""
    game = tarvik_ai.Game(text, **PARAMS, food_rate=food_rate, seed=SEED)
    game.start()
    return game


def recorded_orders(text: str, food_rate: int, played: list[np.ndarray], cols: int) -> list:
    """The engine's order lists for the turns of `played`, from a game that plays them."""
    game = tarvik_ai.Game(text, **PARAMS, food_rate=food_rate, seed=SEED)
    state = game.start()
    orders = []
    for actions in played:
        orders.append(engine_actions(state, actions, cols))
        state = game.update(orders[-1])
    return orders


def update_run(text: str, food_rate: int, orders: list) -> float:
    """Thread CPU seconds of `update` replaying `orders` back to back."""
    game = started_game(text, food_rate)
    t0 = time.thread_time()
    for turn in orders:
        game.update(turn)
    return time.thread_time() - t0


def vector_record(text: str, food_rate: int, num_envs: int, turns: int) -> list[np.ndarray]:
    """The actions of `turns` steps of the vector environment's games, drawn from their masks."""
    env = rl.VectorEnv(num_envs, text, seed=SEED, food_rate=food_rate, **PARAMS)
    obs, _ = env.reset()
    rng = np.random.default_rng(2)
    played = []
    for _ in range(turns):
        played.append(draw_actions(rng, obs["action_mask"]))
        obs, *_ = env.step(played[-1])
    env.close()
    return played


def vector_run(text: str, food_rate: int, played: list[np.ndarray], threads: int, packed: bool = False,
               every_byte: bool = False) -> tuple[float, float, float]:
    """Replays `played` with nothing between steps: game steps per second of
    wall time, and per second of the calling thread's CPU time (with one
    thread, the step's own cost), and the CPU seconds the process used per
    wall second. The same games as recorded (the same seeds). `every_byte`:
    the games write every byte of the outputs at each step, as they did
    before they wrote only what changed (for comparison)."""
    num_envs = played[0].shape[0]
    env = rl.VectorEnv(num_envs, text, seed=SEED, threads=threads, food_rate=food_rate, packed=packed, **PARAMS)
    if every_byte:
        env._games.keep_outputs(False)
    # A first pass, untimed, as a training run's first steps: the memory the
    # games grow into is then the process's already, not the system's to map.
    env.reset(seed=SEED)
    for actions in played:
        env.step(actions)
    env.reset(seed=SEED)
    t0, c0, p0 = time.perf_counter(), time.thread_time(), time.process_time()
    for actions in played:
        env.step(actions)
    elapsed, cpu, process = time.perf_counter() - t0, time.thread_time() - c0, time.process_time() - p0
    env.close()
    steps = num_envs * len(played)
    return steps / elapsed, steps / cpu, process / elapsed


def extras_run(text: str, food_rate: int, played: list[np.ndarray]) -> tuple[float, float, float]:
    """Replays `played` in the vector environment (1 thread) and, after each
    step, takes the flat masks of all games and one game's RGB frame: the
    calling thread's CPU seconds per game-step of the step, of action_masks()
    and of one rgb_array frame."""
    num_envs = played[0].shape[0]
    env = rl.VectorEnv(num_envs, text, seed=SEED, food_rate=food_rate, render_mode="rgb_array", **PARAMS)
    painter = env._painter
    board = np.empty((env.rows, env.cols), np.int64)
    env.reset(seed=SEED)
    for actions in played:  # untimed first pass, as in vector_run
        env.step(actions)
    env.reset(seed=SEED)
    step = masks = frame = 0.0
    for actions in played:
        c0 = time.thread_time()
        env.step(actions)
        c1 = time.thread_time()
        env.action_masks()
        c2 = time.thread_time()
        env._games.board(0, board)
        painter.image(board)
        c3 = time.thread_time()
        step, masks, frame = step + c1 - c0, masks + c2 - c1, frame + c3 - c2
    env.close()
    steps = num_envs * len(played)
    return step / steps, masks / steps, frame / len(played)


def cache_runs(text: str, food_rate: int, played: list[np.ndarray], orders: list,
               num_envs: int) -> tuple[float, ...]:
    """Seconds of thread CPU per turn: update (replaying `orders`) with the
    drawing of `num_envs` games' actions between turns, and the vector
    environment with one game on the same turns without and with that
    drawing between steps."""
    game = started_game(text, food_rate)
    players, cells = played[0].shape
    masks = np.ones((num_envs, players, cells, 5), np.int8)
    rng = np.random.default_rng(5)
    update = 0.0
    for turn in orders:
        draw_actions(rng, masks)
        t0 = time.thread_time()
        game.update(turn)
        update += time.thread_time() - t0
    vector = []
    for draw in (False, True):
        env = rl.VectorEnv(1, text, seed=SEED, food_rate=food_rate, **PARAMS)
        env.reset()
        env._seeds[:] = SEED  # the parallel environment's game
        outputs = env._obs
        env._games.reset_all(env._seeds, outputs["observation"], outputs["action_mask"])
        env._status.read(env._games)
        elapsed = 0.0
        for actions in played:
            if draw:
                draw_actions(rng, masks)
            t0 = time.thread_time()
            env.step(actions[None])
            elapsed += time.thread_time() - t0
        env.close()
        vector.append(elapsed)
    return update, *vector


def make_policy(kind: str):
    """A stand-in for the caller's policy: `seconds` of waiting, or of work on
    the caller's core."""
    def wait(seconds: float) -> None:
        time.sleep(seconds)

    def compute(seconds: float) -> None:
        end = time.perf_counter() + seconds
        while time.perf_counter() < end:
            pass

    return wait if kind == "wait" else compute


def fixed_actions(*shape: int) -> np.ndarray:
    """Random moves, the same every step (a move the mask forbids is taken as stay)."""
    return np.random.default_rng(3).integers(0, 5, size=shape, dtype=np.int8)


def policy_loop_sync(text: str, food_rate: int, num_envs: int, threads: int, turns: int, policy) -> float:
    env = rl.VectorEnv(num_envs, text, seed=SEED, threads=threads, food_rate=food_rate, **PARAMS)
    obs, _ = env.reset()
    actions = fixed_actions(num_envs, env.players, env.cells)
    t0 = time.perf_counter()
    for _ in range(turns):
        policy(POLICY_SECONDS)
        obs, *_ = env.step(actions)
    elapsed = time.perf_counter() - t0
    env.close()
    return num_envs * turns / elapsed


def policy_loop_async(text: str, food_rate: int, num_envs: int, threads: int, turns: int,
                      policy) -> tuple[float, float]:
    """Two halves of the games: each one's policy runs while the other steps.
    Returns game steps/s and CPU seconds used per wall second."""
    halves = [rl.VectorEnv(num_envs // 2, text, seed=SEED + k, threads=threads, food_rate=food_rate, **PARAMS)
              for k in range(2)]
    for env in halves:
        env.reset()
    actions = fixed_actions(num_envs // 2, halves[0].players, halves[0].cells)
    cpu0, t0 = time.process_time(), time.perf_counter()
    halves[0].step_async(actions)
    for _ in range(turns):
        for now, other in ((1, 0), (0, 1)):
            policy(POLICY_SECONDS / 2)  # the policy of half `now`, while `other` steps
            halves[now].step_async(actions)
            halves[other].step_wait()
    halves[0].step_wait()
    elapsed = time.perf_counter() - t0
    cpu = time.process_time() - cpu0
    for env in halves:
        env.close()
    return num_envs * turns / elapsed, cpu / elapsed


def start_load() -> subprocess.Popen:
    return subprocess.Popen([sys.executable, "-c", "while True: pass"])


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--turns", type=int, default=200)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--policy", choices=("wait", "compute"), default="wait")
    parser.add_argument("--load", action="store_true", help="run one busy process beside the benchmark")
    args = parser.parse_args()
    load = start_load() if args.load else None
    try:
        run(args)
    finally:
        if load is not None:
            load.kill()
            load.wait()


def run(args: argparse.Namespace) -> None:
    print(f"{'map':11} {'live ants':>9} {'update t/s':>10} {'parallel s/s':>12} {'par/upd':>7} "
          f"{'envs':>4} {'vec T=1 s/s':>11} {'vec T=2 s/s':>11} {'T2/T1':>6} {'cores':>5} {'vec/upd':>7} {'packed':>6} {'full':>6}")
    rows, caches, extras = [], [], []
    for name, (rows_, cols, players, ants, hills, food_rate, num_envs, policy_envs) in WORKLOADS.items():
        text = generate_map(rows_, cols, players, ants, hills_per_player=hills, food=0.0, seed=7)
        played, live = parallel_record(text, food_rate, args.turns)
        orders = recorded_orders(text, food_rate, played, cols)
        # The environment and the engine take turns, so that passing load falls on both alike.
        parallel_time = update_time = float("inf")
        for _ in range(args.repeat):
            parallel_time = min(parallel_time, parallel_run(text, food_rate, played))
            update_time = min(update_time, update_run(text, food_rate, orders))
        vector_played = vector_record(text, food_rate, num_envs, args.turns)
        # 1 and 2 threads take turns, so that the machine's passing load falls on both alike; the
        # thread ratio is read from more runs (they are short, and the best is the least disturbed).
        runs = [(vector_run(text, food_rate, vector_played, 1),
                 vector_run(text, food_rate, vector_played, 2),
                 vector_run(text, food_rate, vector_played, 1, packed=True),
                 vector_run(text, food_rate, vector_played, 1, every_byte=True)) for _ in range(args.repeat)]
        runs += [(vector_run(text, food_rate, vector_played, 1), vector_run(text, food_rate, vector_played, 2))
                 for _ in range(THREAD_REPEAT * args.repeat)]
        one, two = (max(r[k][0] for r in runs) for k in range(2))
        one_cpu, packed_cpu, full_cpu = (max(r[k][1] for r in runs[:args.repeat]) for k in (0, 2, 3))
        cores = max(runs, key=lambda r: r[1][0])[1][2]
        turns = len(played)
        update_tps = turns / update_time
        print(f"{name:11} {live:9.0f} {update_tps:10.0f} {turns / parallel_time:12.0f} "
              f"{parallel_time / update_time:7.2f} {num_envs:4} {one:11.0f} {two:11.0f} {two / one:6.2f} {cores:5.2f} "
              f"{update_tps / one_cpu:7.2f} {update_tps / packed_cpu:6.2f} {update_tps / full_cpu:6.2f}", flush=True)
        rows.append((name, text, food_rate, policy_envs))
        extra = [extras_run(text, food_rate, vector_played) for _ in range(args.repeat)]
        extras.append((name, num_envs, *(min(e[k] for e in extra) for k in range(3))))
        cache = [cache_runs(text, food_rate, played, orders, num_envs) for _ in range(args.repeat)]
        caches.append((name, update_time, *(min(c[k] for c in cache) for k in range(3))))
    print(f"\n{'map':11} {'upd+draw':>8} {'vec1':>6} {'vec1+draw':>9}   (/ update, thread CPU time)")
    for name, update_time, with_draw, vec1, vec1_draw in caches:
        print(f"{name:11} {with_draw / update_time:8.2f} {vec1 / update_time:6.2f} {vec1_draw / update_time:9.2f}",
              flush=True)
    print(f"\n{'map':11} {'envs':>4} {'step us':>8} {'masks us':>8} {'masks/step':>10} {'frame ms':>8} "
          f"{'frame/step':>10}   (per game, thread CPU time)")
    for name, num_envs, step, masks, frame in extras:
        print(f"{name:11} {num_envs:4} {step * 1e6:8.1f} {masks * 1e6:8.1f} {masks / step:10.2f} {frame * 1e3:8.2f} "
              f"{frame / step:10.2f}", flush=True)
    policy = make_policy(args.policy)
    turns = max(args.turns // 4, 10)
    print(f"\nwith a {POLICY_SECONDS * 1000:.0f} ms policy ({args.policy}) between steps"
          f"{', one busy process beside' if args.load else ''}: game steps/s of the whole loop")
    print(f"{'map':11} {'envs':>4} {'sync T=1':>9} {'sync T=2':>9} {'T2/T1':>6} {'async T=1':>9} {'async T=2':>9} "
          f"{'T2/T1':>6} {'/sync1':>6} {'cpu T=2':>7}")
    for name, text, food_rate, num_envs in rows:
        sync = [(policy_loop_sync(text, food_rate, num_envs, 1, turns, policy),
                 policy_loop_sync(text, food_rate, num_envs, 2, turns, policy)) for _ in range(args.repeat)]
        runs = [(policy_loop_async(text, food_rate, num_envs, 1, turns, policy),
                 policy_loop_async(text, food_rate, num_envs, 2, turns, policy)) for _ in range(args.repeat)]
        s1, s2 = (max(r[k] for r in sync) for k in range(2))
        a1 = max(r[0][0] for r in runs)
        best2 = max(runs, key=lambda r: r[1][0])[1]
        print(f"{name:11} {num_envs:4} {s1:9.0f} {s2:9.0f} {s2 / s1:6.2f} {a1:9.0f} {best2[0]:9.0f} "
              f"{best2[0] / a1:6.2f} {best2[0] / s1:6.2f} {best2[1]:7.2f}", flush=True)


if __name__ == "__main__":
    main()

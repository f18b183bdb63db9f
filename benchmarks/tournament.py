"""Tournament throughput: matches per minute of 100 matches between in-process
starter bots on 64x64 maps, played serially, by 2 worker processes, and as Ray
tasks on a local 2-CPU Ray instance.

Targets: 2 processes at least 1.7x serial; Ray within 15 % of the pool.
Each backend is started before the clock starts (its start-up is printed
apart) and kept for all rounds; the journal, its fsyncs and the match records
are written as in a real tournament. The backends take turns, round after
round, and each one's best round counts: on a shared machine the load comes
and goes, and alternating exposes every backend to it alike.
"""

from __future__ import annotations

import importlib
import os
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))

from workload import generate_map  # noqa: E402

from tarvik import bots  # noqa: E402
from tarvik.tournament import Tournament, run_tournament  # noqa: E402
from tarvik.tournament.backends import PoolBackend, RayBackend, SerialBackend  # noqa: E402

MATCHES = int(os.environ.get("TARVIK_BENCH_MATCHES", "100"))
ROUNDS = int(os.environ.get("TARVIK_BENCH_ROUNDS", "3"))


class Kept:
    """A backend that outlives one tournament (closed by the benchmark)."""

    def __init__(self, backend) -> None:
        self.backend, self.slots = backend, backend.slots

    def submit(self, job) -> None:
        self.backend.submit(job)

    def wait(self):
        return self.backend.wait()

    def close(self, abort: bool = False) -> None:
        pass


def starter_bots() -> list[str]:
    available = []
    for name in bots.BUILTIN:
        try:
            importlib.import_module(f"tarvik.bots.{name}")
            available.append(f"builtin:{name}")
        except ImportError:
            pass
    return available if len(available) >= 2 else available * 2


def measure(name: str, backend, folder: Path, number: int) -> float:
    maps = [(f"bench{seed}", generate_map(64, 64, 2, 4, hills_per_player=2, seed=seed)) for seed in range(1, 5)]
    tournament = Tournament(bots=starter_bots(), maps=maps, journal=folder / f"{name}-{number}.jsonl",
                            games=MATCHES, seed=1)
    started = time.perf_counter()
    run_tournament(tournament, lambda: Kept(backend))
    seconds = time.perf_counter() - started
    per_minute = MATCHES / seconds * 60.0
    print(f"  round {number} {name:>7}: {per_minute:7.1f} matches/min ({seconds:5.1f} s, "
          f"load {os.getloadavg()[0]:.1f})", flush=True)
    return per_minute


def start(name: str, make):
    started = time.perf_counter()
    try:
        backend = make()
    except ImportError:
        print(f"{name}: not installed (pip install 'tarvik_ai[ray]')")
        return None
    print(f"{name}: started in {time.perf_counter() - started:.1f} s", flush=True)
    return backend


def main() -> None:
    print(f"{MATCHES} matches a round, {ROUNDS} rounds, bots {', '.join(starter_bots())}, 64x64 maps, "
          f"2 players, {os.cpu_count()} CPUs, load average {os.getloadavg()[0]:.2f}", flush=True)
    backends = {"serial": start("serial", SerialBackend), "pool-2": start("pool-2", lambda: PoolBackend(2)),
                "ray-2": start("ray-2", lambda: RayBackend(None, num_cpus=2))}
    best: dict[str, float] = {}
    try:
        with tempfile.TemporaryDirectory() as folder:
            for number in range(1, ROUNDS + 1):
                for name, backend in backends.items():
                    if backend is not None:
                        best[name] = max(best.get(name, 0.0), measure(name, backend, Path(folder), number))
    finally:
        for backend in backends.values():
            if backend is not None:
                backend.close()
    print("best of each: " + ", ".join(f"{name} {value:.1f}/min" for name, value in best.items()))
    print(f"2 processes / serial: {best['pool-2'] / best['serial']:.2f}x (target >= 1.7x)")
    if "ray-2" in best:
        print(f"Ray / 2 processes: {best['ray-2'] / best['pool-2']:.2f} (target >= 0.85)")
    if os.getloadavg()[1] > (os.cpu_count() or 1):
        # With the kernel's autogroup scheduling, the CPUs are shared between
        # sessions: the pool's workers share this session's part, while Ray's
        # processes run in sessions of their own. Ratios then show shares.
        print("note: the machine was busier than its CPUs; re-run on a quiet machine for the ratios")


if __name__ == "__main__":
    main()

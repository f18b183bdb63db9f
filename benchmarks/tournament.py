"""Tournament throughput: matches per minute of 100 matches between in-process
starter bots on 64x64 maps, played serially, by 2 worker processes, and as Ray
tasks on a local 2-CPU Ray instance.

Targets: 2 processes at least 1.7x serial; Ray within 15 % of the pool.
Each backend is started before the clock starts (its start-up is printed
apart); the journal, its fsyncs and the match records are written as in a
real tournament. Figures are ratios within one run: the machine is shared.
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


def starter_bots() -> list[str]:
    available = []
    for name in bots.BUILTIN:
        try:
            importlib.import_module(f"tarvik.bots.{name}")
            available.append(f"builtin:{name}")
        except ImportError:
            pass
    return available if len(available) >= 2 else available * 2


def measure(name: str, make_backend, folder: Path) -> float:
    maps = [(f"bench{seed}", generate_map(64, 64, 2, 4, hills_per_player=2, seed=seed)) for seed in range(1, 5)]
    tournament = Tournament(bots=starter_bots(), maps=maps, journal=folder / f"{name}.jsonl", games=MATCHES,
                            seed=1)
    started = time.perf_counter()
    backend = make_backend()
    ready = time.perf_counter()
    run_tournament(tournament, lambda: backend)
    finished = time.perf_counter()
    per_minute = MATCHES / (finished - ready) * 60.0
    print(f"{name:>7}: {per_minute:7.1f} matches/min ({finished - ready:6.1f} s for {MATCHES} matches, "
          f"start-up {ready - started:4.1f} s)", flush=True)
    return per_minute


def main() -> None:
    print(f"{MATCHES} matches, bots {', '.join(starter_bots())}, 64x64 maps, 2 players, "
          f"{os.cpu_count()} CPUs, load average {os.getloadavg()[0]:.2f}", flush=True)
    with tempfile.TemporaryDirectory() as folder:
        serial = measure("serial", SerialBackend, Path(folder))
        pool = measure("pool-2", lambda: PoolBackend(2), Path(folder))
        try:
            ray = measure("ray-2", lambda: RayBackend(None, num_cpus=2), Path(folder))
        except ImportError:
            ray = None
            print("    ray: not installed (pip install 'tarvik_ai[ray]')")
    print(f"2 processes / serial: {pool / serial:.2f}x (target >= 1.7x)")
    if ray is not None:
        print(f"Ray / 2 processes: {ray / pool:.2f} (target >= 0.85)")
    print(f"load average after: {os.getloadavg()[0]:.2f}")


if __name__ == "__main__":
    main()

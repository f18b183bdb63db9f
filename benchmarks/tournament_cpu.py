"""CPU time per tournament match: the workload of `tournament.py` (starter
bots, in this process, on 64x64 maps), played serially with its journal and
records, timed as this process's CPU time. Compares builds (run it with each
build on PYTHONPATH, taking turns), not backends; matches with a bot that did
not play to the end also pay for their kept transcripts. Prints figures;
asserts nothing.

    PYTHONPATH=build/dev python benchmarks/tournament_cpu.py [MATCHES] [BOT,BOT...] [MAP]

With MAP (a map of the pool), the matches are played there, up to 1,000
turns: long matches of big views, where transcripts cost the most.
"""

from __future__ import annotations

import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))

from tournament import starter_bots  # noqa: E402
from workload import generate_map  # noqa: E402

from tarvik.config import GameConfig  # noqa: E402
from tarvik.maps import resolve  # noqa: E402
from tarvik.tournament import Tournament, run_tournament  # noqa: E402
from tarvik.tournament.backends import SerialBackend  # noqa: E402


def main() -> None:
    matches = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    bots = sys.argv[2].split(",") if len(sys.argv) > 2 else starter_bots()
    config = GameConfig()
    if len(sys.argv) > 3:
        maps, config = [(sys.argv[3], resolve(sys.argv[3]))], GameConfig(max_turns=1000)
    else:
        maps = [(f"bench{seed}", generate_map(64, 64, 2, 4, hills_per_player=2, seed=seed)) for seed in range(1, 5)]
    with tempfile.TemporaryDirectory() as folder:
        tournament = Tournament(bots=bots, maps=maps, journal=Path(folder) / "t.jsonl", games=matches, seed=1,
                                config=config)
        started = time.process_time()
        run_tournament(tournament, SerialBackend)
        seconds = time.process_time() - started
        kept_dir = Path(folder) / "t.transcripts"
        kept = len(list(kept_dir.iterdir())) if kept_dir.exists() else 0
    print(f"{matches} matches, {seconds / matches * 1000:.0f} ms CPU per match, {kept} kept transcripts "
          f"({', '.join(bots)})", flush=True)


if __name__ == "__main__":
    main()

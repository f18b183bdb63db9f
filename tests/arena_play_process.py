"""The arena's play side alone in a process, for the tests and benchmarks
that kill it: `python arena_play_process.py DATA DATABASE_URL LEASE_S
[WORKERS | ray]` (ray: matches on a local Ray instance). SIGTERM stops it
cleanly."""

import signal
import sys
import threading
from pathlib import Path

from tarvik.arena import play
from tarvik.arena.db import connect
from tarvik.arena.settings import Settings


def main() -> None:
    data, url, lease = sys.argv[1:4]
    where = sys.argv[4] if len(sys.argv) > 4 else "1"
    settings = Settings(data=Path(data), database=url, workers=0 if where == "ray" else int(where),
                        ray="" if where == "ray" else None)
    engine = connect(settings.database_url)
    stopping = threading.Event()
    running = play.start(settings, engine, play.PlayOptions(maps=("2p-cave-32",), max_turns=60, poll_s=0.2,
                                                            lease_s=float(lease)))
    # After the start: Ray's driver installs a SIGTERM handler of its own.
    signal.signal(signal.SIGTERM, lambda *_: stopping.set())
    print("started", flush=True)
    stopping.wait()
    running.stop()
    engine.dispose()


if __name__ == "__main__":
    main()

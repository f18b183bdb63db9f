"""The arena's play side alone in a process, for the tests and benchmarks
that kill it: `python arena_play_process.py DATA DATABASE_URL LEASE_S
[WORKERS]`. SIGTERM stops it cleanly."""

import signal
import sys
import threading
from pathlib import Path

from tarvik.arena import play
from tarvik.arena.db import connect
from tarvik.arena.settings import Settings


def main() -> None:
    data, url, lease = sys.argv[1:4]
    workers = int(sys.argv[4]) if len(sys.argv) > 4 else 1
    settings = Settings(data=Path(data), database=url, workers=workers)
    engine = connect(settings.database_url)
    stopping = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stopping.set())
    running = play.start(settings, engine, play.PlayOptions(maps=("2p-cave-32",), max_turns=60, poll_s=0.2,
                                                            lease_s=float(lease)))
    print("started", flush=True)
    stopping.wait()
    running.stop()
    engine.dispose()


if __name__ == "__main__":
    main()

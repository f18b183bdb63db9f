"""The arena's server as `tarvik arena serve` runs it (migrations, the web
application on uvicorn, the play side with its options), for the scenario
test: `python arena_serve_process.py --data DIR --database URL --port N
[--workers N] [play options]`. SIGTERM stops it cleanly."""

import argparse
import signal
from pathlib import Path

import uvicorn

from tarvik.arena import play
from tarvik.arena.app import create_app
from tarvik.arena.db import connect, migrate
from tarvik.arena.settings import Settings


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--data", type=Path, required=True)
    parser.add_argument("--database", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--workers", type=int, default=1)
    play.add_options(parser)
    args = parser.parse_args()
    settings = Settings(data=args.data, database=args.database, port=args.port, workers=args.workers)
    engine = connect(settings.database_url)
    migrate(engine)
    server = uvicorn.Server(uvicorn.Config(create_app(settings, engine), host="127.0.0.1", port=args.port,
                                           log_level="warning"))
    running = play.start(settings, engine, play.options_of(args))
    # uvicorn shuts down on SIGTERM, then raises the signal again for the
    # handler it found: a default one would end the process before the play
    # side is stopped.
    signal.signal(signal.SIGTERM, lambda *_: None)
    try:
        server.run()
    finally:
        running.stop()
        engine.dispose()


if __name__ == "__main__":
    main()

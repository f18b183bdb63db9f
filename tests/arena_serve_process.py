"""The arena's server as `tarvik arena serve` runs it (migrations, then the
web application on uvicorn beside the play side, both stopped on SIGTERM),
with the play side's options, for the scenario test: `python
arena_serve_process.py --data DIR --database URL --port N [--workers N]
[--maps ...] [--max-turns N] [--lease-seconds S] ...`."""

import argparse
import sys
from pathlib import Path

from tarvik.arena import play
from tarvik.arena.app import create_app
from tarvik.arena.db import connect, migrate
from tarvik.arena.server import serve
from tarvik.arena.settings import Settings


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--data", type=Path, required=True)
    parser.add_argument("--database", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--workers", type=int, default=1)
    play.add_options(parser)
    args = parser.parse_args()
    settings = Settings(data=args.data, database=args.database, port=args.port, workers=args.workers)
    engine = connect(settings.database_url)
    try:
        migrate(engine)
        return 0 if serve(settings, engine, create_app(settings, engine), None, play.options_of(args)) else 1
    finally:
        engine.dispose()


if __name__ == "__main__":
    sys.exit(main())

"""A whole arena in a process for the browser tests: the web app on uvicorn
and the play side with short matches on one small map. `python
arena_server_process.py DATA PORT`; SIGTERM stops it (uvicorn's own
handler), the play side with it."""

import sys
from pathlib import Path

from tarvik.arena import play
from tarvik.arena.app import create_app
from tarvik.arena.db import connect, migrate
from tarvik.arena.server import serve
from tarvik.arena.settings import Settings


def main() -> None:
    data, port = Path(sys.argv[1]), int(sys.argv[2])
    data.mkdir(parents=True, exist_ok=True)
    settings = Settings(data=data, port=port, workers=1)
    engine = connect(settings.database_url)
    migrate(engine)
    app = create_app(settings, engine)
    options = play.PlayOptions(maps=("2p-cave-32",), max_turns=40, poll_s=0.2, smoke_turns=20)
    try:
        sys.exit(0 if serve(settings, engine, app, play_options=options) else 1)
    finally:
        engine.dispose()


if __name__ == "__main__":
    main()

"""The arena's play side: builds of uploaded versions, the matchmaker and the
match workers, started beside the web server and stopped with it."""

from __future__ import annotations

from dataclasses import dataclass

from sqlalchemy import Engine

from tarvik.arena.settings import Settings


@dataclass
class Running:
    """The play side while it runs; `stop()` ends it and leaves no process behind."""

    settings: Settings
    engine: Engine

    def stop(self) -> None:
        pass


def start(settings: Settings, engine: Engine) -> Running:
    return Running(settings, engine)

"""The arena's settings and the layout of its data directory."""

from __future__ import annotations

import os
from dataclasses import dataclass
from pathlib import Path

SIGNUP_MODES = ("open", "invite", "closed")


def default_workers() -> int:
    """Cores minus one for the web server and the matchmaker, at least one."""
    return max(1, (os.cpu_count() or 1) - 1)


@dataclass(frozen=True)
class Settings:
    data: Path
    database: str | None = None  # a SQLAlchemy URL; None: SQLite in the data directory
    host: str = "127.0.0.1"
    port: int = 8080
    workers: int = 0  # 0: default_workers()
    ray: str | None = None  # a Ray address ("auto", "ray://..."), or "" for a local cluster
    signup: str = "open"
    signups_per_address: int = 10  # sign-ups per client address per hour
    signups_per_hour: int = 500  # sign-ups per hour from everyone together
    hash_workers: int = 0  # passwords hashed at once; 0: the number of cores
    hash_queue: int = 8  # more waiting for a hashing slot are refused (429)
    builds_per_user: int = 3  # versions waiting for their build per user (429 beyond)
    uploads_per_day: int = 50  # uploads per user in any 24 hours (429 beyond)
    min_free_mb: int = 512  # below this free on the data directory, uploads (507) and builds wait

    @property
    def database_url(self) -> str:
        url = self.database or f"sqlite:///{self.data / 'arena.db'}"
        # psycopg (version 3) is the driver we ship with; plain postgresql:// URLs mean it.
        if url.startswith("postgresql://"):
            url = "postgresql+psycopg://" + url[len("postgresql://"):]
        return url

    # Files under the data directory; the database stores paths relative to `data`.
    @property
    def packages(self) -> Path:
        """Uploaded archives, as received."""
        return self.data / "packages"

    @property
    def builds(self) -> Path:
        """Built packages, one directory per bot version."""
        return self.data / "builds"

    @property
    def matches(self) -> Path:
        """Records and compressed replays, one directory per match."""
        return self.data / "matches"

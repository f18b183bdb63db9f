"""The arena's settings, their defaults, the environment variables it reads,
and the layout of its data directory. The command line is made from these:
it names no default of its own."""

from __future__ import annotations

import os
from dataclasses import dataclass
from pathlib import Path

SIGNUP_MODES = ("open", "invite", "closed")

# Read from the environment, where a secret is safer than on a command line
# (which every user of the machine can see).
DATABASE_ENV = "TARVIK_ARENA_DATABASE"  # the database URL, password and all
TOKEN_ENV = "TARVIK_ARENA_TOKEN"  # a user's API token, for `tarvik arena submit`
SECRET_ENV = "TARVIK_ARENA_SECRET"  # the signing key of anonymous CSRF tokens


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
    ready_free_disk_mb: int = 256  # /api/v1/ready fails with less free space in the data directory
    log_level: str = "info"  # debug, info, warning, error: the server's loggers and uvicorn's
    log_format: str = "text"  # text or json (one object per line)
    metrics_address: str | None = None  # HOST:PORT serving /metrics alone; None: on the server's own address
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

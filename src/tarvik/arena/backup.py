"""`tarvik arena backup`: a consistent copy of an arena, taken while it
serves, that serves as a data directory itself.

With SQLite, the database is copied first with SQLite's online backup (one
consistent state, while the server goes on writing), then every file that
copy names. The order makes the copy whole: the arena writes a file
completely before the commit that names it and never changes it after, so
whatever the copied database names is already on disk, complete.

With PostgreSQL the database is dumped by `pg_dump` first (the documented
procedure), then this copies the files the database names by then: a
superset of those the dump names, for the same reason.
"""

from __future__ import annotations

import os
import shutil
import sqlite3
from collections.abc import Iterator
from dataclasses import dataclass
from pathlib import Path

from sqlalchemy import Engine, select

from tarvik.arena.db import session_factory
from tarvik.arena.models import BotVersion, Match
from tarvik.arena.security import SECRET_FILE
from tarvik.arena.settings import Settings
from tarvik.errors import UsageError

DATABASE = "arena.db"


@dataclass(frozen=True)
class Copied:
    database: bool  # False: PostgreSQL, whose database is dumped apart
    files: int
    size: int


def backup(settings: Settings, engine: Engine, destination: Path) -> Copied:
    destination = destination.resolve()
    data = settings.data.resolve()
    if destination.is_relative_to(data):
        raise UsageError(f"{destination}: the backup cannot go inside the data directory")
    if destination.exists() and (not destination.is_dir() or any(destination.iterdir())):
        raise UsageError(f"{destination}: the backup goes to a new or empty directory")
    destination.mkdir(parents=True, exist_ok=True)
    sqlite = engine.dialect.name == "sqlite"
    named_by = engine
    if sqlite:
        copy = destination / DATABASE
        snapshot_sqlite(engine, copy)
        from tarvik.arena.db import connect
        named_by = connect(f"sqlite:///{copy}")
    files = size = 0
    try:
        for relative in sorted(set(named_files(named_by))):
            copied = copy_named(data, destination, relative)
            if copied is not None:
                files, size = files + 1, size + copied
    finally:
        if named_by is not engine:
            named_by.dispose()
    secret = data / SECRET_FILE
    if secret.is_file():  # the copy keeps the signed-in sessions and forms valid
        shutil.copy2(secret, destination / SECRET_FILE)
        os.chmod(destination / SECRET_FILE, 0o600)
    return Copied(sqlite, files, size)


def snapshot_sqlite(engine: Engine, copy: Path) -> None:
    path = engine.url.database
    if not path or not Path(path).is_file():
        raise UsageError("no SQLite database to back up in the data directory")
    partial = copy.with_name(copy.name + ".partial")
    source = sqlite3.connect(path, timeout=30)
    try:
        target = sqlite3.connect(partial)
        try:
            source.backup(target)  # all pages in one step: one consistent state
        finally:
            target.close()
    finally:
        source.close()
    os.replace(partial, copy)


def named_files(engine: Engine) -> Iterator[str]:
    """Every file or folder the database names, relative to the data
    directory: archives, their unpacked contents while they wait for a
    build, builds, records and replays."""
    with session_factory(engine)() as session:
        for archive, build, status, version in session.execute(
                select(BotVersion.archive_path, BotVersion.build_path, BotVersion.status, BotVersion.id)):
            yield from (path for path in (archive, build) if path)
            if status == "building":
                yield f"packages/{version}"
        for paths in session.execute(select(Match.record_path, Match.replay_path)):
            yield from (path for path in paths if path)


def copy_named(data: Path, destination: Path, relative: str) -> int | None:
    """Copies one named file or folder (never following a link out of the
    data directory); its size in bytes, None when it is missing."""
    source = data / relative
    if not source.resolve().is_relative_to(data) or not source.exists():
        return None
    target = destination / relative
    target.parent.mkdir(parents=True, exist_ok=True)
    if source.is_dir():
        shutil.copytree(source, target, symlinks=True, dirs_exist_ok=True)
        return sum(path.stat().st_size for path in target.rglob("*") if path.is_file() and not path.is_symlink())
    shutil.copy2(source, target)
    return target.stat().st_size

"""Connecting to the arena's database and bringing its schema up to date.

SQLite runs in WAL mode (readers never wait for the writer) with foreign
keys on and a busy timeout, so the web server, the matchmaker and the
dispatcher can share one file. The schema is made and upgraded by the
migrations only, never by `create_all`, so SQLite and PostgreSQL carry the
same history.
"""

from __future__ import annotations

from pathlib import Path
from typing import Any

from sqlalchemy import Engine, create_engine, event, text
from sqlalchemy.orm import Session, sessionmaker

MIGRATIONS = Path(__file__).parent / "migrations"
BUSY_TIMEOUT_MS = 10_000


def connect(url: str, **options: Any) -> Engine:
    if url.startswith("sqlite"):
        engine = create_engine(url, connect_args={"timeout": BUSY_TIMEOUT_MS / 1000}, **options)
        event.listen(engine, "connect", _sqlite_pragmas)
        return engine
    return create_engine(url, pool_pre_ping=True, **options)


def _sqlite_pragmas(connection: Any, unused: Any) -> None:
    cursor = connection.cursor()
    cursor.execute("PRAGMA journal_mode=WAL")
    cursor.execute("PRAGMA foreign_keys=ON")
    cursor.execute(f"PRAGMA busy_timeout={BUSY_TIMEOUT_MS}")
    cursor.execute("PRAGMA synchronous=NORMAL")
    cursor.close()


class DamagedDatabase(RuntimeError):
    """The database file failed its integrity check; the message is one line."""


def check_integrity(engine: Engine) -> None:
    """SQLite's quick check of the whole file (PostgreSQL checks its own pages
    as it reads them). Raises DamagedDatabase naming the file and what to do."""
    if engine.dialect.name != "sqlite":
        return
    from sqlalchemy.exc import DatabaseError

    path = engine.url.database or ":memory:"
    try:
        with engine.connect() as connection:
            found = [row[0] for row in connection.exec_driver_sql("PRAGMA quick_check").fetchall()]
    except DatabaseError as failure:
        found = [str(failure.orig).strip().splitlines()[0] if failure.orig else "unreadable"]
    if found != ["ok"]:
        reason = " ".join(str(found[0]).split())[:200]
        raise DamagedDatabase(f"the database {path} is damaged ({reason}): stop every server using it and "
                              "restore it from a backup (or `sqlite3 FILE .recover`) before starting again")


def session_factory(engine: Engine) -> sessionmaker[Session]:
    return sessionmaker(engine, expire_on_commit=False)


def alembic_config(engine: Engine) -> Any:
    from alembic.config import Config

    config = Config()
    config.set_main_option("script_location", str(MIGRATIONS))
    config.attributes["engine"] = engine
    return config


# Any fixed number: the key of the PostgreSQL advisory lock held while migrating.
MIGRATION_LOCK = 0x7A12_7E4A


def migrate(engine: Engine, revision: str = "head") -> tuple[str | None, str | None]:
    """Upgrades the schema to `revision` (creating it in an empty database);
    the revisions before and after (None: no schema). On PostgreSQL the
    upgrade holds an advisory lock, so that of several servers starting at
    once one migrates and the others wait for it, then find nothing to do."""
    from alembic import command

    with engine.connect() as holder:
        if engine.dialect.name == "postgresql":
            holder.execute(text("SELECT pg_advisory_lock(:key)"), {"key": MIGRATION_LOCK})
            holder.commit()
        try:
            before = current_revision(engine)
            command.upgrade(alembic_config(engine), revision)
            return before, current_revision(engine)
        finally:
            if engine.dialect.name == "postgresql":
                holder.execute(text("SELECT pg_advisory_unlock(:key)"), {"key": MIGRATION_LOCK})
                holder.commit()


def current_revision(engine: Engine) -> str | None:
    from alembic.runtime.migration import MigrationContext

    with engine.connect() as connection:
        return MigrationContext.configure(connection).get_current_revision()

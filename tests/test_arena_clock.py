"""Leases on PostgreSQL are timed by the database's clock: a server whose
own clock runs an hour ahead does not take over another's live lease, and
the times it stores are the database's."""

from __future__ import annotations

from datetime import UTC, datetime, timedelta

from arena_play_kit import PACKAGES, Arena
from postgres_server import postgres_server  # noqa: F401 - the fixture
from sqlalchemy import func, select

from tarvik.arena import builder, leases
from tarvik.arena.models import BotVersion


class HourAhead(datetime):
    @classmethod
    def now(cls, tz=None):  # type: ignore[override]
        return datetime.now(tz) + timedelta(hours=1)


def test_a_server_with_a_fast_clock_takes_no_live_lease(tmp_path, postgres_server, monkeypatch):  # noqa: F811
    arena = Arena(tmp_path / "data", postgres_server.create_database())
    try:
        version = arena.upload(arena.bot(arena.user("alice"), "one"), PACKAGES / "python")
        assert leases.claim(arena.sessions, BotVersion, "honest", 60.0, 1) == [version]
        monkeypatch.setattr(leases, "datetime", HourAhead)
        assert leases.claim(arena.sessions, BotVersion, "fast", 60.0, 1) == []
        assert leases.renew(arena.sessions, BotVersion, "honest", [version], 60.0) == {version}
        assert builder.record_verdict(arena.sessions, "honest", version, builder.Verdict(False, "log\n"), "")
        with arena.sessions() as session:
            built, database_now = session.execute(select(BotVersion.built_at, func.now())).one()
        assert abs(database_now - built) < timedelta(minutes=5)  # not an hour ahead
        assert abs(datetime.now(UTC) - built) < timedelta(minutes=5)
    finally:
        arena.close()

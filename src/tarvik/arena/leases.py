"""Leases: how a builder or a worker takes a version to build or a match to
play, so that no two take the same one and a dead one's work is taken again.

A claim is one UPDATE guarded on the row's status and lease, so it works the
same on SQLite (one writer at a time) and PostgreSQL (the UPDATE re-checks
its condition on the row it waited for): whoever's UPDATE changed the row
holds it. Every claim counts an attempt, so work that kills its owner each
time is given up after `MAX_ATTEMPTS`. The holder renews its lease while it
works; whatever it writes back is guarded on still holding it.
"""

from __future__ import annotations

import os
import socket
import uuid
from collections.abc import Iterable
from datetime import UTC, datetime, timedelta
from typing import Any

from sqlalchemy import and_, func, or_, select, update
from sqlalchemy.orm import Session, sessionmaker

from tarvik.arena import meters
from tarvik.arena.models import Bot, BotVersion, Match

MAX_ATTEMPTS = 5

Leased = type[Match] | type[BotVersion]


def utcnow(session: Session | None = None) -> datetime:
    """Now, by the database's clock on PostgreSQL (several servers share one
    database, and their own clocks may disagree by more than a lease's
    margin); by this machine's on SQLite, which one server has to itself."""
    if session is not None and session.get_bind().dialect.name == "postgresql":
        return session.scalar(select(func.now()))  # type: ignore[return-value]
    return datetime.now(UTC)


def new_owner() -> str:
    """A name no other process will use: host, process and a random part."""
    return f"{socket.gethostname()[:32]}:{os.getpid()}:{uuid.uuid4().hex[:12]}"


def claimable(model: Leased, now: datetime) -> Any:
    if model is Match:
        return or_(Match.status == "queued", and_(Match.status == "running", Match.lease_until < now))
    return and_(BotVersion.status == "building",
                or_(BotVersion.lease_until.is_(None), BotVersion.lease_until < now))


def held(model: Leased, owner: str) -> Any:
    busy = "running" if model is Match else "building"
    return and_(model.status == busy, model.lease_owner == owner)


def claim(sessions: sessionmaker[Session], model: Leased, owner: str, lease_s: float, limit: int) -> list[int]:
    """Takes up to `limit` rows (oldest first) under a lease of `lease_s`
    seconds; the ids taken."""
    if limit <= 0:
        return []
    with sessions() as session:
        now = utcnow(session)
        order = (fair_builds(session, now, limit) if model is BotVersion else
                 session.scalars(select(model.id).where(claimable(model, now)).order_by(model.id).limit(limit)).all())
        candidates = (dict(session.execute(select(model.id, model.lease_owner).where(model.id.in_(order))).all())
                      if order else {})
        taken = []
        for row in order:
            values: dict[str, Any] = {"lease_owner": owner, "lease_until": now + timedelta(seconds=lease_s),
                                      "attempts": model.attempts + 1}
            if model is Match:
                values["status"] = "running"
            changed = session.execute(update(model).where(model.id == row, claimable(model, now)).values(**values))
            if changed.rowcount == 1:
                taken.append(row)
        session.commit()
    # A row that still names an owner was held by one whose lease ran out.
    expired = sum(1 for row in taken if candidates[row] is not None)
    if expired:
        meters.LEASE_EXPIRIES.labels("match" if model is Match else "build").inc(expired)
    return taken


def fair_builds(session: Session, now: datetime, limit: int) -> list[int]:
    """Builds to take next, in turns between owners: the owner served longest
    ago (a build in progress counts as now, never served as longest ago)
    goes first, with its oldest waiting version; one version per owner per
    turn. One user's queue never holds back another's build."""
    rows = session.execute(select(BotVersion.id, Bot.owner_id, claimable(BotVersion, now))
                           .join(Bot, Bot.id == BotVersion.bot_id)
                           .where(BotVersion.status == "building").order_by(BotVersion.id)).all()
    if not rows:
        return []
    owners = {owner for _, owner, _ in rows}
    served: dict[int, float] = {owner: float("-inf") for owner in owners}
    for owner, moment in session.execute(select(Bot.owner_id, func.max(BotVersion.built_at))
                                         .join(Bot, Bot.id == BotVersion.bot_id)
                                         .where(Bot.owner_id.in_(owners)).group_by(Bot.owner_id)).all():
        if moment is not None:
            served[owner] = (moment if moment.tzinfo else moment.replace(tzinfo=UTC)).timestamp()
    waiting: dict[int, list[int]] = {}
    for version, owner, free in rows:
        if free:
            waiting.setdefault(owner, []).append(version)
        else:
            served[owner] = now.timestamp()
    taken: list[int] = []
    while waiting and len(taken) < limit:
        for owner in sorted(waiting, key=lambda owner: (served[owner], waiting[owner][0])):
            if len(taken) == limit:
                break
            taken.append(waiting[owner].pop(0))
            if not waiting[owner]:
                del waiting[owner]
    return taken


def renew(sessions: sessionmaker[Session], model: Leased, owner: str, rows: Iterable[int],
          lease_s: float) -> set[int]:
    """Extends the leases this owner still holds on `rows`; those it holds."""
    rows = list(rows)
    if not rows:
        return set()
    with sessions() as session:
        until = utcnow(session) + timedelta(seconds=lease_s)
        session.execute(update(model).where(model.id.in_(rows), held(model, owner)).values(lease_until=until))
        still = set(session.scalars(select(model.id).where(model.id.in_(rows), held(model, owner))).all())
        session.commit()
    return still

"""What an admin looks at: the users, the bots, and the queues (versions
waiting for or in a build, matches waiting for or being played). Shared by
`tarvik arena admin users|bots|queues` and the admin page."""

from __future__ import annotations

from datetime import UTC, datetime
from typing import Any

from sqlalchemy import func, or_, select
from sqlalchemy.orm import Session, aliased

from tarvik.arena.models import Bot, BotVersion, Match, MatchPlayer, User
from tarvik.arena.reads import when

# The page and the command show at most this many rows of each list.
MAX_ROWS = 1000


def users(db: Session, limit: int = MAX_ROWS) -> list[dict[str, Any]]:
    bots = select(Bot.owner_id, func.count(Bot.id).label("bots")).group_by(Bot.owner_id).subquery()
    rows = db.execute(select(User.id, User.username, User.is_admin, User.disabled, User.created_at, bots.c.bots)
                      .outerjoin(bots, bots.c.owner_id == User.id).order_by(User.id).limit(limit)).all()
    return [{"id": row.id, "username": row.username, "admin": row.is_admin, "disabled": row.disabled,
             "bots": row.bots or 0, "created_at": when(row.created_at)} for row in rows]


def bots(db: Session, limit: int = MAX_ROWS) -> list[dict[str, Any]]:
    live = aliased(BotVersion)
    versions = select(BotVersion.bot_id, func.max(BotVersion.version).label("newest")) \
        .group_by(BotVersion.bot_id).subquery()
    rows = db.execute(select(Bot.id, Bot.name, User.username, Bot.disabled, Bot.games, Bot.score.label("score"),
                             live.version.label("live"), versions.c.newest)
                      .join(User, User.id == Bot.owner_id)
                      .outerjoin(live, live.id == Bot.active_version_id)
                      .outerjoin(versions, versions.c.bot_id == Bot.id)
                      .order_by(Bot.id).limit(limit)).all()
    return [{"id": row.id, "name": row.name, "owner": row.username, "disabled": row.disabled, "games": row.games,
             "score": row.score, "live_version": row.live, "newest_version": row.newest} for row in rows]


def queues(db: Session, limit: int = MAX_ROWS) -> dict[str, list[dict[str, Any]]]:
    """Builds and matches not done yet; `running` while a live lease holds them."""
    now = datetime.now(UTC)
    builds = db.execute(select(BotVersion.id, BotVersion.bot_id, Bot.name, BotVersion.version, BotVersion.attempts,
                               BotVersion.lease_owner, BotVersion.lease_until, BotVersion.submitted_at)
                        .join(Bot, Bot.id == BotVersion.bot_id)
                        .where(BotVersion.status == "building").order_by(BotVersion.id).limit(limit)).all()
    matches = db.execute(select(Match.id, Match.map_name, Match.status, Match.attempts, Match.lease_owner,
                                Match.lease_until, Match.created_at)
                         .where(or_(Match.status == "queued", Match.status == "running"))
                         .order_by(Match.id).limit(limit)).all()
    seats = _bots_of(db, [match.id for match in matches])
    return {
        "builds": [{"version_id": row.id, "bot": row.bot_id, "name": row.name, "version": row.version,
                    "state": _state(row.lease_owner, row.lease_until, now), "attempts": row.attempts,
                    "worker": row.lease_owner, "since": when(row.submitted_at)} for row in builds],
        "matches": [{"id": row.id, "map": row.map_name, "bots": seats.get(row.id, []),
                     "state": "running" if row.status == "running" and _state(row.lease_owner, row.lease_until,
                                                                               now) == "running" else "queued",
                     "attempts": row.attempts, "worker": row.lease_owner, "since": when(row.created_at)}
                    for row in matches],
    }


def _state(owner: str | None, until: datetime | None, now: datetime) -> str:
    if owner is None or until is None:
        return "queued"
    until = until if until.tzinfo is not None else until.replace(tzinfo=UTC)
    return "running" if until > now else "queued"


def _bots_of(db: Session, match_ids: list[int]) -> dict[int, list[str]]:
    if not match_ids:
        return {}
    rows = db.execute(select(MatchPlayer.match_id, Bot.name).join(Bot, Bot.id == MatchPlayer.bot_id)
                      .where(MatchPlayer.match_id.in_(match_ids)).order_by(MatchPlayer.match_id, MatchPlayer.seat))
    found: dict[int, list[str]] = {}
    for match_id, name in rows:
        found.setdefault(match_id, []).append(name)
    return found


def report(db: Session, what: str) -> str:
    """`users`, `bots` or `queues` as text for the terminal."""
    if what == "users":
        return as_text("users", users(db))
    if what == "bots":
        return as_text("bots", bots(db))
    found = queues(db)
    return as_text("builds", found["builds"]) + "\n" + as_text("matches", found["matches"])


def as_text(title: str, rows: list[dict[str, Any]]) -> str:
    """A plain table for the terminal: a header line, then one line a row."""
    if not rows:
        return f"{title}: none"
    columns = list(rows[0])
    cells = [[_cell(row[column]) for column in columns] for row in rows]
    widths = [max(len(column), *(len(line[i]) for line in cells)) for i, column in enumerate(columns)]
    lines = ["  ".join(column.ljust(width) for column, width in zip(columns, widths)).rstrip()]
    lines += ["  ".join(cell.ljust(width) for cell, width in zip(line, widths)).rstrip() for line in cells]
    return f"{title}:\n" + "\n".join(lines)


def _cell(value: Any) -> str:
    if value is None:
        return "-"
    if isinstance(value, bool):
        return "yes" if value else "no"
    if isinstance(value, float):
        return f"{value:.2f}"
    if isinstance(value, list):
        return ",".join(str(item) for item in value) or "-"
    return str(value)

"""The read side shared by the API and the pages: the leaderboard, a bot with
its versions and rating history, lists of matches. Each list is one or two
queries however long it is (no query per row)."""

from __future__ import annotations

from datetime import UTC, datetime
from typing import Any

from sqlalchemy import select
from sqlalchemy.orm import Session, aliased

from tarvik.arena.models import Bot, BotVersion, Match, MatchPlayer, User
from tarvik.ranking import competition_ranks

MAX_LIMIT = 200
DEFAULT_LIMIT = 50


def when(moment: datetime | None) -> str | None:
    """ISO 8601 in UTC (SQLite hands back naive datetimes; they were stored as UTC)."""
    if moment is None:
        return None
    if moment.tzinfo is None:
        moment = moment.replace(tzinfo=UTC)
    return moment.astimezone(UTC).isoformat().replace("+00:00", "Z")


def leaderboard(db: Session) -> list[dict[str, Any]]:
    """Bots in play (a ready version, neither they nor their owner disabled),
    best score first; equal scores share a rank."""
    active = aliased(BotVersion)
    score = Bot.score.label("score")
    rows = db.execute(
        select(Bot.id, Bot.name, User.username, active.language, Bot.mu, Bot.sigma, score, Bot.games)
        .join(User, Bot.owner_id == User.id)
        .join(active, active.id == Bot.active_version_id)
        .where(Bot.disabled.is_(False), User.disabled.is_(False))
        .order_by(score.desc(), Bot.id)).all()
    ranks = competition_ranks([-row.score for row in rows])
    return [{"rank": rank, "id": bot_id, "name": name, "owner": owner, "language": language,
             "mu": mu, "sigma": sigma, "score": score_, "games": games}
            for rank, (bot_id, name, owner, language, mu, sigma, score_, games) in zip(ranks, rows)]


def bot_status(bot: Bot) -> str:
    """"ready" while a version is in play; otherwise the newest version's status."""
    if bot.disabled:
        return "disabled"
    if bot.active_version_id is not None:
        return "ready"
    return bot.versions[-1].status if bot.versions else "building"


def bot_language(bot: Bot) -> str:
    for version in bot.versions:
        if version.id == bot.active_version_id:
            return version.language
    return bot.versions[-1].language if bot.versions else bot.language


def live_version(bot: Bot) -> int | None:
    """The number of the version in play, if any."""
    return next((version.version for version in bot.versions if version.id == bot.active_version_id), None)


def bot_view(bot: Bot, show_logs: bool) -> dict[str, Any]:
    versions = []
    for version in bot.versions:
        entry: dict[str, Any] = {"version": version.version, "status": version.status,
                                 "submitted_at": when(version.submitted_at),
                                 "live": version.id == bot.active_version_id}
        if show_logs:
            entry["log"] = version.log
        versions.append(entry)
    return {"id": bot.id, "name": bot.name, "owner": bot.owner.username, "language": bot_language(bot),
            "status": bot_status(bot), "versions": versions, "live_version": live_version(bot),
            "rating": {"mu": bot.mu, "sigma": bot.sigma, "score": bot.score}, "games": bot.games}


def rating_history(db: Session, bot_id: int) -> list[tuple[datetime | None, float | None, float | None]]:
    """(finished_at, mu, sigma) after each of the bot's rated matches, oldest first."""
    rows = db.execute(
        select(Match.finished_at, MatchPlayer.mu_after, MatchPlayer.sigma_after)
        .join(Match, Match.id == MatchPlayer.match_id)
        .where(MatchPlayer.bot_id == bot_id, Match.status == "finished", MatchPlayer.mu_after.is_not(None))
        .order_by(Match.finished_at, Match.id)).all()
    return [(row[0], row[1], row[2]) for row in rows]  # mu_after is set on every rated seat


def matches(db: Session, bot_id: int | None = None, limit: int = DEFAULT_LIMIT,
            names: bool = False) -> list[dict[str, Any]]:
    """Finished matches, the most recent first (of one bot when `bot_id` is given)."""
    # Columns, not ORM objects: the list is read-only, and loading objects costs more than the query.
    query = select(Match.id, Match.map_name, Match.turns, Match.finished_reason, Match.finished_at) \
        .where(Match.status == "finished")
    if bot_id is not None:
        query = query.join(MatchPlayer, MatchPlayer.match_id == Match.id).where(MatchPlayer.bot_id == bot_id)
    found = db.execute(query.order_by(Match.finished_at.desc(), Match.id.desc()).limit(limit)).all()
    seats = players_of(db, [match.id for match in found])
    return [match_view(match, seats.get(match.id, []), names) for match in found]


def players_of(db: Session, match_ids: list[int]) -> dict[int, list[dict[str, Any]]]:
    if not match_ids:
        return {}
    rows = db.execute(
        select(MatchPlayer.match_id, MatchPlayer.bot_id, BotVersion.version, MatchPlayer.rank, MatchPlayer.score,
               MatchPlayer.status, Bot.name)
        .join(BotVersion, BotVersion.id == MatchPlayer.version_id)
        .join(Bot, Bot.id == MatchPlayer.bot_id)
        .where(MatchPlayer.match_id.in_(match_ids))
        .order_by(MatchPlayer.match_id, MatchPlayer.seat)).all()
    seats: dict[int, list[dict[str, Any]]] = {}
    for row in rows:
        seats.setdefault(row.match_id, []).append(
            {"bot": row.bot_id, "version": row.version, "rank": row.rank, "score": row.score,
             "status": row.status, "name": row.name})
    return seats


def match_view(match: Any, players: list[dict[str, Any]], names: bool = False) -> dict[str, Any]:
    """`match`: a Match, or a row with its id, map_name, turns, finished_reason and finished_at."""
    shown = players if names else [{key: value for key, value in seat.items() if key != "name"}
                                   for seat in players]
    return {"id": match.id, "map": match.map_name, "players": shown, "turns": match.turns,
            "finished_reason": match.finished_reason, "finished_at": when(match.finished_at)}

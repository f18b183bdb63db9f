"""Which version of a bot plays: the owner (or an admin) may put any ready
version back in play, a roll-back. A newer version that builds later takes
its place as usual (the builder makes the newest ready version live)."""

from __future__ import annotations

from sqlalchemy import select
from sqlalchemy.orm import Session

from tarvik.arena.accounts import AccountError
from tarvik.arena.models import Bot, BotVersion, User


def make_live(db: Session, user: User, bot: Bot, number: object) -> BotVersion:
    """Puts version `number` of `bot` in play; leaves committing to the caller.
    Raises AccountError (403 not theirs, 404 no such version, 409 not ready)."""
    if not (user.is_admin or user.id == bot.owner_id):
        raise AccountError("only the bot's owner and admins may choose the version that plays", 403)
    if isinstance(number, bool) or not isinstance(number, int):
        raise AccountError("the version must be a version number")
    version = db.scalar(select(BotVersion).where(BotVersion.bot_id == bot.id, BotVersion.version == number))
    if version is None:
        raise AccountError(f"bot {bot.id} has no version {number}", 404)
    if version.status != "ready":
        raise AccountError(f"version {number} is {version.status}: only a ready version can play", 409)
    bot.active_version_id = version.id
    bot.language = version.language
    return version

"""What `tarvik arena admin` does to the database, one action per function."""

from __future__ import annotations

from collections.abc import Callable
from typing import Any

from sqlalchemy import Engine
from sqlalchemy.orm import Session

from tarvik.arena import accounts, admin_views, password_reset
from tarvik.arena.db import session_factory
from tarvik.arena.models import ApiToken, ArenaState, Bot, User, WebSession, now, stored_id

MATCHMAKING = "matchmaking"


class AdminError(ValueError):
    """An action that cannot be done, in one line."""


def perform(engine: Engine, action: str, args: Any, read_password: Callable[[str], str]) -> str:
    with session_factory(engine)() as db:
        if action == "create-user":
            message = create_user(db, args.username, read_password(args.username), args.admin)
        elif action in ("promote", "demote"):
            message = set_admin(db, args.username, action == "promote")
        elif action in ("disable-user", "enable-user"):
            message = set_user_disabled(db, args.username, action == "disable-user")
        elif action in ("disable-bot", "enable-bot"):
            message = set_bot_disabled(db, args.bot, action == "disable-bot")
        elif action == "unlock":
            message = unlock(db, args.username)
        elif action in ("pause", "resume"):
            message = set_matchmaking(db, "paused" if action == "pause" else "on")
        elif action == "invite":
            message = accounts.new_invitation(db)
        elif action in ("users", "bots", "queues"):
            message = admin_views.report(db, action)
        elif action == "reset-password":
            message = reset_password(db, args.username)
        else:
            raise AdminError(f"unknown action {action!r}")
        db.commit()
        return message


def create_user(db: Session, username: str, password: str, admin: bool) -> str:
    try:
        user = accounts.create_user(db, username, password, is_admin=admin)
    except accounts.AccountError as failure:
        raise AdminError(str(failure)) from None
    return f"created {'admin' if admin else 'user'} {user.username} (id {user.id})"


def _user(db: Session, username: str) -> User:
    user = accounts.find_user(db, username)
    if user is None:
        raise AdminError(f"no user named {username!r}")
    return user


def reset_password(db: Session, username: str) -> str:
    user = _user(db, username)
    code = password_reset.issue(db, user)
    return (f"one-time password-reset code for {user.username} (shown once, valid for "
            f"{password_reset.VALID_HOURS} hours; earlier codes no longer serve):\n{code}\n"
            f"{user.username} sets a new password with it at {password_reset.PAGE} on the arena's site")


def set_admin(db: Session, username: str, admin: bool) -> str:
    user = _user(db, username)
    user.is_admin = admin
    return f"{user.username} is {'now' if admin else 'no longer'} an admin"


def set_user_disabled(db: Session, username: str, disabled: bool) -> str:
    user = _user(db, username)
    user.disabled = disabled
    if disabled:
        # Logged-in browsers and API tokens stop working with the account.
        db.query(WebSession).filter_by(user_id=user.id).delete()
        db.query(ApiToken).filter_by(user_id=user.id).delete()
    return f"{user.username} is {'disabled' if disabled else 'enabled'}"


def unlock(db: Session, username: str) -> str:
    user = _user(db, username)
    user.unlocked_at = now()
    return f"{user.username} may log in again from every address"


def set_bot_disabled(db: Session, bot_id: int, disabled: bool) -> str:
    bot = db.get(Bot, bot_id) if stored_id(bot_id) else None
    if bot is None:
        raise AdminError(f"no bot {bot_id}")
    bot.disabled = disabled
    return f"bot {bot_id} ({bot.name}) is {'disabled' if disabled else 'enabled'}"


def set_matchmaking(db: Session, value: str) -> str:
    state = db.get(ArenaState, MATCHMAKING)
    if state is None:
        db.add(ArenaState(key=MATCHMAKING, value=value))
    else:
        state.value = value
    return "matchmaking is paused" if value == "paused" else "matchmaking is on"

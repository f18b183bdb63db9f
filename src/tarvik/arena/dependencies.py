"""What the API and the pages take from each request (FastAPI dependencies):
the arena, a database session, the user (by bearer token, or by session
cookie on reads), and the bots, matches and data files that a path names."""

from __future__ import annotations

from collections.abc import Iterator
from pathlib import Path
from typing import Annotated

from fastapi import Depends, HTTPException, Request
from sqlalchemy.orm import Session

from tarvik.arena import accounts
from tarvik.arena.disk import short_of_space
from tarvik.arena.models import Bot, Match, User, stored_id
from tarvik.arena.settings import Settings

SESSION_COOKIE = "arena_session"


def arena_of(request: Request):  # type: ignore[no-untyped-def]
    return request.app.state.arena


def database(request: Request) -> Iterator[Session]:
    with arena_of(request).sessions() as db:
        yield db


Database = Annotated[Session, Depends(database)]


def current_user(request: Request, db: Database) -> User | None:
    header = request.headers.get("authorization")
    if header is not None:
        scheme, _, token = header.partition(" ")
        user = accounts.user_of_token(db, token.strip()) if scheme.lower() == "bearer" and token.strip() else None
        if user is None:
            raise HTTPException(401, "the token is not valid", {"WWW-Authenticate": "Bearer"})
        return user
    key = request.cookies.get(SESSION_COOKIE)
    if key and request.method in ("GET", "HEAD"):
        found = accounts.find_session(db, key)
        return found[1] if found else None
    return None


def signed_in(user: Annotated[User | None, Depends(current_user)]) -> User:
    if user is None:
        raise HTTPException(401, "authentication required: Authorization: Bearer TOKEN",
                            {"WWW-Authenticate": "Bearer"})
    return user


Viewer = Annotated[User | None, Depends(current_user)]
SignedIn = Annotated[User, Depends(signed_in)]


def find_bot(db: Session, bot_id: int) -> Bot:
    bot = db.get(Bot, bot_id) if stored_id(bot_id) else None
    if bot is None:
        raise HTTPException(404, f"no bot {bot_id}")
    return bot


def may_see_private(user: User | None, bot: Bot) -> bool:
    return user is not None and (user.is_admin or user.id == bot.owner_id)


def check_space(settings: Settings) -> None:
    """507 while the data directory is short of space (uploads wait)."""
    if short_of_space(settings.data, settings.min_free_mb):
        raise HTTPException(507, "the server's disk is nearly full: uploads wait until there is room again; "
                                 "try again later")


def find_match(db: Session, match_id: int) -> Match:
    match = db.get(Match, match_id) if stored_id(match_id) else None
    if match is None:
        raise HTTPException(404, f"no match {match_id}")
    return match


def data_file(request: Request, relative: str | None) -> Path | None:
    """A file the database names, relative to the data directory: None when
    it is missing or the name would lead out of the directory."""
    if not relative:
        return None
    data = arena_of(request).settings.data.resolve()
    path = (data / relative).resolve()
    if not path.is_relative_to(data) or not path.is_file():
        return None
    return path

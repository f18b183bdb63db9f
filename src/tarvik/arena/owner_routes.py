"""What an owner does to their own bot besides uploading: choose the version
that plays, through the API (bearer token) and the bot page's form (session
and CSRF token)."""

from __future__ import annotations

from typing import Annotated

from fastapi import APIRouter, Form, HTTPException
from fastapi.responses import Response
from pydantic import BaseModel

from tarvik.arena import reads
from tarvik.arena.accounts import AccountError
from tarvik.arena.dependencies import Database, SignedIn, find_bot
from tarvik.arena.live_version import make_live
from tarvik.arena.web import Visitor

api_router = APIRouter()
web_router = APIRouter(include_in_schema=False)


class LiveChoice(BaseModel):
    version: int


@api_router.put("/bots/{bot_id}/live")
def put_live_version(bot_id: int, body: LiveChoice, user: SignedIn, db: Database) -> dict[str, object]:
    bot = find_bot(db, bot_id)
    try:
        make_live(db, user, bot, body.version)
    except AccountError as failure:
        raise HTTPException(failure.status, str(failure)) from None
    db.commit()
    return reads.bot_view(bot, True)


@web_router.post("/bots/{bot_id}/live")
def choose_live_version(bot_id: int, visit: Visitor, version: Annotated[int, Form()],
                        csrf: Annotated[str, Form()] = "") -> Response:
    visit.check_csrf(csrf)
    if visit.user is None:
        raise HTTPException(401, "log in to choose the version that plays")
    bot = find_bot(visit.db, bot_id)
    try:
        make_live(visit.db, visit.user, bot, version)
    except AccountError as failure:
        raise HTTPException(failure.status, str(failure)) from None
    visit.db.commit()
    return visit.redirect(f"/bots/{bot.id}")

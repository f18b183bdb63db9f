"""The JSON API, `/api/v1`. Calls authenticate with `Authorization: Bearer
TOKEN`; reads also accept the browser's session cookie (never writes: a
cookie rides along on requests other sites make, a bearer token does not)."""

from __future__ import annotations

import gzip
from collections.abc import Callable, Iterator
from pathlib import Path
from typing import Annotated

import orjson
from fastapi import APIRouter, File, Form, HTTPException, Query, Request, UploadFile
from fastapi.responses import FileResponse, Response, StreamingResponse
from pydantic import BaseModel
from starlette.concurrency import run_in_threadpool
from sqlalchemy.orm import Session

from tarvik.arena import accounts, front_door, reads
from tarvik.arena.accounts import AccountError
from tarvik.arena.dependencies import (Database, SignedIn, Viewer, arena_of, check_space, data_file, find_bot,
                                       find_match, may_see_private)
from tarvik.arena.models import Bot
from tarvik.arena.models import MAX_ID
from tarvik.arena.uploads import UploadError
from tarvik.arena.versions import add_version

router = APIRouter()


class Credentials(BaseModel):
    username: str
    password: str
    invitation: str | None = None


def refuse(failure: AccountError | UploadError) -> HTTPException:
    retry_after = getattr(failure, "retry_after", None)
    headers = {"Retry-After": str(retry_after)} if retry_after is not None else None
    return HTTPException(getattr(failure, "status", 400), str(failure), headers)


@router.post("/users", status_code=201)
async def create_user(body: Credentials, request: Request, db: Database) -> dict[str, object]:
    try:
        user = await front_door.sign_up(arena_of(request), db, front_door.client_address(request), body.username,
                                        body.password, body.invitation)
    except AccountError as failure:
        raise refuse(failure) from None
    return {"id": user.id, "username": user.username}


@router.post("/tokens", status_code=201)
async def create_token(body: Credentials, request: Request, db: Database) -> dict[str, str]:
    try:
        user = await front_door.log_in(arena_of(request), db, front_door.client_address(request), body.username,
                                       body.password)
    except AccountError as failure:
        raise refuse(failure) from None

    def issue() -> str:
        token = accounts.new_token(db, user)
        db.commit()
        return token
    return {"token": await run_in_threadpool(issue)}


@router.post("/bots", status_code=201)
def upload_bot(user: SignedIn, request: Request, db: Database, package: Annotated[UploadFile, File()],
               name: Annotated[str | None, Form()] = None) -> dict[str, object]:
    arena = arena_of(request)
    check_space(arena.settings)
    try:
        version = add_version(db, arena.settings, arena.limits, user, name, package.file)
    except (AccountError, UploadError) as failure:
        raise refuse(failure) from None
    bot = db.get(Bot, version.bot_id)
    assert bot is not None
    return {"id": bot.id, "name": bot.name, "version": version.version, "status": version.status}


@router.get("/bots/{bot_id}")
def get_bot(bot_id: int, user: Viewer, db: Database) -> dict[str, object]:
    bot = find_bot(db, bot_id)
    return reads.bot_view(bot, may_see_private(user, bot))


@router.get("/bots/{bot_id}/package")
def get_package(bot_id: int, user: SignedIn, request: Request, db: Database) -> Response:
    bot = find_bot(db, bot_id)
    if not may_see_private(user, bot):
        raise HTTPException(403, "only the bot's owner and admins may download its package")
    newest = bot.versions[-1] if bot.versions else None
    path = data_file(request, newest.archive_path if newest else None)
    if newest is None or path is None:
        raise HTTPException(404, f"bot {bot_id} has no package")
    kind = "application/zip" if path.suffix == ".zip" else "application/gzip"
    return FileResponse(path, media_type=kind, filename=f"{bot.name}-{newest.version}{_suffix(path)}")


# The long lists go out through orjson directly: FastAPI's generic encoder
# costs more than the query on a board of a thousand bots. A kept answer is
# served on the event loop itself, without a thread or a database session.
@router.get("/leaderboard")
async def get_leaderboard(request: Request) -> Response:
    return json_bytes(await recent_answer(request, "leaderboard", lambda db: {"bots": reads.leaderboard(db)}))


@router.get("/matches")
async def list_matches(request: Request, bot: Annotated[int | None, Query(ge=1, le=MAX_ID)] = None,
                       limit: Annotated[int, Query(ge=1, le=reads.MAX_LIMIT)] = reads.DEFAULT_LIMIT) -> Response:
    def answer(db: Session) -> dict[str, object]:
        return {"matches": reads.matches(db, bot, limit)}
    # One bot's matches are asked for rarely and cost little: only the common list is kept.
    return json_bytes(await recent_answer(request, ("matches", limit) if bot is None else None, answer))


async def recent_answer(request: Request, key: object, compute: Callable[[Session], object]) -> bytes:
    arena = arena_of(request)
    kept = arena.recent.fresh(key) if key is not None else None
    if kept is not None:
        return kept

    def computed() -> bytes:
        with arena.sessions() as db:
            return orjson.dumps(compute(db))
    if key is None:
        return await run_in_threadpool(computed)
    return await run_in_threadpool(arena.recent.get, key, computed)


def json_bytes(document: bytes) -> Response:
    return Response(document, media_type="application/json")


@router.get("/matches/{match_id}")
def get_match(match_id: int, db: Database) -> dict[str, object]:
    match = find_match(db, match_id)
    view = reads.match_view(match, reads.players_of(db, [match.id]).get(match.id, []))
    view["status"] = match.status
    return view


@router.get("/matches/{match_id}/record")
def get_record(match_id: int, request: Request, db: Database) -> Response:
    path = data_file(request, find_match(db, match_id).record_path)
    if path is None:
        raise HTTPException(404, f"match {match_id} has no record yet")
    return FileResponse(path, media_type="application/json")


@router.get("/matches/{match_id}/replay")
def get_replay(match_id: int, request: Request, db: Database) -> Response:
    path = data_file(request, find_match(db, match_id).replay_path)
    if path is None:
        raise HTTPException(404, f"match {match_id} has no replay yet")
    if accepts_gzip(request):
        return FileResponse(path, media_type="application/json",
                            headers={"Content-Encoding": "gzip", "Vary": "Accept-Encoding"})
    return StreamingResponse(_gunzip(path), media_type="application/json", headers={"Vary": "Accept-Encoding"})


@router.get("/health")
async def health() -> dict[str, bool]:  # on the event loop: it answers while every request thread is busy
    return {"ok": True}


def accepts_gzip(request: Request) -> bool:
    for part in request.headers.get("accept-encoding", "").split(","):
        coding, _, parameters = part.strip().partition(";")
        if coding.strip().lower() in ("gzip", "*") and parameters.replace(" ", "") not in ("q=0", "q=0.0"):
            return True
    return False


def _gunzip(path: Path) -> Iterator[bytes]:
    with gzip.open(path, "rb") as stream:
        while chunk := stream.read(64 * 1024):
            yield chunk


def _suffix(path: Path) -> str:
    return ".tar.gz" if path.name.endswith(".tar.gz") else path.suffix

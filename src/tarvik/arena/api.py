"""The JSON API, `/api/v1`. Calls authenticate with `Authorization: Bearer
TOKEN`; reads also accept the browser's session cookie (never writes: a
cookie rides along on requests other sites make, a bearer token does not)."""

from __future__ import annotations

import gzip
from collections.abc import Callable, Iterator
from pathlib import Path
from typing import Annotated

import orjson
from fastapi import APIRouter, Depends, File, Form, HTTPException, Query, Request, UploadFile
from fastapi.responses import FileResponse, Response, StreamingResponse
from pydantic import BaseModel
from starlette.concurrency import run_in_threadpool
from sqlalchemy.orm import Session

from tarvik.arena import accounts, front_door, reads
from tarvik.arena.accounts import AccountError
from tarvik.arena.disk import short_of_space
from tarvik.arena.models import MAX_ID, Bot, Match, User, stored_id
from tarvik.arena.settings import Settings
from tarvik.arena.uploads import UploadError
from tarvik.arena.versions import add_version

router = APIRouter()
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


def check_space(settings: Settings) -> None:
    if short_of_space(settings.data, settings.min_free_mb):
        raise HTTPException(507, "the server's disk is nearly full: uploads wait until there is room again; "
                                 "try again later")


def find_bot(db: Session, bot_id: int) -> Bot:
    bot = db.get(Bot, bot_id) if stored_id(bot_id) else None
    if bot is None:
        raise HTTPException(404, f"no bot {bot_id}")
    return bot


def may_see_private(user: User | None, bot: Bot) -> bool:
    return user is not None and (user.is_admin or user.id == bot.owner_id)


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


def find_match(db: Session, match_id: int) -> Match:
    match = db.get(Match, match_id) if stored_id(match_id) else None
    if match is None:
        raise HTTPException(404, f"no match {match_id}")
    return match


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


def _suffix(path: Path) -> str:
    return ".tar.gz" if path.name.endswith(".tar.gz") else path.suffix

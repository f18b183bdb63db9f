"""The arena's pages: server-rendered with Jinja (autoescaped), one style
sheet and one small script from `static/`, no inline script (the policy
forbids it).

A browser logs in with a session cookie (HttpOnly, SameSite=Lax, Secure
when the request came over TLS). Every form carries a CSRF token, checked on
every POST: the session's own token once logged in, before that an HMAC of
a random visitor cookie under the server's signing key.
"""

from __future__ import annotations

import gzip
from pathlib import Path
from typing import Annotated, Any

import orjson
from fastapi import APIRouter, Depends, FastAPI, File, Form, HTTPException, Request, UploadFile
from fastapi.responses import HTMLResponse, RedirectResponse, Response
from fastapi.staticfiles import StaticFiles
from jinja2 import Environment, PackageLoader, select_autoescape
from sqlalchemy import select
from sqlalchemy.orm import Session
from starlette.concurrency import run_in_threadpool

from tarvik.arena import accounts, front_door, reads, security
from tarvik.arena.accounts import AccountError
from tarvik.arena.dependencies import (SESSION_COOKIE, Database, arena_of, check_space, data_file, find_bot,
                                       find_match, may_see_private)
from tarvik.arena.chart import moment_tag, rating_chart
from tarvik.arena.models import Bot, User, WebSession
from tarvik.arena.uploads import UploadError, reason
from tarvik.arena.versions import add_version

router = APIRouter(include_in_schema=False)
VISITOR_COOKIE = "arena_visitor"
STATIC = Path(__file__).parent / "static"
RECENT_MATCHES = 20

templates = Environment(loader=PackageLoader("tarvik.arena", "templates"), autoescape=select_autoescape(default=True),
                        trim_blocks=True, lstrip_blocks=True)
templates.filters["moment"] = moment_tag


def mount_static(app: FastAPI) -> None:
    app.mount("/static", StaticFiles(directory=STATIC), name="static")


class Visit:
    """Who is looking (a logged-in user or not) and the CSRF token of their forms."""

    def __init__(self, request: Request, db: Session) -> None:
        self.request = request
        self.db = db
        self.session: WebSession | None = None
        self.user: User | None = None
        self.new_visitor: str | None = None
        key = request.cookies.get(SESSION_COOKIE)
        found = accounts.find_session(db, key) if key else None
        if found is not None:
            self.session, self.user = found

    @property
    def csrf(self) -> str:
        if self.session is not None:
            return self.session.csrf_token
        visitor = self.request.cookies.get(VISITOR_COOKIE) or self.new_visitor
        if not visitor:
            self.new_visitor = visitor = security.new_key()
        return security.sign(arena_of(self.request).secret, visitor)

    def check_csrf(self, token: str | None) -> None:
        expected: str | None
        if self.session is not None:
            expected = self.session.csrf_token
        else:
            visitor = self.request.cookies.get(VISITOR_COOKIE)
            expected = security.sign(arena_of(self.request).secret, visitor) if visitor else None
        if not security.same(token, expected):
            raise HTTPException(403, "the form is out of date or was not sent from this site: reload it and "
                                     "try again")

    def page(self, template: str, status: int = 200, headers: dict[str, str] | None = None,
             **values: Any) -> HTMLResponse:
        body = templates.get_template(template).render(user=self.user, csrf=self.csrf, **values)
        response = HTMLResponse(body, status, headers)
        response.headers["Cache-Control"] = "no-store"
        if self.new_visitor:
            set_cookie(self.request, response, VISITOR_COOKIE, self.new_visitor)
        return response

    def redirect(self, url: str) -> RedirectResponse:
        return RedirectResponse(url, status_code=303)


def visit(request: Request, db: Database) -> Visit:
    return Visit(request, db)


Visitor = Annotated[Visit, Depends(visit)]


def set_cookie(request: Request, response: Response, name: str, value: str, max_age: int | None = None) -> None:
    response.set_cookie(name, value, max_age=max_age, path="/", httponly=True, samesite="lax",
                        secure=request.url.scheme == "https")


def error_page(request: Request, status: int, message: str, headers: dict[str, str] | None = None) -> Response:
    body = templates.get_template("error.html").render(user=None, csrf="", status=status, message=message)
    return HTMLResponse(body, status, headers)


@router.get("/", response_class=HTMLResponse)
def leaderboard_page(visit: Visitor) -> Response:
    return visit.page("leaderboard.html", bots=reads.leaderboard(visit.db),
                      matches=reads.matches(visit.db, limit=10, names=True))


@router.get("/bots/{bot_id}", response_class=HTMLResponse)
def bot_page(bot_id: int, visit: Visitor) -> Response:
    bot = find_bot(visit.db, bot_id)
    private = may_see_private(visit.user, bot)
    view = reads.bot_view(bot, private)
    history = reads.rating_history(visit.db, bot.id)
    building = any(version["status"] == "building" for version in view["versions"])
    return visit.page("bot.html", bot=view, private=private, chart=rating_chart(history),
                      matches=reads.matches(visit.db, bot.id, RECENT_MATCHES, names=True), building=building)


@router.get("/matches/{match_id}", response_class=HTMLResponse)
def match_page(match_id: int, visit: Visitor) -> Response:
    match = find_match(visit.db, match_id)
    view = reads.match_view(match, reads.players_of(visit.db, [match.id]).get(match.id, []), names=True)
    return visit.page("match.html", match=view, match_status=match.status,
                      playable=data_file(visit.request, match.replay_path) is not None)


@router.get("/matches/{match_id}/viewer", response_class=HTMLResponse)
def viewer_page(match_id: int, request: Request, db: Database) -> Response:
    from tarvik.viewer.page import build
    from tarvik.viewer.replay import ReplayError

    match = find_match(db, match_id)
    replay = data_file(request, match.replay_path)
    if replay is None:
        raise HTTPException(404, f"match {match_id} has no replay yet")
    record = data_file(request, match.record_path)
    try:
        page = build(orjson.loads(gzip.decompress(replay.read_bytes())),
                     orjson.loads(record.read_bytes()) if record else None, title=f"match {match_id}")
    except (ReplayError, orjson.JSONDecodeError, OSError, EOFError) as failure:
        raise HTTPException(500, f"the replay of match {match_id} cannot be shown: {reason(failure)}") from None
    return HTMLResponse(page, headers={"Cache-Control": "private, max-age=3600"})


@router.get("/users/{username}", response_class=HTMLResponse)
def user_page(username: str, visit: Visitor) -> Response:
    owner = accounts.find_user(visit.db, username) if accounts.USERNAME.fullmatch(username) else None
    if owner is None:
        raise HTTPException(404, "no such user")
    bots = visit.db.scalars(select(Bot).where(Bot.owner_id == owner.id).order_by(Bot.name)).all()
    return visit.page("user.html", owner=owner, bots=[reads.bot_view(bot, False) for bot in bots])


@router.get("/signup", response_class=HTMLResponse)
def signup_form(visit: Visitor) -> Response:
    return visit.page("signup.html", mode=arena_of(visit.request).settings.signup, error=None)


@router.post("/signup", response_class=HTMLResponse)
async def signup(visit: Visitor, username: Annotated[str, Form()] = "", password: Annotated[str, Form()] = "",
           invitation: Annotated[str, Form()] = "", csrf: Annotated[str, Form()] = "") -> Response:
    visit.check_csrf(csrf)
    arena = arena_of(visit.request)
    try:
        user = await front_door.sign_up(arena, visit.db, front_door.client_address(visit.request), username, password,
                                  invitation or None)
    except AccountError as failure:
        return visit.page("signup.html", failure.status, mode=arena.settings.signup, error=str(failure),
                          username=username, headers=retry_after(failure))
    return await run_in_threadpool(log_in, visit, user, "/upload")


@router.get("/login", response_class=HTMLResponse)
def login_form(visit: Visitor) -> Response:
    return visit.page("login.html", error=None)


@router.post("/login", response_class=HTMLResponse)
async def login(visit: Visitor, username: Annotated[str, Form()] = "", password: Annotated[str, Form()] = "",
          csrf: Annotated[str, Form()] = "") -> Response:
    visit.check_csrf(csrf)
    try:
        user = await front_door.log_in(arena_of(visit.request), visit.db, front_door.client_address(visit.request),
                                 username, password)
    except AccountError as failure:
        return visit.page("login.html", failure.status, error=str(failure), username=username,
                          headers=retry_after(failure))
    return await run_in_threadpool(log_in, visit, user, f"/users/{user.username}")


def retry_after(failure: AccountError) -> dict[str, str]:
    seconds = getattr(failure, "retry_after", None)
    return {"Retry-After": str(seconds)} if seconds is not None else {}


def log_in(visit: Visit, user: User, target: str) -> Response:
    key, _ = accounts.new_session(visit.db, user)
    visit.db.commit()
    response = visit.redirect(target)
    set_cookie(visit.request, response, SESSION_COOKIE, key, max_age=accounts.SESSION_DAYS * 86400)
    return response


@router.post("/logout")
def logout(visit: Visitor, csrf: Annotated[str, Form()] = "") -> Response:
    visit.check_csrf(csrf)
    key = visit.request.cookies.get(SESSION_COOKIE)
    if key:
        accounts.end_session(visit.db, key)
        visit.db.commit()
    response = visit.redirect("/")
    response.delete_cookie(SESSION_COOKIE, path="/", httponly=True, samesite="lax",
                           secure=visit.request.url.scheme == "https")
    return response


@router.get("/upload", response_class=HTMLResponse)
def upload_form(visit: Visitor) -> Response:
    if visit.user is None:
        return visit.redirect("/login")
    return visit.page("upload.html", error=None)


@router.post("/upload", response_class=HTMLResponse)
def upload(visit: Visitor, package: Annotated[UploadFile, File()], name: Annotated[str, Form()] = "",
           csrf: Annotated[str, Form()] = "") -> Response:
    visit.check_csrf(csrf)
    if visit.user is None:
        raise HTTPException(401, "log in to upload a bot")
    arena = arena_of(visit.request)
    check_space(arena.settings)
    try:
        version = add_version(visit.db, arena.settings, arena.limits, visit.user, name or None, package.file)
    except (AccountError, UploadError) as failure:
        return visit.page("upload.html", getattr(failure, "status", 400), error=str(failure), name=name,
                          headers=retry_after(failure) if isinstance(failure, AccountError) else None)
    return visit.redirect(f"/bots/{version.bot_id}")

"""The arena's web application: the JSON API under `/api/v1` and the pages,
one ASGI app (FastAPI) over one database.

Every response carries the security headers; request bodies are capped while
they stream in (an upload's cap, or a small one for forms and JSON); errors
are `{"error": "..."}` under `/api` and a short page elsewhere, never a
traceback.
"""

from __future__ import annotations

import asyncio
import logging
import re
from collections.abc import AsyncIterator
from contextlib import asynccontextmanager
from dataclasses import dataclass, field
from typing import Any

from fastapi import FastAPI, Request
from fastapi import HTTPException as ApiHTTPException
from fastapi.exceptions import RequestValidationError
from fastapi.responses import JSONResponse, Response
from sqlalchemy import Engine
from sqlalchemy.exc import OperationalError
from sqlalchemy.exc import TimeoutError as PoolTimeout
from sqlalchemy.orm import Session, sessionmaker
from starlette.exceptions import HTTPException
from starlette.types import ASGIApp, Message, Receive, Scope, Send

from tarvik.arena import security
from tarvik.arena.cache import Recent
from tarvik.arena.responses import error_response
from tarvik.arena.db import session_factory
from tarvik.arena.settings import Settings
from tarvik.arena.uploads import UploadLimits

API = "/api/v1"
# Forms and JSON bodies are small; only the upload routes take an archive.
SMALL_BODY = 64 * 1024
MULTIPART_SLACK = 64 * 1024
UPLOAD_PATHS = (f"{API}/bots", "/upload")
VIEWER_PATH = re.compile(r"/matches/\d+/viewer")
# How old the leaderboard and the latest matches may be when served.
READ_CACHE_S = 1.0

log = logging.getLogger("tarvik.arena")


@dataclass
class Arena:
    """What every request needs, kept on `app.state.arena`."""
    settings: Settings
    engine: Engine
    sessions: sessionmaker[Session]
    secret: bytes
    limits: UploadLimits = field(default_factory=UploadLimits)
    logins: security.LoginLimits = field(default_factory=security.LoginLimits)
    recent: Recent = field(default_factory=lambda: Recent(READ_CACHE_S))
    signups: security.SignupLimits = field(default_factory=security.SignupLimits)
    hashing: security.HashPool = field(default_factory=security.HashPool)


def create_app(settings: Settings, engine: Engine, *, limits: UploadLimits | None = None,
               logins: security.LoginLimits | None = None, secret: bytes | None = None,
               read_cache: Recent | None = None, signups: security.SignupLimits | None = None) -> FastAPI:
    from tarvik.arena import admin_routes, api, health, logs, metrics, owner_routes, web

    settings.data.mkdir(parents=True, exist_ok=True)
    arena = Arena(settings, engine, session_factory(engine),
                  secret if secret is not None else security.load_secret(settings.data),
                  limits or UploadLimits(), logins or security.LoginLimits(), read_cache or Recent(READ_CACHE_S),
                  signups or security.SignupLimits(settings.signups_per_address, settings.signups_per_hour),
                  security.HashPool(settings.hash_workers, settings.hash_queue))
    app = FastAPI(title="tarvik arena", version="1", openapi_url=f"{API}/openapi.json", docs_url=None,
                  redoc_url=None, lifespan=_maintenance)
    app.state.arena = arena
    app.include_router(api.router, prefix=API)
    app.include_router(health.router, prefix=API)
    app.add_api_route("/metrics", metrics.metrics_route, methods=["GET"], include_in_schema=False)
    app.include_router(owner_routes.api_router, prefix=API)
    app.include_router(web.router)
    app.include_router(owner_routes.web_router)
    app.include_router(admin_routes.router)
    web.mount_static(app)
    app.add_exception_handler(HTTPException, _http_error)
    app.add_exception_handler(RequestValidationError, _invalid_request)
    app.add_exception_handler(OperationalError, health.database_unavailable)
    app.add_middleware(Guard, limits=arena.limits)
    app.add_middleware(metrics.RequestMetrics)  # outside Guard: sees the status it answers
    app.add_middleware(logs.RequestLog)
    return app


STATISTICS_EVERY_S = 600.0


@asynccontextmanager
async def _maintenance(app: FastAPI) -> AsyncIterator[None]:
    """Keeps SQLite's planner statistics current while the server runs: without
    them it reads one bot's matches by walking the whole match list."""
    engine = app.state.arena.engine

    async def refresh() -> None:
        while True:
            try:
                await asyncio.to_thread(refresh_statistics, engine)
            except Exception as failure:  # a busy database: next time
                log.warning("arena: planner statistics not refreshed: %s", failure)
            await asyncio.sleep(STATISTICS_EVERY_S)

    task = asyncio.create_task(refresh())
    try:
        yield
    finally:
        task.cancel()


def refresh_statistics(engine: Engine) -> None:
    """SQLite only (PostgreSQL's autovacuum does this); sampled, so quick on big tables."""
    if engine.dialect.name != "sqlite":
        return
    with engine.connect() as connection:
        connection.exec_driver_sql("PRAGMA analysis_limit=2000")
        connection.exec_driver_sql("ANALYZE")
        connection.commit()


async def _http_error(request: Request, failure: Exception) -> Response:
    assert isinstance(failure, HTTPException)
    return error_response(request, failure.status_code, str(failure.detail), dict(failure.headers or {}))


async def _invalid_request(request: Request, failure: Exception) -> Response:
    assert isinstance(failure, RequestValidationError)
    return error_response(request, 400, describe(failure.errors()))


async def _internal_error(scope: Scope, receive: Receive, send: Send, failure: Exception) -> None:
    log.error("internal error on %s %s", scope.get("method"), scope.get("path"), exc_info=failure)
    await error_response(Request(scope, receive), 500, "internal server error")(scope, receive, send)


def describe(errors: Any) -> str:
    """One line out of pydantic's list of errors: where, and what is wrong."""
    for error in errors:
        where = ".".join(str(part) for part in error.get("loc", ())
                         if isinstance(part, str) and part not in ("body", "query", "path"))
        message = str(error.get("msg", "invalid value"))
        return f"{where}: {message}" if where else message
    return "invalid request"


class Guard:
    """Adds the security headers to every response and caps request bodies as
    they stream in (a declared length over the cap is refused unread)."""

    def __init__(self, app: ASGIApp, limits: UploadLimits) -> None:
        self.app = app
        self.upload_cap = limits.max_bytes + MULTIPART_SLACK

    async def __call__(self, scope: Scope, receive: Receive, send: Send) -> None:
        if scope["type"] != "http":
            await self.app(scope, receive, send)
            return
        path = scope["path"]
        headers = security.security_headers(viewer=bool(VIEWER_PATH.fullmatch(path)))
        cap = self.upload_cap if path in UPLOAD_PATHS else SMALL_BODY

        async def send_with_headers(message: Message) -> None:
            if message["type"] == "http.response.start":
                message["headers"] = list(message.get("headers", [])) + headers
            await send(message)

        declared = _content_length(scope)
        if declared is not None and declared > cap:
            await _too_large(path, cap, send_with_headers)
            return
        received = 0

        async def capped_receive() -> Message:
            nonlocal received
            message = await receive()
            if message["type"] == "http.request":
                received += len(message.get("body", b""))
                if received > cap:
                    raise ApiHTTPException(413, f"the request body is larger than {cap} bytes")
            return message

        started = False

        async def send_and_note(message: Message) -> None:
            nonlocal started
            started = started or message["type"] == "http.response.start"
            await send_with_headers(message)

        try:
            await self.app(scope, capped_receive, send_and_note)
        except Exception as failure:
            # Here, not in an exception handler: those run outside this guard, without its headers.
            if started:
                raise
            if isinstance(failure, PoolTimeout):  # every database connection busy: a flood, not a fault
                log.warning("arena: no database connection free for %s %s", scope.get("method"), scope.get("path"))
                await error_response(Request(scope, receive), 503, "the server is busy: try again in a moment",
                                     {"Retry-After": "5"})(scope, receive, send_with_headers)
                return
            await _internal_error(scope, receive, send_with_headers, failure)


def _content_length(scope: Scope) -> int | None:
    for name, value in scope.get("headers", []):
        if name == b"content-length":
            try:
                return int(value)
            except ValueError:
                return None
    return None


async def _too_large(path: str, cap: int, send: Send) -> None:
    message = f"the request body is larger than {cap} bytes"
    if path.startswith("/api/"):
        import orjson
        body, kind = orjson.dumps({"error": message}), b"application/json"
    else:
        body, kind = f"413: {message}\n".encode(), b"text/plain; charset=utf-8"
    await send({"type": "http.response.start", "status": 413,
                "headers": [(b"content-type", kind), (b"content-length", str(len(body)).encode()),
                            (b"connection", b"close")]})
    await send({"type": "http.response.body", "body": body})

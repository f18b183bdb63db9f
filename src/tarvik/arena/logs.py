"""The arena's logs: one configuration for the server's own loggers and
uvicorn's (`--log-level`, `--log-format text|json`), on standard error, and
one line per request with its latency.

A request's line names its method, route path, status and time, never its
query string, headers or body: that is where tokens, passwords and session
keys travel, and none of them is ever logged.
"""

from __future__ import annotations

import logging
import sys
import time
from datetime import UTC, datetime
from typing import Any

import orjson
from starlette.types import ASGIApp, Message, Receive, Scope, Send

LEVELS = ("debug", "info", "warning", "error")
FORMATS = ("text", "json")
# What a request's line carries besides its message, in JSON logs.
REQUEST_FIELDS = ("method", "path", "status", "duration_ms", "client")

requests_log = logging.getLogger("tarvik.arena.requests")


class JsonLines(logging.Formatter):
    """One JSON object per line: time, level, logger, message, and a
    request's fields."""

    def format(self, record: logging.LogRecord) -> str:
        line: dict[str, Any] = {
            "time": datetime.fromtimestamp(record.created, UTC).isoformat(timespec="milliseconds"),
            "level": record.levelname.lower(), "logger": record.name, "message": record.getMessage()}
        for name in REQUEST_FIELDS:
            if hasattr(record, name):
                line[name] = getattr(record, name)
        if record.exc_info:
            line["exception"] = self.formatException(record.exc_info)
        return orjson.dumps(line, default=str).decode()


def configure(level: str = "info", form: str = "text") -> None:
    """Sends every log record (ours, uvicorn's, the libraries') to standard
    error in one format; called once by the server before it starts."""
    handler = logging.StreamHandler(sys.stderr)
    if form == "json":
        handler.setFormatter(JsonLines())
    else:
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(name)s: %(message)s"))
    root = logging.getLogger()
    for old in list(root.handlers):
        root.removeHandler(old)
    root.addHandler(handler)
    root.setLevel(level.upper())
    # uvicorn's loggers go through the root's handler, in the same format.
    for name in ("uvicorn", "uvicorn.error", "uvicorn.access"):
        logger = logging.getLogger(name)
        logger.handlers.clear()
        logger.propagate = True
        logger.setLevel(level.upper())


class RequestLog:
    """One line per request when its answer is sent: method, path, status, time."""

    def __init__(self, app: ASGIApp) -> None:
        self.app = app

    async def __call__(self, scope: Scope, receive: Receive, send: Send) -> None:
        if scope["type"] != "http":
            await self.app(scope, receive, send)
            return
        started = time.perf_counter()
        status = 500

        async def noting(message: Message) -> None:
            nonlocal status
            if message["type"] == "http.response.start":
                status = message["status"]
            await send(message)

        try:
            await self.app(scope, receive, noting)
        finally:
            milliseconds = round((time.perf_counter() - started) * 1000, 1)
            client = scope.get("client")
            fields = {"method": scope.get("method", ""), "path": printable(scope.get("path", "")),
                      "status": status, "duration_ms": milliseconds, "client": client[0] if client else None}
            requests_log.info("%s %s %d %.1f ms", fields["method"], fields["path"], status, milliseconds,
                              extra=fields)


def printable(path: str, cap: int = 256) -> str:
    """A path as a client sent it, cut and with control characters escaped
    (a hostile path cannot forge another log line)."""
    cut = path[:cap] + ("…" if len(path) > cap else "")
    return cut.encode("unicode_escape").decode("ascii") if not cut.isprintable() else cut

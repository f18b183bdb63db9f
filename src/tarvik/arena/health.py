"""Readiness: whether this server can do its work now, for a load balancer
or a service manager to act on.

`/api/v1/health` (in `api.py`) answers as long as the process answers;
`/api/v1/ready` answers 200 only when the database answers within a second,
the builder and dispatcher loops have beaten lately, and the data directory
has room; otherwise 503 naming each failing part. A server whose database
went away becomes ready again by itself once the database is back.
"""

from __future__ import annotations

import asyncio
import logging
import shutil
import threading
import time
from collections.abc import Iterable
from concurrent.futures import Future
from typing import Any

from fastapi import APIRouter, Request
from fastapi.responses import JSONResponse, Response
from sqlalchemy import Engine, text

from tarvik.arena.responses import error_response

router = APIRouter()
log = logging.getLogger("tarvik.arena.health")

DATABASE_TIMEOUT_S = 1.0
# A loop is late after this many of its periods (and never sooner than
# LATE_AFTER_S): a busy round of writing back or matchmaking takes longer
# than one period without anything being wrong.
LATE_PERIODS = 10
LATE_AFTER_S = 5.0
LOOPS = ("builder", "dispatcher")


class Heartbeats:
    """When each of the play side's loops last went round (monotonic time)."""

    def __init__(self, period_s: float, loops: Iterable[str] = LOOPS) -> None:
        self.late_after_s = max(LATE_AFTER_S, LATE_PERIODS * period_s)
        self._last: dict[str, float | None] = dict.fromkeys(loops)
        self._lock = threading.Lock()

    def beat(self, loop: str) -> None:
        with self._lock:
            self._last[loop] = time.monotonic()

    def problems(self) -> dict[str, str | None]:
        """Each loop: None when it beat lately, else what is wrong."""
        now = time.monotonic()
        with self._lock:
            last = dict(self._last)
        return {loop: ("has not started" if when is None else
                       None if now - when <= self.late_after_s else f"silent for {now - when:.0f} s")
                for loop, when in last.items()}


class DatabaseProbe:
    """`SELECT 1` in a thread of its own, waited for at most a second; a
    probe still hanging is shared by the next callers instead of piling up
    threads on a database that does not answer."""

    def __init__(self, engine: Engine) -> None:
        self.engine = engine
        self._pending: Future[None] | None = None
        self._lock = threading.Lock()

    def _ping(self) -> None:
        with self.engine.connect() as connection:
            connection.execute(text("SELECT 1"))

    def _start(self) -> Future[None]:
        with self._lock:
            if self._pending is None or self._pending.done():
                pending: Future[None] = Future()

                def run() -> None:
                    try:
                        self._ping()
                    except BaseException as failure:  # reported to the waiter
                        pending.set_exception(failure)
                    else:
                        pending.set_result(None)
                threading.Thread(target=run, name="arena-database-probe", daemon=True).start()
                self._pending = pending
            return self._pending

    async def problem(self) -> str | None:
        try:
            await asyncio.wait_for(asyncio.wrap_future(self._start()), DATABASE_TIMEOUT_S)
        except TimeoutError:
            return f"no answer within {DATABASE_TIMEOUT_S:g} s"
        except Exception as failure:
            # The driver's words name hosts and ports: the operator's log has
            # them, the public answer does not.
            log.warning("arena: the database does not answer: %s", first_line(failure))
            return "does not answer"
        return None


def first_line(failure: BaseException) -> str:
    """The driver's first line names the problem; the URL (and any password
    in it) is not repeated."""
    cause = getattr(failure, "orig", None) or failure
    lines = str(cause).strip().splitlines()
    return lines[0] if lines else type(failure).__name__


def disk_problem(path: Any, floor_bytes: int) -> str | None:
    try:
        free = shutil.disk_usage(path).free
    except OSError as failure:
        return failure.strerror or "cannot be read"
    if free < floor_bytes:
        return f"{free // 2**20} MiB free, under the floor of {floor_bytes // 2**20} MiB"
    return None


@router.get("/ready")
async def ready(request: Request) -> JSONResponse:
    arena = request.app.state.arena
    probe = getattr(request.app.state, "database_probe", None)
    if probe is None:
        probe = request.app.state.database_probe = DatabaseProbe(arena.engine)
    checks: dict[str, str | None] = {"database": await probe.problem()}
    heartbeats: Heartbeats | None = getattr(request.app.state, "heartbeats", None)
    checks.update(heartbeats.problems() if heartbeats is not None
                  else dict.fromkeys(LOOPS, "not running in this process"))
    checks["disk"] = await asyncio.to_thread(disk_problem, arena.settings.data,
                                             arena.settings.ready_free_disk_mb * 2**20)
    failing = {part: problem for part, problem in checks.items() if problem is not None}
    parts = {part: problem or "ok" for part, problem in checks.items()}
    if failing:
        error = "not ready: " + "; ".join(f"{part}: {problem}" for part, problem in failing.items())
        return JSONResponse({"ready": False, "error": error, "failing": sorted(failing), "checks": parts},
                            status_code=503, headers={"Retry-After": "5", "Cache-Control": "no-store"})
    return JSONResponse({"ready": True, "checks": parts}, headers={"Cache-Control": "no-store"})


async def database_unavailable(request: Request, failure: Exception) -> Response:
    """A request that found the database gone: 503, to be tried again, not a
    server fault (500)."""

    log.warning("arena: %s %s: the database is unavailable: %s", request.method, request.url.path,
                first_line(failure))
    return error_response(request, 503, "the database is unavailable; try again shortly", {"Retry-After": "5"})

"""Prometheus metrics: `/metrics` in Prometheus's text format (prometheus-client),
on the server's own address, or alone on another (`--metrics-address`).

Counters and histograms of this process (requests, matches and builds it
played, leases it took over) live in one process-wide registry; what the
database holds (matches and builds by status) is counted when scraped, so
that every server sharing a database reports the same totals. The names are
listed in the docs (arena-service.md).
"""

from __future__ import annotations

import logging
import time
from collections.abc import Callable, Iterator
from typing import Any

from prometheus_client import CONTENT_TYPE_LATEST, CollectorRegistry, generate_latest
from prometheus_client.core import GaugeMetricFamily, Metric
from sqlalchemy import Engine, and_, func, select
from sqlalchemy.orm import Session
from starlette.requests import Request
from starlette.responses import Response
from starlette.types import ASGIApp, Message, Receive, Scope, Send

from tarvik.arena.leases import utcnow
from tarvik.arena.meters import (  # noqa: F401 - the process-wide meters, named here too
    BUILD_SECONDS, BUILDS_DONE, LEASE_EXPIRIES, MATCH_SECONDS, MATCHES_PLAYED, PROCESS, REQUEST_SECONDS, REQUESTS,
    WORKERS_ALIVE)
from tarvik.arena.models import BotVersion, Match
from tarvik.arena.responses import error_response

log = logging.getLogger("tarvik.arena.metrics")

UNMATCHED = "unmatched"  # any path no route answers: never the path itself (a hostile client picks those)


class DatabaseCounts:
    """Matches and builds by status, counted in the database when scraped."""

    def __init__(self, engine: Engine) -> None:
        self.engine = engine

    def collect(self) -> Iterator[Metric]:
        up = GaugeMetricFamily("tarvik_arena_database_up", "1 when the database answered this scrape")
        try:
            matches, builds = self._counts()
        except Exception as failure:  # the scrape still answers, and says so
            log.warning("arena: metrics: the database does not answer: %s", type(failure).__name__)
            up.add_metric([], 0)
            yield up
            return
        up.add_metric([], 1)
        yield up
        family = GaugeMetricFamily("tarvik_arena_matches", "Matches in the database by status",
                                   labels=["status"])
        for status in ("queued", "running", "finished", "failed"):
            family.add_metric([status], matches.get(status, 0))
        yield family
        family = GaugeMetricFamily("tarvik_arena_builds", "Bot versions in the database by build status "
                                   "(queued, running, ready, failed)", labels=["status"])
        for status in ("queued", "running", "ready", "failed"):
            family.add_metric([status], builds.get(status, 0))
        yield family

    def _counts(self) -> tuple[dict[str, int], dict[str, int]]:
        with Session(self.engine) as connection:
            now = utcnow(connection)
            matches = dict(connection.execute(select(Match.status, func.count()).group_by(Match.status)).all())
            builds = dict(connection.execute(select(BotVersion.status, func.count())
                                             .where(BotVersion.status != "building")
                                             .group_by(BotVersion.status)).all())
            leased = and_(BotVersion.lease_owner.is_not(None), BotVersion.lease_until >= now)
            building = dict(connection.execute(select(leased, func.count()).where(BotVersion.status == "building")
                                               .group_by(leased)).all())
        builds["running"] = building.get(True, 0)
        builds["queued"] = sum(count for live, count in building.items() if not live)
        return matches, builds


class Everything:
    """The process-wide metrics and one database's counts, as one collector."""

    def __init__(self, engine: Engine) -> None:
        self.database = DatabaseCounts(engine)

    def collect(self) -> Iterator[Metric]:
        yield from PROCESS.collect()
        yield from self.database.collect()


def registry_for(engine: Engine) -> CollectorRegistry:
    registry = CollectorRegistry(auto_describe=False)
    registry.register(Everything(engine))
    return registry


def exposition(registry: CollectorRegistry) -> tuple[bytes, str]:
    return generate_latest(registry), CONTENT_TYPE_LATEST


def serve_apart(address: str, registry: CollectorRegistry) -> Callable[[], None]:
    """Serves the metrics alone at `address` (HOST:PORT); the function that stops it."""
    from prometheus_client import start_http_server

    host, _, port = address.rpartition(":")
    server, thread = start_http_server(int(port), host.strip("[]") or "127.0.0.1", registry=registry)

    def stop() -> None:
        server.shutdown()
        server.server_close()
        thread.join()
    return stop


class RequestMetrics:
    """Counts every answer by method, route template and status, and times it."""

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
            route = route_of(scope)
            method = scope.get("method", "GET")
            REQUESTS.labels(method, route, str(status)).inc()
            REQUEST_SECONDS.labels(method, route).observe(time.perf_counter() - started)


def route_of(scope: Scope) -> str:
    """The template of the route that answered (`/api/v1/bots/{bot_id}`).
    A route knows its path below the prefix its router was included at;
    the prefix is the part of the request's path before what the route matched."""
    route: Any = scope.get("route")
    template, pattern = getattr(route, "path", None), getattr(route, "path_regex", None)
    if not isinstance(template, str) or pattern is None:
        mounted = scope.get("root_path", "")[len(scope.get("app_root_path", "")):]
        return f"{mounted}/{{path}}" if mounted else UNMATCHED  # static files, or nothing
    path = scope.get("path", "")
    for cut in [0, *(index for index, char in enumerate(path) if char == "/" and index)]:
        if pattern.fullmatch(path[cut:]):
            return path[:cut] + template
    return template


def workers_alive(backend: Any) -> int:
    workers = getattr(backend, "workers", None)
    if workers is None:
        return int(getattr(backend, "slots", 0))
    return sum(1 for worker in list(workers) if worker.process.is_alive())


def registry_of(app: Any) -> CollectorRegistry:
    """The app's registry (made once): this process's metrics and its database's counts."""
    registry = getattr(app.state, "metrics_registry", None)
    if registry is None:
        registry = app.state.metrics_registry = registry_for(app.state.arena.engine)
    return registry


def metrics_route(request: Request) -> Response:

    if request.app.state.arena.settings.metrics_address is not None:  # served apart, not to the public
        return error_response(request, 404, "Not Found")
    body, kind = exposition(registry_of(request.app))
    return Response(body, media_type=kind)

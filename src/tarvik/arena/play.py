"""The arena's play side: builds of uploaded versions, the matchmaker and the
match workers, started beside the web server and stopped with it.

Two threads of the server process do the work: the builder (a child process
per build, `builder.py`) and the dispatcher (the matchmaker's queue, then
matches on the local process pool or on Ray, `dispatch.py`). Both talk to the
database; the processes that build and play never do, and run the bots in
the sandbox with a clean environment, so no secret of the server reaches a
bot. `Running.stop()` ends both and every process they started; matches and
builds in flight are handed back at once (their leases expire).
"""

from __future__ import annotations

import argparse
import logging
import os
import threading
import time
from dataclasses import dataclass, field
from typing import Any

from sqlalchemy import Engine
from sqlalchemy.exc import SQLAlchemyError

from tarvik.arena import builder, dispatch, leases, metrics
from tarvik.arena.health import Heartbeats
from tarvik.arena.db import session_factory
from tarvik.arena.config import add_match_arguments as add_options  # noqa: F401 - serve's match options
from tarvik.arena.match_options import DEFAULT_MAPS, DEFAULT_MAX_TURNS, LEASE_SECONDS
from tarvik.arena.disk import short_of_space
from tarvik.arena.matchmaker import Matchmaker
from tarvik.arena.models import BotVersion, Match
from tarvik.arena.settings import Settings, default_workers
from tarvik.config import GameConfig, TimeControl
from tarvik.errors import UsageError
from tarvik.maps.pool import pool_entries
from tarvik.packages import BuildLimits
from tarvik.runner.smoke import SMOKE_MAPS, SMOKE_TURNS
from tarvik.sandbox import unsupported_reason
from tarvik.tournament.job import describe

log = logging.getLogger("tarvik.arena.play")


@dataclass(frozen=True)
class PlayOptions:
    """How the arena plays. The defaults suit a real competition; tests and
    benchmarks make matches short."""

    maps: tuple[str, ...] | None = DEFAULT_MAPS  # pool map names; None: the whole pool
    max_turns: int | None = DEFAULT_MAX_TURNS  # None: the game's default
    turn_ms: int = TimeControl().turn_ms
    sandbox: bool = True  # False only for tests on machines without one
    seed: int | None = None  # the matchmaker's; None: drawn from the OS
    lease_s: float = float(LEASE_SECONDS)
    poll_s: float = 0.5
    queue_per_slot: int = 2
    builders: int = 1
    smoke_maps: tuple[str, ...] = SMOKE_MAPS
    smoke_turns: int = SMOKE_TURNS
    build_limits: BuildLimits = field(default_factory=BuildLimits)

    def setup(self) -> dispatch.MatchSetup:
        config = GameConfig() if self.max_turns is None else GameConfig(max_turns=self.max_turns)
        return dispatch.MatchSetup(config, TimeControl(turn_ms=self.turn_ms), self.sandbox)


def options_of(args: argparse.Namespace) -> PlayOptions:
    maps = tuple(name.strip() for name in args.maps.split(",") if name.strip()) if args.maps else DEFAULT_MAPS
    if maps == ("all",):
        maps = None
    return PlayOptions(maps=maps, max_turns=args.max_turns, turn_ms=args.turn_ms,
                       lease_s=float(args.lease_seconds), sandbox=not args.unsafe_no_sandbox,
                       build_limits=BuildLimits(disk_mb=args.build_disk_mb))


def pool_maps(names: tuple[str, ...] | None) -> dict[str, int]:
    entries = {entry.name: entry.players for entry in pool_entries()}
    if names is None:
        return entries
    unknown = [name for name in names if name not in entries]
    if unknown:
        raise UsageError(f"no map named {unknown[0]!r} in the pool (see `tarvik map list`)")
    return {name: entries[name] for name in names}


def make_backend(settings: Settings) -> Any:
    from tarvik.tournament.backends import PoolBackend, RayBackend

    if settings.ray is None:
        return PoolBackend(settings.workers or default_workers())
    try:
        return RayBackend(settings.ray or None)
    except ImportError:
        raise UsageError("--ray needs Ray: pip install 'tarvik_ai[ray]'") from None


class Running:
    """The play side while it runs; `stop()` ends it and leaves no process behind."""

    def __init__(self, settings: Settings, engine: Engine, options: PlayOptions) -> None:
        self.settings, self.engine, self.options = settings, engine, options
        self.sessions = session_factory(engine)
        self.owner = leases.new_owner()
        self.stopping = threading.Event()
        self.heartbeats = Heartbeats(options.poll_s)
        self.maps = pool_maps(options.maps)
        self.matchmaker = Matchmaker(self.sessions, self.maps,
                                     options.seed if options.seed is not None else int.from_bytes(os.urandom(8)))
        self.backend = make_backend(settings)
        if hasattr(self.backend, "start_workers"):
            self.backend.start_workers()
        metrics.WORKERS_ALIVE.set_function(lambda: metrics.workers_alive(self.backend))
        self.match_started: dict[int, float] = {}
        self.threads = [threading.Thread(target=self._guard, args=(self._build_loop,), name="arena-builder"),
                        threading.Thread(target=self._guard, args=(self._match_loop,), name="arena-dispatcher")]
        for thread in self.threads:
            thread.start()

    def stop(self) -> None:
        self.stopping.set()
        for thread in self.threads:
            thread.join()
        try:
            dispatch.expire(self.sessions, self.owner)
        except Exception as failure:  # the leases then run out by themselves
            log.warning("arena: could not hand back the leases: %s", failure)

    def _guard(self, loop: Any) -> None:
        """Runs a loop until stopped; a fault (the database gone for a while)
        is logged and the loop starts again after a pause."""
        while not self.stopping.is_set():
            try:
                loop()
            except Exception as failure:
                log.error("arena: %s", describe(failure))
                self.stopping.wait(5 * self.options.poll_s)

    # Builds

    def _build_loop(self) -> None:
        options = self.options
        running: dict[int, builder.BuildProcess] = {}
        started: dict[int, float] = {}
        short = False
        try:
            while not self.stopping.is_set():
                room = not short_of_space(self.settings.data, self.settings.min_free_mb)
                if not room and not short:
                    log.warning("arena: less than %d MiB free on the data directory: builds wait for room",
                                self.settings.min_free_mb)
                short = not room
                for version in leases.claim(self.sessions, BotVersion, self.owner, options.lease_s,
                                            options.builders - len(running) if room else 0):
                    if builder.attempts_of(self.sessions, version) > leases.MAX_ATTEMPTS:
                        builder.give_up(self.sessions, self.owner, version)
                        continue
                    running[version] = builder.BuildProcess(builder.job_for(self.settings, version, options))
                    started[version] = time.monotonic()
                    log.info("arena: build of version %d started", version)
                for version, process in list(running.items()):
                    verdict = process.poll()
                    if process.lost:
                        # Killed from outside (out of memory, an operator): not the
                        # package's verdict. The build goes back to the queue.
                        del running[version]
                        started.pop(version, None)
                        log.warning("arena: the builder of version %d was killed (%s); the build is queued "
                                    "again", version, process.how_it_ended())
                        builder.hand_back(self.sessions, self.owner, version)
                    elif verdict is not None:
                        del running[version]
                        self._record(version, verdict, time.monotonic() - started.pop(version))
                held = leases.renew(self.sessions, BotVersion, self.owner, running, options.lease_s)
                for version in set(running) - held:  # taken over by another builder
                    running.pop(version).kill()
                    started.pop(version, None)
                    log.warning("arena: build of version %d was taken over by another builder", version)
                self.heartbeats.beat("builder")
                self.stopping.wait(options.poll_s)
        finally:
            for process in running.values():
                process.kill()

    def _record(self, version: int, verdict: builder.Verdict, seconds: float) -> None:
        """Writes a build's verdict; one the database refuses is logged and the
        build failed with a short reason instead of stopping the loop."""
        build_path = str(self.settings.builds.relative_to(self.settings.data) / str(version))
        try:
            recorded = builder.record_verdict(self.sessions, self.owner, version, verdict, build_path)
        except SQLAlchemyError as failure:
            log.error("arena: the verdict of version %d was refused by the database: %s", version,
                      describe(failure))
            verdict = builder.Verdict(False, "the build's log could not be stored\n", verdict.language)
            recorded = builder.record_verdict(self.sessions, self.owner, version, verdict, build_path)
        result = "ready" if verdict.ready else "failed"
        log.info("arena: build of version %d ended: %s after %.1f s%s", version, result, seconds,
                 "" if recorded else " (taken over meanwhile: dropped)")
        if recorded:
            metrics.BUILDS_DONE.labels(result).inc()
            metrics.BUILD_SECONDS.observe(seconds)

    # Matches

    def _match_loop(self) -> None:
        options, backend = self.options, self.backend
        setup = options.setup()
        running: set[int] = set()
        try:
            while not self.stopping.is_set():
                self.matchmaker.top_up(options.queue_per_slot * backend.slots)
                for match in leases.claim(self.sessions, Match, self.owner, options.lease_s,
                                          backend.slots - len(running)):
                    self._submit(backend, setup, match, running)
                if running:
                    outcomes = backend.wait(timeout=options.poll_s)
                else:
                    outcomes = []
                    self.stopping.wait(options.poll_s)
                    self._reap_idle_workers(backend)
                for outcome in outcomes:
                    running.discard(outcome.match)
                    self._write_back(outcome)
                running &= leases.renew(self.sessions, Match, self.owner, running, options.lease_s)
                self.heartbeats.beat("dispatcher")
        finally:
            # Whatever was in flight is given up (its leases run out); after a
            # fault the loop starts again on a fresh backend.
            backend.close(abort=True)
            if not self.stopping.is_set():
                self.backend = make_backend(self.settings)

    @staticmethod
    def _reap_idle_workers(backend: Any) -> None:
        """Local workers that died while idle are collected at once (no zombie)
        and forked again for the next match."""
        if hasattr(backend, "reap_idle"):
            dead = backend.reap_idle()
            if dead:
                log.warning("arena: %d idle match worker(s) died; new ones take the next matches", dead)

    def _submit(self, backend: Any, setup: dispatch.MatchSetup, match: int, running: set[int]) -> None:
        with self.sessions() as session:
            attempts = session.get_one(Match, match).attempts
        if attempts > leases.MAX_ATTEMPTS:
            dispatch.fail(self.sessions, self.owner, match, f"abandoned after {leases.MAX_ATTEMPTS} attempts")
            return
        try:
            job = dispatch.job_for(self.sessions, self.settings, setup, match)
        except Exception as failure:
            dispatch.fail(self.sessions, self.owner, match, describe(failure))
            return
        backend.submit(job)
        running.add(match)
        self.match_started[match] = time.monotonic()
        log.info("arena: match %d started on %s", match, job.map_name)

    def _write_back(self, outcome: Any) -> None:
        seconds = time.monotonic() - self.match_started.pop(outcome.match, time.monotonic())
        result = self._written_back(outcome)
        metrics.MATCHES_PLAYED.labels(result).inc()
        if result == "finished":
            metrics.MATCH_SECONDS.observe(seconds)
        log.info("arena: match %d ended: %s after %.1f s", outcome.match, result, seconds)

    def _written_back(self, outcome: Any) -> str:
        """Writes an outcome back: finished, failed or dropped."""
        if outcome.error is not None:
            log.warning("arena: match %d failed: %s", outcome.match, outcome.error)
            dispatch.fail(self.sessions, self.owner, outcome.match, outcome.error)
            return "failed"
        try:
            accepted = dispatch.finish(self.sessions, self.settings, self.owner, outcome, self.options.lease_s)
        except OSError as failure:  # a full disk: the attempt is lost, the match not
            dispatch.fail(self.sessions, self.owner, outcome.match, f"cannot write the match's files: {failure}")
            log.warning("arena: match %d failed: cannot write its files: %s", outcome.match, failure)
            return "failed"
        if not accepted:
            log.warning("arena: match %d was taken over by another worker; its result here is dropped",
                        outcome.match)
            return "dropped"
        return "finished"


def require_sandbox(options: PlayOptions) -> None:
    """Refuses, in one line, to play where bots cannot be sandboxed (unless
    `options.sandbox` is False); called before anything is written."""
    if options.sandbox:
        reason = unsupported_reason()
        if reason is not None:
            raise UsageError(f"the arena runs every bot in the sandbox, which this machine lacks: {reason}")


def start(settings: Settings, engine: Engine, options: PlayOptions | None = None) -> Running:
    """Starts the builder, the matchmaker and the workers. Refuses to run bots
    outside the sandbox unless `options.sandbox` is False."""
    options = options or PlayOptions()
    require_sandbox(options)
    for folder in (settings.packages, settings.builds, settings.matches):
        folder.mkdir(parents=True, exist_ok=True)
    return Running(settings, engine, options)

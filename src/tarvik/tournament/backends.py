"""Where matches run: in this process, in a pool of worker processes, or as
Ray tasks. Every backend takes jobs with `submit` and hands back finished
attempts with `wait`; an attempt that outlives its wall-clock limit, or whose
worker dies, comes back as a failure (the caller decides on retries).

Ray is imported only by `RayBackend`: it is an optional extra.
"""

from __future__ import annotations

import logging
import os
import signal
import threading
import time
from multiprocessing import connection, get_context
from typing import Any

from tarvik.runner.exec_with_limits import die_with_parent
from tarvik.tournament.job import MatchJob, Outcome, describe, run_job


def over_time(job: MatchJob) -> Outcome:
    return Outcome(job.match, error=f"the match went past its wall-clock limit of {job.wall_clock_s:g} s")


class MatchTimeout(BaseException):
    """Raised into a match run in this process when its time is up. Not an
    Exception, so that no agent's error handling can swallow it."""


class SerialBackend:
    """One match at a time in this process: the fastest for in-process bots
    and the easiest to debug. The wall-clock limit is a timer signal, so it
    holds only when running in the main thread."""

    slots = 1

    def __init__(self) -> None:
        self.queue: list[MatchJob] = []

    def submit(self, job: MatchJob) -> None:
        self.queue.append(job)

    def wait(self, timeout: float | None = None) -> list[Outcome]:
        job = self.queue.pop(0)
        if threading.current_thread() is not threading.main_thread():
            return [run_job(job)]
        previous = signal.signal(signal.SIGALRM, _raise_timeout)
        signal.setitimer(signal.ITIMER_REAL, job.wall_clock_s)
        try:
            return [run_job(job)]
        except MatchTimeout:
            return [over_time(job)]
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
            signal.signal(signal.SIGALRM, previous)

    def close(self, abort: bool = False) -> None:
        self.queue.clear()


def _raise_timeout(signum: int, frame: Any) -> None:
    raise MatchTimeout


def _worker_main(conn: connection.Connection, parent_pid: int) -> None:
    die_with_parent(parent_pid)
    # Ctrl-C is the parent's to handle: it stops the workers itself.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    while True:
        try:
            job = conn.recv()
        except (EOFError, OSError):
            return
        if job is None:  # forked siblings hold copies of the pipe: EOF may never come
            return
        conn.send(run_job(job))


class _Worker:
    def __init__(self, context: Any) -> None:
        self.conn, child = context.Pipe()
        self.process = context.Process(target=_worker_main, args=(child, os.getpid()), daemon=True)
        self.process.start()
        child.close()
        self.job: MatchJob | None = None
        self.deadline = 0.0

    def stop(self, kill: bool) -> None:
        if kill:
            self.process.kill()
        else:
            try:
                self.conn.send(None)
            except OSError:
                pass
        self.conn.close()
        self.process.join(timeout=None if kill else 5)
        if self.process.exitcode is None:
            self.process.kill()
            self.process.join()


class PoolBackend:
    """`jobs` worker processes, each playing one match at a time. Workers are
    forked from this process (fast start, and in-process bots defined here are
    there too), die with it, and are replaced when one dies."""

    def __init__(self, jobs: int) -> None:
        self.slots = jobs
        self.context = get_context("fork")
        self.workers: list[_Worker] = []
        self.ready: list[Outcome] = []

    def start_workers(self) -> None:
        """Forks every worker now: for a caller about to start threads (a
        fork copies no thread, and may copy a lock one of them holds)."""
        while len(self.workers) < self.slots:
            self.workers.append(_Worker(self.context))

    def submit(self, job: MatchJob) -> None:
        while True:
            self.reap_idle()
            worker = next((w for w in self.workers if w.job is None), None)
            if worker is None:
                worker = _Worker(self.context)
                self.workers.append(worker)
            try:
                worker.conn.send(job)
            except (BrokenPipeError, ConnectionResetError):
                # It died between the look and the send: the next one plays the match.
                self._drop(worker)
                continue
            except Exception as failure:  # e.g. an agent factory that cannot be pickled
                self.ready.append(Outcome(job.match, error=describe(failure)))
                return
            worker.job, worker.deadline = job, time.monotonic() + job.wall_clock_s
            return

    def reap_idle(self) -> int:
        """Collects idle workers that died (killed, out of memory), so that no
        match is handed to them and no zombie is left; how many there were.
        Their places are forked again when a match needs one."""
        dead = [w for w in self.workers if w.job is None and not w.process.is_alive()]
        for worker in dead:
            self._drop(worker)
        return len(dead)

    def _drop(self, worker: _Worker) -> None:
        worker.stop(kill=True)
        self.workers.remove(worker)

    def wait(self, timeout: float | None = None) -> list[Outcome]:
        """Finished attempts; with a `timeout`, possibly none once it passes
        (for a caller with other things to do, such as renewing leases)."""
        self.reap_idle()
        if self.ready:
            outcomes, self.ready = self.ready, []
            return outcomes
        busy = [w for w in self.workers if w.job is not None]
        until_deadline = max(0.0, min(w.deadline for w in busy) - time.monotonic())
        limit = until_deadline if timeout is None else min(timeout, until_deadline)
        ready = set(connection.wait([w.conn for w in busy] + [w.process.sentinel for w in busy], limit))
        outcomes = []
        now = time.monotonic()
        for worker in busy:
            job = worker.job
            assert job is not None
            if worker.conn in ready or worker.process.sentinel in ready:
                outcome = self._receive(worker)
                if outcome is not None:
                    worker.job = None
                    outcomes.append(outcome)
                    continue
                worker.stop(kill=True)
                self.workers.remove(worker)
                outcomes.append(Outcome(job.match, error=_death(worker.process.exitcode)))
            elif now >= worker.deadline:
                worker.stop(kill=True)
                self.workers.remove(worker)
                outcomes.append(over_time(job))
        return outcomes

    @staticmethod
    def _receive(worker: _Worker) -> Outcome | None:
        try:
            if worker.conn.poll():
                return worker.conn.recv()
        except (EOFError, OSError):
            pass
        return None

    def close(self, abort: bool = False) -> None:
        for worker in self.workers:
            worker.stop(kill=abort or worker.job is not None)
        self.workers.clear()


def _death(exitcode: int | None) -> str:
    if exitcode is not None and exitcode < 0:
        try:
            return f"the worker process died during the match (signal {signal.Signals(-exitcode).name})"
        except ValueError:
            pass
    return f"the worker process died during the match (exit status {exitcode})"


class RayBackend:
    """Matches as Ray tasks, one CPU each: on a local Ray instance started here
    (`address=None`) or on the running cluster at `address`. Every node needs
    this package installed, and the bots' commands must work there."""

    def __init__(self, address: str | None = None, num_cpus: int | None = None) -> None:
        # Usage statistics would be sent over the network: never from here.
        os.environ.setdefault("RAY_USAGE_STATS_ENABLED", "0")
        if address is None:
            # A local instance listens on the loopback address only (Ray reads
            # this when imported; it keeps single-node Ray off the network).
            os.environ.setdefault("RAY_ENABLE_WINDOWS_OR_OSX_CLUSTER", "0")
        import ray  # the optional extra, only here

        self.ray = ray
        options: dict[str, Any] = {"logging_level": logging.WARNING, "log_to_driver": False}
        if address is None:
            ray.init(num_cpus=num_cpus, include_dashboard=False, **options)
        else:
            ray.init(address=address, **options)
        # Retries are the tournament's, the same for every backend.
        self.remote = ray.remote(num_cpus=1, max_retries=0)(run_job)
        self.slots = max(1, int(ray.cluster_resources().get("CPU", 1)))
        self.running: dict[Any, tuple[MatchJob, float]] = {}

    def submit(self, job: MatchJob) -> None:
        self.running[self.remote.remote(job)] = (job, time.monotonic() + job.wall_clock_s)

    def wait(self, timeout: float | None = None) -> list[Outcome]:
        ray = self.ray
        until_deadline = max(0.0, min(deadline for _, deadline in self.running.values()) - time.monotonic())
        limit = until_deadline if timeout is None else min(timeout, until_deadline)
        ready, _ = ray.wait(list(self.running), num_returns=1, timeout=limit)
        if ready:
            ready, _ = ray.wait(list(self.running), num_returns=len(self.running), timeout=0)
        outcomes = []
        for ref in ready:
            job, _ = self.running.pop(ref)
            try:
                outcomes.append(ray.get(ref))
            except ray.exceptions.RayError as failure:
                first_line = str(failure).strip().splitlines()[0] if str(failure).strip() else ""
                outcomes.append(Outcome(job.match, error=f"the Ray task failed: {type(failure).__name__}: {first_line}"))
        now = time.monotonic()
        for ref, (job, deadline) in list(self.running.items()):
            if now >= deadline:
                ray.cancel(ref, force=True)
                del self.running[ref]
                outcomes.append(over_time(job))
        return outcomes

    def close(self, abort: bool = False) -> None:
        for ref in self.running:
            self.ray.cancel(ref, force=True)
        self.running.clear()
        self.ray.shutdown()

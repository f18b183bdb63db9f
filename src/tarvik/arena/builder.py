"""Builds of uploaded bot versions.

A version the server stored (`packages/<id>/`, status `building`) is claimed
under a lease, built in the sandbox into `builds/<id>/`, and then plays a
smoke matches (`tarvik.runner.smoke`), as `tarvik bot check` does. Both
run in a child process of their own, so that stopping the server ends them
at once (the sandbox dies with its parent). The verdict is written back only
while the lease is still held: `ready` or `failed`, with the build output and
the smoke match's verdict as the log. A ready version becomes its bot's
active version unless a newer one is active already.
"""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import tempfile
from dataclasses import asdict, dataclass
from datetime import timedelta
from typing import Any

import orjson

from sqlalchemy import or_, select, update
from sqlalchemy.orm import Session, sessionmaker

from tarvik.arena import leases
from tarvik.arena.models import Bot, BotVersion
from tarvik.arena.settings import Settings
from tarvik.arena.text import storable, without_paths
from tarvik.packages import BuildLimits, build_package
from tarvik.packages.manifest import PackageError
from tarvik.runner.exec_with_limits import die_with_parent
from tarvik.runner.smoke import OPPONENT, play_smoke_match

LOG_CAP = 64 * 1024  # characters of log kept in the database (the end of it)


@dataclass(frozen=True)
class BuildJob:
    version: int
    source: str
    output: str
    limits: BuildLimits
    smoke_maps: tuple[str, ...]
    smoke_turns: int
    sandbox: bool


@dataclass(frozen=True)
class Verdict:
    ready: bool
    log: str
    language: str | None = None


def build_and_smoke(job: BuildJob) -> Verdict:
    """Builds the package and plays its smoke match; never raises. The log
    names the package's folders as the owner knows them, never by the
    server's paths."""
    verdict = _build_and_smoke(job)
    data = os.path.dirname(os.path.dirname(job.source))
    shown = without_paths(verdict.log, {job.source: "<package>", job.output: "<build>", data: "<data>"})
    return Verdict(verdict.ready, shown, verdict.language)


def _build_and_smoke(job: BuildJob) -> Verdict:
    try:
        build = build_package(job.source, job.output, job.limits)
    except PackageError as failure:
        return Verdict(False, f"the package cannot be built: {failure}\n")
    except Exception as failure:  # a fault of ours must still give a verdict
        return Verdict(False, f"the build could not run: {type(failure).__name__}: {failure}\n")
    log = build.log
    language = build.manifest.language
    if not build.ok:
        return Verdict(False, f"{log}\nbuild failed: {build.error}\n", language)
    log += "\nbuild ok\n"
    try:
        ok, verdict = _smoke_match(job)
    except Exception as failure:
        return Verdict(False, f"{log}smoke match could not run: {type(failure).__name__}: {failure}\n", language)
    return Verdict(ok, log + verdict, language)


def _smoke_match(job: BuildJob) -> tuple[bool, str]:
    """One match on each smoke map, until the first the bot does not finish `ok`."""
    text = ""
    for name in job.smoke_maps:
        ok, verdict = _smoke_match_on(job, name)
        text += verdict
        if not ok:
            return False, text
    return True, text


def _smoke_match_on(job: BuildJob, map_name: str) -> tuple[bool, str]:
    with tempfile.TemporaryDirectory(prefix="tarvik-smoke-") as work:
        smoke = play_smoke_match(job.output, os.path.join(work, "bot.log"), map_name=map_name,
                                 turns=job.smoke_turns, sandbox=job.sandbox)
    result, bot = smoke.result, smoke.bot
    text = (f"smoke match against {OPPONENT} on {map_name}, {result.turns} turns "
            f"({result.finished_reason}): {bot.status}, score {bot.score}\n")
    if bot.error:
        text += f"error: {bot.error}\n"
    if smoke.stderr_tail:
        text += "stderr of the bot (last lines):\n" + "".join(f"| {line}\n" for line in smoke.stderr_tail)
    return smoke.ok, text


class BuildProcess:
    """One build (and smoke match) in a child process of our own code
    (`python -m tarvik.arena.builder`, the job on its stdin, the verdict on
    its stdout), bound to die with this process."""

    def __init__(self, job: BuildJob) -> None:
        self.job = job
        self.lost = False
        self.output = tempfile.TemporaryFile()
        self.process = subprocess.Popen([sys.executable, "-m", "tarvik.arena.builder", str(os.getpid())],
                                        stdin=subprocess.PIPE, stdout=self.output, stderr=subprocess.DEVNULL)
        assert self.process.stdin is not None
        with self.process.stdin:
            self.process.stdin.write(orjson.dumps(asdict(job)))

    def poll(self) -> Verdict | None:
        """The verdict once the child is done (and reaped), else None. A child
        killed by a signal before it answered (out of memory, an operator)
        gives no verdict and sets `lost`: the package is not at fault, so the
        build is to be tried again. The sandbox's own limits end the build
        inside the child, which still answers."""
        code = self.process.poll()
        if code is None or self.output.closed:
            return None
        self.output.seek(0)
        data = self.output.read()
        self.output.close()
        try:
            return Verdict(**orjson.loads(data))
        except (orjson.JSONDecodeError, TypeError):
            if code < 0:
                self.lost = True
                return None
            return Verdict(False, f"the build process died (exit status {code})\n")

    def how_it_ended(self) -> str:
        code = self.process.returncode
        if code is None or code >= 0:
            return f"exit status {code}"
        try:
            return signal.Signals(-code).name
        except ValueError:
            return f"signal {-code}"

    def kill(self) -> None:
        self.process.kill()
        self.process.wait()
        self.output.close()


def _main() -> None:
    die_with_parent(int(sys.argv[1]))
    job = orjson.loads(sys.stdin.buffer.read())
    job["limits"] = BuildLimits(**job["limits"])
    verdict = build_and_smoke(BuildJob(**job))
    sys.stdout.buffer.write(orjson.dumps(asdict(verdict)))


def job_for(settings: Settings, version: int, options: Any) -> BuildJob:
    return BuildJob(version, str(settings.packages / str(version)), str(settings.builds / str(version)),
                    options.build_limits, options.smoke_maps, options.smoke_turns, options.sandbox)


def record_verdict(sessions: sessionmaker[Session], owner: str, version_id: int, verdict: Verdict,
                   build_path: str) -> bool:
    """Writes the verdict if this owner still holds the build; whether it did.
    A ready version becomes the bot's active one only if it is newer than the
    active one, in the same transaction."""
    log = storable(verdict.log, LOG_CAP)
    values: dict[str, Any] = {"status": "ready" if verdict.ready else "failed", "log": log,
                              "lease_owner": None, "lease_until": None}
    if verdict.language is not None:
        values["language"] = verdict.language
    if verdict.ready:
        values["build_path"] = build_path
    with sessions() as session:
        values["built_at"] = leases.utcnow(session)
        changed = session.execute(update(BotVersion).where(BotVersion.id == version_id,
                                                           leases.held(BotVersion, owner)).values(**values))
        if changed.rowcount != 1:
            session.rollback()
            return False
        if verdict.ready:
            _activate(session, version_id)
        session.commit()
    return True


def _activate(session: Session, version_id: int) -> None:
    bot_id, number, language = session.execute(
        select(BotVersion.bot_id, BotVersion.version, BotVersion.language).where(BotVersion.id == version_id)).one()
    active = select(BotVersion.version).where(BotVersion.id == Bot.active_version_id).scalar_subquery()
    session.execute(update(Bot).where(Bot.id == bot_id, or_(Bot.active_version_id.is_(None), active < number))
                    .values(active_version_id=version_id, language=language))


def hand_back(sessions: sessionmaker[Session], owner: str, version_id: int) -> None:
    """Lets this owner's lease on a build run out now: the next claim takes it
    again (and counts an attempt, so a build that kills its builder each time
    is given up)."""
    with sessions() as session:
        session.execute(update(BotVersion).where(BotVersion.id == version_id, leases.held(BotVersion, owner))
                        .values(lease_owner=None, lease_until=leases.utcnow() - timedelta(seconds=1)))
        session.commit()


def give_up(sessions: sessionmaker[Session], owner: str, version_id: int) -> bool:
    """Fails a build that was claimed too many times (it kills its builder)."""
    verdict = Verdict(False, f"the build was abandoned after {leases.MAX_ATTEMPTS} attempts\n")
    return record_verdict(sessions, owner, version_id, verdict, "")


def attempts_of(sessions: sessionmaker[Session], version_id: int) -> int:
    with sessions() as session:
        return session.scalar(select(BotVersion.attempts).where(BotVersion.id == version_id)) or 0


if __name__ == "__main__":
    _main()

"""Helpers of the arena's play-side tests: a migrated database in a data
directory, users and bots put straight into it (as the server's upload
would), waiting on the database, and a look for processes left behind."""

from __future__ import annotations

import os
import shutil
import time
from pathlib import Path

from sqlalchemy import select

from tarvik import rating
from tarvik.arena.db import connect, migrate, session_factory
from tarvik.arena.models import Bot, BotVersion, User
from tarvik.arena.settings import Settings

PACKAGES = Path(__file__).resolve().parent.parent / "examples" / "packages"


class Arena:
    def __init__(self, data: Path, database_url: str, workers: int = 1) -> None:
        self.settings = Settings(data=data, database=database_url, workers=workers)
        self.engine = connect(self.settings.database_url)
        migrate(self.engine)
        self.sessions = session_factory(self.engine)
        for folder in (self.settings.packages, self.settings.builds, self.settings.matches):
            folder.mkdir(parents=True, exist_ok=True)

    def user(self, name: str, disabled: bool = False) -> int:
        with self.sessions() as session:
            user = User(username=name, password_hash="-", disabled=disabled)
            session.add(user)
            session.commit()
            return user.id

    def bot(self, owner: int, name: str, mu: float | None = None, sigma: float | None = None,
            disabled: bool = False) -> int:
        start_mu, start_sigma = rating.initial()
        with self.sessions() as session:
            bot = Bot(owner_id=owner, name=name, mu=start_mu if mu is None else mu,
                      sigma=start_sigma if sigma is None else sigma, disabled=disabled)
            session.add(bot)
            session.commit()
            return bot.id

    def upload(self, bot: int, package: Path) -> int:
        """A new version of `bot` waiting for its build, as the server stores it."""
        with self.sessions() as session:
            number = len(session.scalars(select(BotVersion.id).where(BotVersion.bot_id == bot)).all()) + 1
            version = BotVersion(bot_id=bot, version=number, archive_path=f"packages/x{number}.zip",
                                 archive_sha256="0" * 64)
            session.add(version)
            session.commit()
        shutil.copytree(package, self.settings.packages / str(version.id))
        return version.id

    def ready_bot(self, owner: int, name: str, **rating: float) -> int:
        """A bot whose version is ready (built elsewhere): for the matchmaker."""
        bot = self.bot(owner, name, **rating)
        with self.sessions() as session:
            version = BotVersion(bot_id=bot, version=1, status="ready", archive_path="-", archive_sha256="0" * 64,
                                 build_path=f"builds/{name}")
            session.add(version)
            session.flush()
            session.get_one(Bot, bot).active_version_id = version.id
            session.commit()
        return bot

    def close(self) -> None:
        self.engine.dispose()


def wait_for(condition, timeout: float = 180.0, every: float = 0.2):
    """Polls `condition` until it gives something true; that value."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout:g} s waiting for {condition.__name__}")
        time.sleep(every)


def processes_with(token: str) -> list[str]:
    """Live processes (zombies count as dead) whose command line names `token`."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            with open(f"/proc/{pid}/stat", "rb") as stat:
                if stat.read().rsplit(b")", 1)[1].split()[0] == b"Z":
                    continue
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                command = cmdline.read().replace(b"\0", b" ").decode(errors="replace")
        except (OSError, IndexError):
            continue
        if token in command:
            found.append(f"{pid}: {command}")
    return found


def children() -> list[int]:
    """This process's live child processes, but the browser driver that the
    browser tests share for the whole session (started by an earlier file)."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/stat", "rb") as stat:
                fields = stat.read().rsplit(b")", 1)[1].split()
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                command = cmdline.read()
        except OSError:
            continue
        if fields[0] != b"Z" and int(fields[1]) == os.getpid() and b"playwright/driver" not in command:
            found.append(int(pid))
    return found

"""A new version of a bot from an uploaded archive, stored per the layout the
builders read: the archive as `packages/<version id>.zip|.tar.gz`, its
checked contents in `packages/<version id>/`, and a `building` version row.
Either all of it is stored or none of it."""

from __future__ import annotations

import hashlib
import math
import re
import secrets
import shutil
from datetime import UTC, datetime, timedelta
from pathlib import Path
from typing import BinaryIO

from sqlalchemy import func, select
from sqlalchemy.exc import IntegrityError
from sqlalchemy.orm import Session

from tarvik import rating
from tarvik.arena.accounts import AccountError
from tarvik.arena.models import Bot, BotVersion, User
from tarvik.arena.settings import Settings
from tarvik.arena.uploads import UploadLimits, unpack
from tarvik.files import write_file

BOT_NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9._-]{0,63}")


def check_bot_name(name: object) -> str:
    if not isinstance(name, str) or not BOT_NAME.fullmatch(name):
        raise AccountError("the bot's name must be 1 to 64 letters, digits, '.', '_' or '-', "
                           "starting with a letter or digit")
    return name


class OverQuota(AccountError):
    """429: the owner has too many builds waiting or uploaded too much today."""

    def __init__(self, message: str, wait_s: float) -> None:
        self.retry_after = max(1, math.ceil(wait_s))
        super().__init__(f"{message}: try again in {self.retry_after} seconds", 429)


def check_quota(db: Session, settings: Settings, owner: User) -> None:
    """At most `builds_per_user` versions waiting for their build, and
    `uploads_per_day` uploads in any 24 hours, per user."""
    mine = select(BotVersion.submitted_at).join(Bot, Bot.id == BotVersion.bot_id).where(Bot.owner_id == owner.id)
    waiting = db.scalar(select(func.count()).select_from(mine.where(BotVersion.status == "building").subquery()))
    if waiting and waiting >= settings.builds_per_user:
        raise OverQuota(f"you have {waiting} builds waiting (at most {settings.builds_per_user})", 60)
    since = datetime.now(UTC) - timedelta(days=1)
    today = db.scalars(mine.where(BotVersion.submitted_at >= since).order_by(BotVersion.submitted_at)).all()
    db.commit()  # read only: the connection goes back while the archive is unpacked
    if len(today) >= settings.uploads_per_day:
        oldest = today[len(today) - settings.uploads_per_day]
        oldest = oldest if oldest.tzinfo else oldest.replace(tzinfo=UTC)
        raise OverQuota(f"you have uploaded {len(today)} versions in 24 hours (at most "
                        f"{settings.uploads_per_day})", (oldest + timedelta(days=1) - datetime.now(UTC)).total_seconds())


def add_version(db: Session, settings: Settings, limits: UploadLimits, owner: User, name: str | None,
                archive: BinaryIO) -> BotVersion:
    """Checks and stores the archive and commits the new version (status
    `building`). Raises UploadError or AccountError, having stored nothing."""
    if name:
        check_bot_name(name)
    check_quota(db, settings, owner)
    settings.packages.mkdir(parents=True, exist_ok=True)
    staging = settings.packages / f".upload-{secrets.token_hex(8)}"
    unpacked = unpack(archive, staging, limits)
    # A manifest's name follows the same rule as a bot's name.
    bot_name = name or unpacked.manifest.name
    stored: list[Path] = [staging]
    try:
        archive.seek(0)
        content = archive.read(limits.max_bytes + 1)
        bot = db.scalar(select(Bot).where(Bot.owner_id == owner.id, Bot.name == bot_name))
        if bot is None:
            mu, sigma = rating.initial()
            bot = Bot(owner_id=owner.id, name=bot_name, language=unpacked.manifest.language, mu=mu, sigma=sigma)
            db.add(bot)
            db.flush()
        number = (db.scalar(select(func.max(BotVersion.version)).where(BotVersion.bot_id == bot.id)) or 0) + 1
        version = BotVersion(bot_id=bot.id, version=number, status="building", language=unpacked.manifest.language,
                             archive_path="", archive_sha256=hashlib.sha256(content).hexdigest())
        db.add(version)
        db.flush()
        archive_path = f"packages/{version.id}.{unpacked.kind}"
        directory = settings.packages / str(version.id)
        # A directory of this id can only be a leftover of an upload killed before its commit.
        shutil.rmtree(directory, ignore_errors=True)
        stored.append(settings.data / archive_path)
        write_file(settings.data / archive_path, content)
        staging.rename(directory)
        stored.append(directory)
        version.archive_path = archive_path
        db.commit()
        return version
    except IntegrityError:
        db.rollback()
        _remove(stored)
        raise AccountError("another upload of this bot was stored at the same moment: send it again", 409) from None
    except BaseException:
        db.rollback()
        _remove(stored)
        raise


def _remove(paths: list[Path]) -> None:
    for path in paths:
        if path.is_dir():
            shutil.rmtree(path, ignore_errors=True)
        else:
            path.unlink(missing_ok=True)

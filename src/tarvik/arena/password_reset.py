"""Password resets: an admin issues a one-time code (shown once, stored as
its SHA-256 like an invitation), and the user sets a new password with it
before it expires. A new password ends every session and API token of the
account: whoever held the old password is out."""

from __future__ import annotations

from datetime import UTC, datetime, timedelta

from sqlalchemy import delete, select, update
from sqlalchemy.orm import Session

from tarvik.arena import accounts, security
from tarvik.arena.accounts import AccountError
from tarvik.arena.models import ApiToken, PasswordReset, User, WebSession

VALID_HOURS = 24
PAGE = "/password-reset"


def issue(db: Session, user: User) -> str:
    """A new code for `user`; their earlier unused codes stop serving."""
    db.execute(delete(PasswordReset).where(PasswordReset.user_id == user.id, PasswordReset.used_at.is_(None)))
    code = security.new_key()
    db.add(PasswordReset(user_id=user.id, code_hash=security.digest(code),
                         expires_at=datetime.now(UTC) + timedelta(hours=VALID_HOURS)))
    return code


def redeem(db: Session, code: object, password: object) -> User:
    """Sets the new password of the code's user and spends the code. Raises
    AccountError when the code is unknown, spent or expired, or the password
    does not fit the rules."""
    refused = AccountError("the code is not valid: it may be used up or expired; ask an admin for a new one", 403)
    if not isinstance(code, str) or not code or len(code) > 128:
        raise refused
    reset = db.scalar(select(PasswordReset).where(PasswordReset.code_hash == security.digest(code.strip())))
    if reset is None or reset.used_at is not None or _aware(reset.expires_at) <= datetime.now(UTC):
        raise refused
    user = db.get(User, reset.user_id)
    if user is None or user.disabled:
        raise refused
    _, secret = accounts.check_new_credentials(user.username, password)
    # Spent by a guarded UPDATE: of two requests racing with one code, one wins.
    spent = db.execute(update(PasswordReset).where(PasswordReset.id == reset.id, PasswordReset.used_at.is_(None))
                       .values(used_at=datetime.now(UTC)))
    if spent.rowcount != 1:
        raise refused
    user.password_hash = security.hash_password(secret)
    db.execute(delete(WebSession).where(WebSession.user_id == user.id))
    db.execute(delete(ApiToken).where(ApiToken.user_id == user.id))
    return user


def _aware(moment: datetime) -> datetime:
    # SQLite gives naive datetimes back; they were stored as UTC.
    return moment if moment.tzinfo is not None else moment.replace(tzinfo=UTC)

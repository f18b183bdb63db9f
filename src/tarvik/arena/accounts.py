"""Users, API tokens, browser sessions and invitations.

Every function takes an open SQLAlchemy session and leaves committing to
the caller, so that one request is one transaction.
"""

from __future__ import annotations

import re
from datetime import UTC, datetime, timedelta

from sqlalchemy import func, select
from sqlalchemy.exc import IntegrityError
from sqlalchemy.orm import Session

from tarvik.arena import security
from tarvik.arena.models import ApiToken, Invitation, User, WebSession

USERNAME = re.compile(r"[A-Za-z0-9_-]{2,32}")
MIN_PASSWORD = 8
# argon2 hashes whatever it is given: a bound keeps one request from costing much.
MAX_PASSWORD = 1024
SESSION_DAYS = 14


class AccountError(ValueError):
    """A request about accounts that cannot be granted; `status` is its HTTP status."""

    def __init__(self, message: str, status: int = 400) -> None:
        super().__init__(message)
        self.status = status


def check_new_credentials(username: object, password: object) -> tuple[str, str]:
    if not isinstance(username, str) or not USERNAME.fullmatch(username):
        raise AccountError("the username must be 2 to 32 letters, digits, '_' or '-'")
    if not isinstance(password, str) or len(password) < MIN_PASSWORD:
        raise AccountError(f"the password must have at least {MIN_PASSWORD} characters")
    if len(password) > MAX_PASSWORD:
        raise AccountError(f"the password must have at most {MAX_PASSWORD} characters")
    return username, password


def create_user(db: Session, username: object, password: object, is_admin: bool = False) -> User:
    name, secret = check_new_credentials(username, password)
    return add_user(db, name, security.hash_password(secret), is_admin)


def add_user(db: Session, name: str, password_hash: str, is_admin: bool = False) -> User:
    """A user of checked credentials whose password is hashed already."""
    if find_user(db, name) is not None:
        raise AccountError(f"the username {name!r} is taken", 409)
    user = User(username=name, password_hash=password_hash, is_admin=is_admin)
    db.add(user)
    try:
        db.flush()
    except IntegrityError:
        db.rollback()
        raise AccountError(f"the username {name!r} is taken", 409) from None
    return user


def find_user(db: Session, username: str) -> User | None:
    # Usernames are unique regardless of case: "Alice" and "alice" are one person to a reader.
    return db.scalar(select(User).where(func.lower(User.username) == username.lower()))


def stored_password(db: Session, username: object) -> tuple[User | None, str | None]:
    """The user of this name (if any) and its password's hash, for a check
    made after: the database connection goes back to its pool here (a
    read-only commit), so a slow hash never holds one."""
    user = find_user(db, username) if isinstance(username, str) and len(username) <= 64 else None
    stored = user.password_hash if user is not None else None
    db.commit()
    return user, stored


def authenticate(db: Session, username: object, password: object) -> User | None:
    """The user, when the password is theirs and the account is not disabled."""
    if not isinstance(password, str) or len(password) > MAX_PASSWORD:
        return None
    user, stored = stored_password(db, username)
    if not security.check_password(stored, password):
        return None
    return user if user is not None and not user.disabled else None


def unlocked_at(db: Session, username: str) -> datetime | None:
    """When an admin last lifted the name's log-in lock (UTC), if ever."""
    if not USERNAME.fullmatch(username):
        return None
    moment = db.scalar(select(User.unlocked_at).where(func.lower(User.username) == username.lower()))
    db.commit()  # hand the connection back before any hashing
    return _aware(moment) if moment is not None else None


def new_token(db: Session, user: User) -> str:
    token = security.new_key()
    db.add(ApiToken(user_id=user.id, token_hash=security.digest(token)))
    return token


def user_of_token(db: Session, token: str) -> User | None:
    user = db.scalar(select(User).join(ApiToken, ApiToken.user_id == User.id)
                     .where(ApiToken.token_hash == security.digest(token)))
    return user if user is not None and not user.disabled else None


def new_session(db: Session, user: User) -> tuple[str, WebSession]:
    key = security.new_key()
    session = WebSession(user_id=user.id, key_hash=security.digest(key), csrf_token=security.new_key(),
                         expires_at=datetime.now(UTC) + timedelta(days=SESSION_DAYS))
    db.add(session)
    return key, session


def find_session(db: Session, key: str) -> tuple[WebSession, User] | None:
    row = db.execute(select(WebSession, User).join(User, WebSession.user_id == User.id)
                     .where(WebSession.key_hash == security.digest(key))).first()
    if row is None:
        return None
    session, user = row
    if _aware(session.expires_at) < datetime.now(UTC) or user.disabled:
        return None
    return session, user


def end_session(db: Session, key: str) -> None:
    session = db.scalar(select(WebSession).where(WebSession.key_hash == security.digest(key)))
    if session is not None:
        db.delete(session)


def new_invitation(db: Session, created_by: User | None = None) -> str:
    code = security.new_key()
    db.add(Invitation(code_hash=security.digest(code), created_by=created_by.id if created_by else None))
    return code


def take_invitation(db: Session, code: object, user: User) -> bool:
    """Marks an unused invitation as used by `user`; False when there is none."""
    if not isinstance(code, str) or not code:
        return False
    invitation = db.scalar(select(Invitation).where(Invitation.code_hash == security.digest(code),
                                                    Invitation.used_by.is_(None)))
    if invitation is None:
        return False
    invitation.used_by = user.id
    return True


def check_sign_up(mode: str, username: object, password: object, invitation: object = None) -> tuple[str, str]:
    """Everything about a sign-up that needs neither the database nor a hash,
    under the server's sign-up mode ("open", "invite" or "closed"): the
    checked username and password."""
    if mode == "closed":
        raise AccountError("sign-up is closed on this server", 403)
    if mode == "invite" and not invitation:
        raise AccountError("sign-up on this server needs an invitation", 403)
    return check_new_credentials(username, password)


def sign_up(db: Session, mode: str, username: str, password_hash: str, invitation: object = None) -> User:
    """A new user of credentials passed by `check_sign_up`, the password hashed already."""
    user = add_user(db, username, password_hash)
    if mode == "invite" and not take_invitation(db, invitation, user):
        db.rollback()
        raise AccountError("the invitation is not valid", 403)
    return user


def _aware(moment: datetime) -> datetime:
    # SQLite gives naive datetimes back; they were stored as UTC.
    return moment if moment.tzinfo is not None else moment.replace(tzinfo=UTC)

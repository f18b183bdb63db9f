"""Sign-up and log-in as the API and the pages both do them: the limits per
client address (and in total), the password hashed in the bounded pool with
no database connection and no request thread held, and a refusal that says
when to try again. The database work runs on the request threads."""

from __future__ import annotations

import math
from datetime import UTC, datetime
from typing import Any

from sqlalchemy.orm import Session
from starlette.concurrency import run_in_threadpool

from tarvik.arena import accounts, security
from tarvik.arena.accounts import AccountError
from tarvik.arena.models import User


class TryLater(AccountError):
    """429: a limit was reached; `retry_after` whole seconds to wait."""

    def __init__(self, message: str, wait_s: float) -> None:
        self.retry_after = max(1, math.ceil(wait_s))
        super().__init__(f"{message}: try again in {self.retry_after} seconds", 429)


def client_address(request: Any) -> str:
    """The client's address: uvicorn puts the proxy's X-Forwarded-For there
    when the proxy is trusted (`--forwarded-allow-ips`), and only then."""
    return request.client.host if request.client else "unknown"


async def sign_up(arena: Any, db: Session, address: str, username: object, password: object,
                  invitation: object = None) -> User:
    """The new user, committed."""
    mode = arena.settings.signup
    name, secret = accounts.check_sign_up(mode, username, password, invitation)
    wait = arena.signups.take(address)
    if wait:
        raise TryLater("too many sign-ups", wait)
    if db.in_transaction():  # a page's visitor was looked up: its connection goes back first
        await run_in_threadpool(db.commit)
    password_hash = await _in_pool(arena, security.hash_password, secret)

    def store() -> User:
        user = accounts.sign_up(db, mode, name, password_hash, invitation)
        db.commit()
        return user
    return await run_in_threadpool(store)


async def log_in(arena: Any, db: Session, address: str, username: object, password: object) -> User:
    logins = arena.logins
    name = username if isinstance(username, str) else ""
    wait = logins.wait_s(name, address)
    if wait:
        unlocked = await run_in_threadpool(accounts.unlocked_at, db, name)
        wait = logins.wait_s(name, address, _on_clock(unlocked)) if unlocked else wait
        if wait:
            raise TryLater("too many failed log-ins", wait)
    usable = isinstance(password, str) and len(password) <= accounts.MAX_PASSWORD
    user, stored = await run_in_threadpool(accounts.stored_password, db, name)
    right = usable and await _in_pool(arena, security.check_password, stored, password)
    if not right or user is None or user.disabled:
        logins.fail(name, address)
        raise AccountError("wrong username or password", 401)
    return user


async def _in_pool(arena: Any, task: Any, *args: Any) -> Any:
    try:
        return await arena.hashing.run(task, *args)
    except security.Busy as busy:
        raise TryLater("the server is busy", busy.wait_s) from None


def _on_clock(moment: datetime) -> float:
    """A moment of the wall clock on the limits' monotonic clock."""
    return security.clock() - (datetime.now(UTC) - moment).total_seconds()

"""Secrets, CSRF tokens, the limits on log-ins, sign-ups and password
hashing, and the security headers.

Passwords are hashed with argon2; API tokens, session keys and invitation
codes are long random strings stored as SHA-256 (a fast hash is enough for
keys nobody can guess). The signing key only signs the CSRF token of a
visitor who has not logged in yet; it comes from `TARVIK_ARENA_SECRET` or
from a file made at the first start in the data directory, mode 0600.
"""

from __future__ import annotations

import asyncio
import hashlib
import hmac
import os
import secrets
import threading
import time
from collections import deque
from collections.abc import Callable
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path
from typing import Any, TypeVar

from argon2 import PasswordHasher
from argon2.exceptions import InvalidHashError, VerificationError

from tarvik.arena.settings import SECRET_ENV

SECRET_FILE = "secret.key"

T = TypeVar("T")

_hasher = PasswordHasher()
# Verifying against this when the user does not exist costs the same time as a
# real check, so the answer's delay does not tell which usernames exist.
_DUMMY_HASH = _hasher.hash("not a password of anyone")


def hash_password(password: str) -> str:
    return _hasher.hash(password)


def check_password(password_hash: str | None, password: str) -> bool:
    try:
        return _hasher.verify(password_hash or _DUMMY_HASH, password) and password_hash is not None
    except (VerificationError, InvalidHashError):
        return False


def new_key() -> str:
    return secrets.token_urlsafe(32)


def digest(key: str) -> str:
    return hashlib.sha256(key.encode("utf-8")).hexdigest()


def load_secret(data: Path) -> bytes:
    """The signing key: from the environment, else from the data directory's
    key file, made there (0600) when missing."""
    given = os.environ.get(SECRET_ENV)
    if given:
        return given.encode("utf-8")
    path = data / SECRET_FILE
    try:
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
    except FileExistsError:
        key = path.read_bytes().strip()
        if len(key) < 32:
            raise OSError(f"{path}: the signing key is too short; remove the file to make a new one") from None
        return key
    with os.fdopen(fd, "wb") as stream:
        key = secrets.token_hex(32).encode("ascii")
        stream.write(key + b"\n")
        stream.flush()
        os.fsync(stream.fileno())
    return key


def sign(secret: bytes, value: str) -> str:
    return hmac.new(secret, value.encode("utf-8"), hashlib.sha256).hexdigest()


def same(a: str | None, b: str | None) -> bool:
    return a is not None and b is not None and hmac.compare_digest(a.encode("utf-8"), b.encode("utf-8"))


class RateLimit:
    """At most `limit` events per key in a sliding `window` of seconds. Kept in
    memory: a restart forgets, which only gives an attacker a restart's worth."""

    def __init__(self, limit: int, window: float) -> None:
        self.limit = limit
        self.window = window
        self._events: dict[str, deque[float]] = {}
        self._lock = threading.Lock()

    def wait_s(self, key: str, since: float | None = None) -> float:
        """0 while `key` may go on, else the seconds until it may again. Events
        before `since` (a time of `clock()`) do not count."""
        with self._lock:
            times = [moment for moment in self._recent(key) if since is None or moment >= since]
            if len(times) < self.limit:
                return 0.0
            return max(0.0, times[len(times) - self.limit] + self.window - time.monotonic())

    def note(self, key: str) -> None:
        with self._lock:
            self._recent(key).append(time.monotonic())

    def take(self, key: str) -> float:
        """Counts an event when `key` may go on (0 returned); else the seconds
        to wait, counting nothing."""
        with self._lock:
            times = self._recent(key)
            if len(times) >= self.limit:
                return max(0.0, times[len(times) - self.limit] + self.window - time.monotonic())
            times.append(time.monotonic())
            return 0.0

    def _recent(self, key: str) -> deque[float]:
        times = self._events.setdefault(key, deque())
        horizon = time.monotonic() - self.window
        while times and times[0] < horizon:
            times.popleft()
        if not times:
            # Forget idle keys, so that guessing many names does not grow the table for ever.
            del self._events[key]
            times = self._events.setdefault(key, deque())
        return times


def clock() -> float:
    """The limits' clock (monotonic seconds)."""
    return time.monotonic()


class LoginLimits:
    """Failed log-ins per username and client address together, and per
    address. A guesser at one address locks the name out at that address
    only: its owner logs in from another one."""

    def __init__(self, per_user: int = 5, per_address: int = 20, window: float = 300.0) -> None:
        self.users = RateLimit(per_user, window)
        self.addresses = RateLimit(per_address, window)

    def wait_s(self, username: str, address: str, unlocked: float | None = None) -> float:
        """Seconds until a log-in may be tried (0: now). Failures for the name
        before `unlocked` (an admin lifted the lock) do not count."""
        return max(self.users.wait_s(self._pair(username, address), unlocked), self.addresses.wait_s(address))

    def fail(self, username: str, address: str) -> None:
        self.users.note(self._pair(username, address))
        self.addresses.note(address)

    @staticmethod
    def _pair(username: str, address: str) -> str:
        return f"{username.lower()}\0{address}"


class SignupLimits:
    """Sign-ups per client address and in total, each per hour: every one costs
    a password hash, and a flood of them must get 429, not exhaust the server."""

    WINDOW = 3600.0

    def __init__(self, per_address: int = 10, per_hour: int = 500) -> None:
        self.addresses = RateLimit(per_address, self.WINDOW)
        self.total = RateLimit(per_hour, self.WINDOW)

    def take(self, address: str) -> float:
        """Counts a sign-up from `address` when allowed (0); else seconds to wait."""
        wait = self.total.wait_s("all")
        if wait:
            return wait
        wait = self.addresses.take(address)
        if wait:
            return wait
        return self.total.take("all")


class Busy(RuntimeError):
    """Every password hashing slot is taken and its queue full; `wait_s` is a
    fair guess at when to try again."""

    def __init__(self, wait_s: float) -> None:
        super().__init__("the server is busy: try again in a moment")
        self.wait_s = wait_s


class HashPool:
    """Password hashing and checking on `workers` threads of their own (argon2
    takes 64 MiB and a core for a while each), with at most `queue` more
    waiting; beyond that Busy is raised at once. A request waiting here holds
    neither a database connection nor one of the server's request threads."""

    def __init__(self, workers: int = 0, queue: int = 8) -> None:
        self.workers = workers or max(1, os.cpu_count() or 1)
        self.queue = queue
        self._executor = ThreadPoolExecutor(self.workers, thread_name_prefix="arena-hash")
        self._pending = 0  # touched on the event loop's thread only

    async def run(self, task: Callable[..., T], *args: Any) -> T:
        if self._pending >= self.workers + self.queue:
            raise Busy(1.0 + self._pending / self.workers * 0.1)
        self._pending += 1
        try:
            return await asyncio.get_running_loop().run_in_executor(self._executor, task, *args)
        finally:
            self._pending -= 1


PAGE_POLICY = ("default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
               "connect-src 'self'; frame-src 'self'; form-action 'self'; base-uri 'none'; "
               "frame-ancestors 'none'")
# The replay viewer is one self-contained page with inline modules and data: URLs;
# it runs in a sandbox (an opaque origin) inside our match page only.
VIEWER_POLICY = ("default-src 'none'; script-src 'unsafe-inline' data:; style-src 'unsafe-inline'; "
                 "img-src data: blob:; base-uri 'none'; form-action 'none'; frame-ancestors 'self'; "
                 "sandbox allow-scripts")


def security_headers(viewer: bool) -> list[tuple[bytes, bytes]]:
    return [
        (b"content-security-policy", (VIEWER_POLICY if viewer else PAGE_POLICY).encode("ascii")),
        (b"x-content-type-options", b"nosniff"),
        (b"x-frame-options", b"SAMEORIGIN" if viewer else b"DENY"),
        (b"referrer-policy", b"same-origin"),
    ]

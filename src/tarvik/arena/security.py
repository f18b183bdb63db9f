"""Secrets, CSRF tokens, the log-in rate limit and the security headers.

Passwords are hashed with argon2; API tokens, session keys and invitation
codes are long random strings stored as SHA-256 (a fast hash is enough for
keys nobody can guess). The signing key only signs the CSRF token of a
visitor who has not logged in yet; it comes from `TARVIK_ARENA_SECRET` or
from a file made at the first start in the data directory, mode 0600.
"""

from __future__ import annotations

import hashlib
import hmac
import os
import secrets
import threading
import time
from collections import deque
from pathlib import Path

from argon2 import PasswordHasher
from argon2.exceptions import InvalidHashError, VerificationError

from tarvik.arena.settings import SECRET_ENV

SECRET_FILE = "secret.key"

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
    """At most `limit` failed attempts per key in a sliding `window` of seconds.
    Kept in memory: a restart forgets, which only gives an attacker a restart's worth."""

    def __init__(self, limit: int, window: float) -> None:
        self.limit = limit
        self.window = window
        self._failures: dict[str, deque[float]] = {}
        self._lock = threading.Lock()

    def blocked(self, key: str) -> bool:
        with self._lock:
            return len(self._recent(key)) >= self.limit

    def fail(self, key: str) -> None:
        with self._lock:
            self._recent(key).append(time.monotonic())

    def _recent(self, key: str) -> deque[float]:
        times = self._failures.setdefault(key, deque())
        horizon = time.monotonic() - self.window
        while times and times[0] < horizon:
            times.popleft()
        if not times:
            # Forget idle keys, so that guessing many names does not grow the table for ever.
            del self._failures[key]
            times = self._failures.setdefault(key, deque())
        return times


class LoginLimits:
    """Failed log-ins per username and per client address."""

    def __init__(self, per_user: int = 5, per_address: int = 20, window: float = 300.0) -> None:
        self.users = RateLimit(per_user, window)
        self.addresses = RateLimit(per_address, window)

    def blocked(self, username: str, address: str) -> bool:
        return self.users.blocked(username.lower()) or self.addresses.blocked(address)

    def fail(self, username: str, address: str) -> None:
        self.users.fail(username.lower())
        self.addresses.fail(address)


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

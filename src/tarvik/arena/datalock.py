"""Who may serve from a data directory: a lock on a file in it, held while
a server runs.

With SQLite the data directory belongs to one server (two would double the
workers on one database file made for one writer): its server holds the
lock exclusively. With PostgreSQL the database coordinates the servers, and
each holds the lock shared, so several may serve from one directory (on a
shared mount) while a SQLite server on it is still refused. The kernel
drops the lock with the process, however it ends.
"""

from __future__ import annotations

import fcntl
import os
from collections.abc import Iterator
from contextlib import contextmanager
from pathlib import Path

from tarvik.errors import UsageError

LOCK_FILE = "serve.lock"


@contextmanager
def hold(data: Path, exclusive: bool) -> Iterator[None]:
    """Holds the data directory's lock (making the directory if need be), or
    refuses in one line when another server holds it in a way that excludes
    this one."""
    try:
        data.mkdir(parents=True, exist_ok=True)
        fd = os.open(data / LOCK_FILE, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC | os.O_NOFOLLOW, 0o600)
    except OSError as failure:
        raise UsageError(f"cannot make the data directory {data}: {failure.strerror}") from None
    try:
        try:
            fcntl.flock(fd, (fcntl.LOCK_EX if exclusive else fcntl.LOCK_SH) | fcntl.LOCK_NB)
        except BlockingIOError:
            holder = os.pread(fd, 32, 0).decode("ascii", "replace").strip()
            who = f" (process {holder})" if holder.isdigit() else ""
            need = ("a server on SQLite needs its data directory to itself" if exclusive
                    else "a server on SQLite holds it")
            raise UsageError(f"the data directory {data} is in use by another arena server{who}: {need}") from None
        os.ftruncate(fd, 0)
        if exclusive:  # one holder: it may be named; shared holders are many
            os.pwrite(fd, f"{os.getpid()}\n".encode("ascii"), 0)
        yield
    finally:
        os.close(fd)

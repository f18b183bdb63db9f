"""The ordinary user the tests run things as: PostgreSQL refuses to run as
root, and the sandbox is tried without privileges too.

A run as root makes the user itself (scripts/ensure_users.sh, idempotent), so
that a fresh machine needs nothing made by hand.
"""

from __future__ import annotations

import os
import pwd
import subprocess

NAME = "tester"
_SCRIPT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "scripts", "ensure_users.sh")


def user() -> pwd.struct_passwd | None:
    """The user's entry, made first when the tests run as root; None for an
    ordinary user's run, which cannot make one."""
    if os.geteuid() == 0:
        subprocess.run([_SCRIPT, NAME], check=True, stdout=subprocess.DEVNULL)
    try:
        return pwd.getpwnam(NAME)
    except KeyError:
        return None

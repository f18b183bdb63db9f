"""The program behind a version manager's shim.

pyenv, rbenv, nodenv and their kind put a shell script on PATH for each
program (`~/.pyenv/shims/python3`) that asks the manager, when it runs,
which real program to start; the manager lives in the user's home, which a
sandbox hides. So the runner asks the manager once, outside the sandbox,
and the sandbox runs the real program. Only for a program found on the
runner's own PATH: a bot's files never decide what runs outside.
"""

from __future__ import annotations

import os
import re
import subprocess
from functools import lru_cache

# The shim's last line: exec "/home/me/.pyenv/libexec/pyenv" exec "$program" "$@"
_MANAGER_CALL = re.compile(rb'^exec "?(/[^"\s]+)"? exec ', re.MULTILINE)
_SHIM_BYTES = 4096
_ASK_TIMEOUT_S = 10.0


def real_program(path: str, name: str, cwd: str) -> str:
    """What the shim at `path` (found on PATH for `name`) starts when run
    in `cwd`, where a version file may choose the version; `path` itself
    when it is no shim or the manager gives no answer."""
    if os.path.basename(os.path.dirname(path)) != "shims":
        return path
    return _ask_manager(path, name, cwd)


@lru_cache(maxsize=64)
def _ask_manager(path: str, name: str, cwd: str) -> str:
    try:
        with open(path, "rb") as shim:
            head = shim.read(_SHIM_BYTES)
    except OSError:
        return path
    call = _MANAGER_CALL.search(head) if head.startswith(b"#!") else None
    if call is None:
        return path
    manager = os.fsdecode(call.group(1))
    if not os.path.isfile(manager) or not os.access(manager, os.X_OK):
        return path
    try:
        answer = subprocess.run([manager, "which", name], cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=_ASK_TIMEOUT_S)
    except (OSError, subprocess.TimeoutExpired):
        return path
    real = os.fsdecode(answer.stdout.strip())
    if answer.returncode != 0 or not os.path.isabs(real) or not os.path.isfile(real) or not os.access(real, os.X_OK):
        return path
    return real

"""Whether this machine can run sandboxed bots, and `--sandbox on|off|auto`.

The answer comes from trying: a sandbox like a bot's runs `true` once per
process (bwrap present, user namespaces allowed, prlimit present, the
system-call filter accepted)."""

from __future__ import annotations

import functools
import os
import shutil
import subprocess
import sys

from tarvik.errors import UsageError
from tarvik.sandbox.jail import BWRAP, PRLIMIT, confine
from tarvik.sandbox.launch import run

MODES = ("on", "off", "auto")
OFF_WARNING = ("tarvik: warning: bots run without a sandbox (--sandbox off): "
               "never run bots you do not trust this way")
AUTO_WARNING = "tarvik: warning: --sandbox auto: bots run without a sandbox: {reason}"
_auto_warned = False


@functools.cache
def unsupported_reason() -> str | None:
    """None where bots can be sandboxed, else why not (one line)."""
    if sys.platform != "linux":
        return "bot sandboxes need Linux"
    if shutil.which(BWRAP) is None:
        return "bwrap (Debian package bubblewrap) is not installed"
    if not os.access(PRLIMIT, os.X_OK):
        return f"{PRLIMIT} (util-linux) is missing"
    try:
        done = run(confine(["/usr/bin/true"]), stdin=subprocess.DEVNULL, timeout=30)
    except (OSError, subprocess.TimeoutExpired) as failure:
        return f"bwrap does not run: {failure}"
    if done.returncode != 0:
        lines = done.stderr.decode("utf-8", "replace").strip().splitlines()
        return f"bwrap cannot make a sandbox here: {lines[-1] if lines else f'status {done.returncode}'}"
    return None


def resolve_mode(mode: str, warn: bool = True) -> bool:
    """True when bots are to be sandboxed under `mode`; "on" where the
    machine cannot is a `UsageError`; "off", and "auto" where the machine
    cannot, warn on stderr (the latter with why)."""
    if mode not in MODES:
        raise UsageError(f"--sandbox must be one of {', '.join(MODES)}: {mode!r}")
    if mode == "off":
        if warn:
            print(OFF_WARNING, file=sys.stderr)
        return False
    reason = unsupported_reason()
    if reason is None:
        return True
    if mode == "on":
        raise UsageError(f"--sandbox on: {reason}")
    if warn:
        warn_unsandboxed(reason)
    return False


def warn_unsandboxed(reason: str) -> None:
    """Says once per process, on stderr, that `auto` found no sandbox and why."""
    global _auto_warned
    if not _auto_warned:
        _auto_warned = True
        print(AUTO_WARNING.format(reason=reason), file=sys.stderr)

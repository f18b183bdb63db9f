"""A cap on the number of tasks of one sandbox, kept by the kernel.

Inside its sandbox a bot's processes are limited by RLIMIT_NPROC, which the
kernel counts per user and per user namespace, but never checks for the
host's root: run by root, a bot's user maps to root, and its fork bomb would
be stopped only by the runner's polling. Where the cgroup v1 `pids`
controller is writable (as root), every sandbox therefore runs in a group of
its own whose `pids.max` is its process limit, and the fork past it fails
with EAGAIN. Elsewhere (an ordinary user) the rlimit binds and no group is
made. cgroup v2 is used by nothing here: it is rarely delegated.

A group is `tarvik/<pid>.<start time>.<n>` under the runner's own pids group,
named after the runner process that made it. The runner removes it once the
sandbox has ended; a runner killed outright cannot, so the first group made
by a process removes the empty groups of runners that no longer exist.
"""

from __future__ import annotations

import errno
import functools
import itertools
import os
import subprocess
import time

HIERARCHY = "/sys/fs/cgroup/pids"
PARENT = "tarvik"
# Joins the group (cgroup v1: writing 0 moves the writer), then becomes bwrap:
# every process of the sandbox is born inside it. The path is an argument, never code.
# The shell has one thread, so moving that thread (`tasks`) moves the process; unlike
# `cgroup.procs`, it spares the kernel's global lock, which waits for an RCU grace
# period (10 ms and more on a busy machine).
_JOIN = 'echo 0 >"$0" && exec "$@"'
_numbers = itertools.count()


class TaskGroup:
    """One sandbox's pids group: join it with `prefix`, `remove()` it after."""

    def __init__(self, path: str) -> None:
        self.path = path

    @property
    def prefix(self) -> list[str]:
        return ["/bin/sh", "-c", _JOIN, os.path.join(self.path, "tasks")]

    def remove(self, wait: float = 2.0) -> None:
        """Removes the group; its last tasks may take a moment to be released."""
        stop = time.monotonic() + wait
        while True:
            try:
                os.rmdir(self.path)
                return
            except FileNotFoundError:
                return
            except OSError as failure:
                if failure.errno != errno.EBUSY or time.monotonic() >= stop:
                    return  # left for the next runner's sweep
            time.sleep(0.001)


def create(max_tasks: int) -> TaskGroup | None:
    """A new group allowing `max_tasks` tasks (threads count), or None where
    groups cannot be made."""
    parent = groups_dir()
    if parent is None:
        return None
    path = os.path.join(parent, f"{_identity(os.getpid())}.{next(_numbers)}")
    try:
        os.mkdir(path)
        with open(os.path.join(path, "pids.max"), "w") as limit:
            limit.write(str(max_tasks))
    except OSError:
        TaskGroup(path).remove(wait=0)
        return None
    return TaskGroup(path)


def available() -> bool:
    return groups_dir() is not None


@functools.cache
def groups_dir() -> str | None:
    """Where this process makes its groups (swept on the first call), or None."""
    if not os.access(HIERARCHY, os.W_OK):
        return None
    parent = os.path.join(HIERARCHY + _own_group(), PARENT)
    try:
        os.makedirs(parent, exist_ok=True)
    except OSError:
        return None
    sweep(parent)
    return parent if _joinable(parent) else None


def _joinable(parent: str) -> bool:
    """Whether a process can join a group made here: tried once, since a
    sandbox whose shell could not join would never start."""
    path = os.path.join(parent, f"{_identity(os.getpid())}.probe")
    group = TaskGroup(path)
    try:
        os.mkdir(path)
        with open(os.path.join(path, "pids.max"), "w") as limit:
            limit.write("1")
        return subprocess.run([*group.prefix, "/bin/sh", "-c", "exit 0"], stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=30).returncode == 0
    except (OSError, subprocess.SubprocessError):
        return False
    finally:
        group.remove()


def _own_group() -> str:
    """This process's pids group, relative to the hierarchy ("" at its root)."""
    try:
        with open("/proc/self/cgroup") as groups:
            for line in groups:
                _, controllers, path = line.rstrip("\n").split(":", 2)
                if "pids" in controllers.split(",") and os.path.isdir(HIERARCHY + path):
                    return path.rstrip("/")
    except (OSError, ValueError):
        pass
    return ""


def sweep(parent: str) -> None:
    """Removes the empty groups whose runner process is gone."""
    try:
        names = os.listdir(parent)
    except OSError:
        return
    for name in names:
        owner = name.split(".")
        if len(owner) != 3 or not owner[0].isdigit() or _identity(int(owner[0])) == ".".join(owner[:2]):
            continue
        try:
            os.rmdir(os.path.join(parent, name))
        except OSError:
            continue  # still holds tasks, or another runner swept it first


def _identity(pid: int) -> str:
    """`pid.starttime`: a process's number and when it started, which a
    later process with the same number cannot share."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as stat:
            start = stat.read().rsplit(b")", 1)[1].split()[19].decode()
    except (OSError, IndexError):
        start = "gone"
    return f"{pid}.{start}"

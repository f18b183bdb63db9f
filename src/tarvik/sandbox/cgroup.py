"""The control groups of one sandbox: its tasks, its memory and its CPU,
bounded for the whole sandbox by the kernel.

Limits set with `prlimit` bind each process of a sandbox alone (twelve
children may each take the memory limit), and RLIMIT_NPROC never binds the
host's root, which a bot is when root runs the runner. So where the cgroup v1
hierarchies are writable (as root), every sandbox runs in one group of its
own in each controller it has a limit for:

- `pids`: `pids.max`, its process limit (threads count); a fork past it
  fails with EAGAIN;
- `memory`: `memory.limit_in_bytes` (and the same with swap), the memory of
  every process of the sandbox together with the pages of its tmpfs mounts
  (`/tmp`, `/dev/shm`), which the kernel charges to the group of the process
  that writes them; past it the kernel's OOM killer ends a process of the
  group, never one outside;
- `cpu`: `cpu.cfs_quota_us`, a number of cores per period, and the default
  weight, so that a sandbox's processes together get no more CPU than one
  seat's budget and as much as any other group of the machine.

Elsewhere (an ordinary user, who has none of these) no group is made and the
rlimits are the only limits. cgroup v2 is used by nothing here: it is rarely
delegated, and where it is not, its controllers are in v1.

A group is `tarvik-<pid>.<start time>.<n>` in the runner's own group of each
controller, named after the runner process that made it. It sits beside the
runner, not in a common parent: the cpu controller shares the machine
between siblings, so under one parent all sandboxes together would weigh as
much as one process, and a sandbox's weight would fall with each busy
neighbour. The runner removes its groups once the sandbox has ended; a
runner killed outright cannot, so the first group made by a process in each
hierarchy removes the empty groups of runners that no longer exist.
"""

from __future__ import annotations

import errno
import functools
import itertools
import os
import subprocess
import time
from dataclasses import dataclass

ROOT = "/sys/fs/cgroup"
CONTROLLERS = ("pids", "memory", "cpu")
PREFIX = "tarvik-"
CPU_PERIOD_US = 100_000
# Joins every group (cgroup v1: writing 0 moves the writer), then becomes bwrap:
# every process of the sandbox is born inside them. The paths are arguments, never code.
# The shell has one thread, so moving that thread (`tasks`) moves the process; unlike
# `cgroup.procs`, it spares the kernel's global lock, which waits for an RCU grace
# period (10 ms and more on a busy machine).
_JOIN = 'for t; do [ "$t" = -- ] && break; echo 0 >"$t" || exit 125; shift; done; shift; exec "$@"'
_numbers = itertools.count()


@dataclass(frozen=True, slots=True)
class GroupLimits:
    """What a sandbox's groups hold; 0 makes no group of that controller."""

    tasks: int = 0
    memory_bytes: int = 0
    cpu_cores: float = 0.0

    def settings(self) -> dict[str, list[tuple[str, str]]]:
        """The files to write in each controller's group, in order."""
        wanted: dict[str, list[tuple[str, str]]] = {}
        if self.tasks > 0:
            wanted["pids"] = [("pids.max", str(self.tasks))]
        if self.memory_bytes > 0:
            # Swap counts too (memsw), where the kernel accounts it: set after the
            # memory limit, which it may never be below.
            limit = str(self.memory_bytes)
            wanted["memory"] = [("memory.limit_in_bytes", limit), ("memory.memsw.limit_in_bytes", limit)]
        if self.cpu_cores > 0:
            wanted["cpu"] = [("cpu.cfs_period_us", str(CPU_PERIOD_US)),
                             ("cpu.cfs_quota_us", str(max(1000, round(self.cpu_cores * CPU_PERIOD_US))))]
        return wanted


class SandboxGroup:
    """One sandbox's groups, a directory per controller: join them with
    `prefix`, `remove()` them after."""

    def __init__(self, paths: dict[str, str]) -> None:
        self.paths = paths

    @property
    def prefix(self) -> list[str]:
        tasks = [os.path.join(path, "tasks") for path in self.paths.values()]
        return ["/bin/sh", "-c", _JOIN, "tarvik-join", *tasks, "--"]

    def memory_kills(self) -> int:
        """How many processes of the sandbox the kernel killed at its memory limit."""
        if "memory" not in self.paths:
            return 0
        try:
            with open(os.path.join(self.paths["memory"], "memory.oom_control")) as control:
                counts = dict(line.split() for line in control if line.strip())
            return int(counts.get("oom_kill", 0))
        except (OSError, ValueError):
            return 0

    def remove(self, wait: float = 2.0) -> None:
        """Removes the groups; their last tasks may take a moment to be released."""
        stop = time.monotonic() + wait
        for path in self.paths.values():
            _remove(path, stop)


def _remove(path: str, stop: float) -> None:
    while True:
        try:
            os.rmdir(path)
            return
        except FileNotFoundError:
            return
        except OSError as failure:
            if failure.errno != errno.EBUSY or time.monotonic() >= stop:
                return  # left for the next runner's sweep
        time.sleep(0.001)


def create(limits: GroupLimits) -> SandboxGroup | None:
    """New groups holding `limits` in every controller this process can make
    groups in, or None where it can make none. A controller it cannot use is
    left out: its limit is then the rlimit's alone."""
    name = f"{PREFIX}{_identity(os.getpid())}.{next(_numbers)}"
    paths: dict[str, str] = {}
    for controller, settings in limits.settings().items():
        parent = groups_dir(controller)
        if parent is None:
            continue
        path = os.path.join(parent, name)
        try:
            os.mkdir(path)
        except OSError:
            continue
        try:
            _write(path, settings)
        except OSError:
            _remove(path, stop=0)
            continue
        paths[controller] = path
    return SandboxGroup(paths) if paths else None


def _write(path: str, settings: list[tuple[str, str]]) -> None:
    for name, value in settings:
        target = os.path.join(path, name)
        if name == "memory.memsw.limit_in_bytes" and not os.path.exists(target):
            continue  # swap is not accounted on this kernel
        with open(target, "w") as setting:
            setting.write(value)


def available(controller: str = "pids") -> bool:
    return groups_dir(controller) is not None


def groups_dir(controller: str = "pids") -> str | None:
    """Where this process makes its groups of `controller` (swept on the
    first call), or None where it cannot."""
    return _groups_dir(controller)


@functools.cache
def _groups_dir(controller: str) -> str | None:
    hierarchy = os.path.join(ROOT, controller)
    if controller not in CONTROLLERS or not os.access(hierarchy, os.W_OK):
        return None
    parent = hierarchy + _own_group(controller, hierarchy)
    if not os.access(parent, os.W_OK):
        return None
    sweep(parent)
    return parent if _joinable(parent) else None


def _joinable(parent: str) -> bool:
    """Whether a process can join a group made here: tried once, since a
    sandbox whose shell could not join would never start."""
    path = os.path.join(parent, f"{PREFIX}{_identity(os.getpid())}.probe")
    group = SandboxGroup({"probe": path})
    try:
        os.mkdir(path)
        return subprocess.run([*group.prefix, "/bin/sh", "-c", "exit 0"], stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=30).returncode == 0
    except (OSError, subprocess.SubprocessError):
        return False
    finally:
        group.remove()


def _own_group(controller: str, hierarchy: str) -> str:
    """This process's group of `controller`, relative to its hierarchy ("" at its root)."""
    try:
        with open("/proc/self/cgroup") as groups:
            for line in groups:
                _, controllers, path = line.rstrip("\n").split(":", 2)
                if controller in controllers.split(",") and os.path.isdir(hierarchy + path):
                    return path.rstrip("/")
    except (OSError, ValueError):
        pass
    return ""


def made_by(pid: int) -> list[str]:
    """The groups runner `pid` made that are still there, in every hierarchy this process uses."""
    return [os.path.join(parent, name) for parent in filter(None, map(_groups_dir, CONTROLLERS))
            for name in os.listdir(parent) if name.startswith(f"{PREFIX}{pid}.")]


def sweep(parent: str) -> None:
    """Removes the empty groups whose runner process is gone."""
    try:
        names = os.listdir(parent)
    except OSError:
        return
    for name in names:
        if not name.startswith(PREFIX):
            continue
        owner = name[len(PREFIX):].split(".")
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

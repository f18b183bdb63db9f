"""Starting a sandbox: bwrap with its system-call filter, inside its control groups.

The filter reaches bwrap through a pipe (`--seccomp FD`), written whole
before bwrap starts (a few hundred bytes, far below a pipe's buffer) and
closed in the runner once bwrap holds it. The groups (tasks, memory, CPU),
where they can be made, are joined by a shell that then becomes bwrap, so
every process of the sandbox is counted from its first fork on, before any
program of the bot runs.
"""

from __future__ import annotations

import os
import subprocess
from typing import Any

from tarvik.sandbox import cgroup, seccomp
from tarvik.sandbox.jail import Confined
from tarvik.sandbox.policy import Cgroups


class Launched:
    """A started sandbox: `process` is bwrap (or the shell that becomes it),
    `group` its control groups (None: the rlimits alone hold). `release()`
    once the process has been reaped."""

    def __init__(self, process: subprocess.Popen, group: cgroup.SandboxGroup | None) -> None:
        self.process = process
        self.group = group

    def release(self) -> None:
        if self.group is not None:
            self.group.remove()
            self.group = None


def launch(confined: Confined, *, prefix: tuple[str, ...] = (), task_group: bool = True,
           **popen_options: Any) -> Launched:
    """Starts `confined` with `subprocess.Popen(**popen_options)`. `prefix`
    runs before bwrap (`runuser`, say); `task_group=False` makes no control
    groups, leaving the sandbox to its rlimits alone (as for an ordinary
    user). The system-call filter is the one its policy names (`seccomp`).
    Raises OSError when it cannot start."""
    group = cgroup.create(group_limits(confined.policy.cgroups)) if task_group else None
    reader = None
    argv = list(confined.argv)
    try:
        filter_program = seccomp.program(confined.policy.seccomp)
        if filter_program is not None:
            reader, writer = os.pipe()
            try:
                os.write(writer, filter_program)
            finally:
                os.close(writer)
            argv[1:1] = ["--seccomp", str(reader)]
        argv = [*(group.prefix if group else []), *prefix, *argv]
        passed = tuple(popen_options.pop("pass_fds", ()))
        process = subprocess.Popen(argv, env=confined.env, pass_fds=passed if reader is None else (*passed, reader),
                                   **popen_options)
    except BaseException:
        if group is not None:
            group.remove(wait=0)
        raise
    finally:
        if reader is not None:
            os.close(reader)
    return Launched(process, group)


def group_limits(cgroups: Cgroups) -> cgroup.GroupLimits:
    # bwrap itself stays outside the sandbox's user namespace: one task more.
    return cgroup.GroupLimits(tasks=cgroups.tasks + 1 if cgroups.tasks else 0,
                              memory_bytes=cgroups.memory_bytes, cpu_cores=cgroups.cpu_cores)


def run(confined: Confined, *, input: bytes | str | None = None, timeout: float | None = None,
        prefix: tuple[str, ...] = (), task_group: bool = True,
        **popen_options: Any) -> subprocess.CompletedProcess:
    """`subprocess.run` for a sandbox: waits for it, its output captured."""
    popen_options.setdefault("stdout", subprocess.PIPE)
    popen_options.setdefault("stderr", subprocess.PIPE)
    if input is not None:
        popen_options["stdin"] = subprocess.PIPE
    launched = launch(confined, prefix=prefix, task_group=task_group, **popen_options)
    process = launched.process
    try:
        stdout, stderr = process.communicate(input, timeout=timeout)
    except BaseException:
        process.kill()
        process.communicate()
        raise
    finally:
        launched.release()
    return subprocess.CompletedProcess(process.args, process.returncode, stdout, stderr)

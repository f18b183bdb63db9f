"""The command line that runs a bot program inside a sandbox of its own.

The sandbox is made by bubblewrap (`bwrap`), a small, well-kept tool that
unprivileged users can run (it uses user namespaces), rather than a jail of
our own. What it holds is declared per kind in `policy` (the user's own
command, a package's run, a package's build) and rendered there. Every kind
gets:

- new user, PID, mount, network, IPC, UTS and cgroup namespaces: it sees
  only its own processes, no network but its own loopback, a fixed host
  name; no capabilities and no further user namespaces;
- a root of its own (see `policy`), its own `/proc` and `/dev`, and
  size-capped tmpfs at `/dev/shm` and at `/tmp`, which is its `HOME` and
  `TMPDIR`;
- a clean environment: `PATH`, `HOME`, `LANG`, `TMPDIR`, then the variables
  its package declares, set only once the limits hold;
- limits set inside by `prlimit` with the hard limit equal to the soft one,
  so nothing in the sandbox can raise them again, and where the runner can
  make them, control groups that bind the whole sandbox's processes,
  memory and CPU even when run by root (`cgroup`);
- a system-call filter (`seccomp`), added when it is launched (`launch`);
- a new session, and the sandbox's init bound to the runner: when the
  runner's child (bwrap) dies, by the runner's kill or the runner's own
  death, the init dies, and with it every process of the PID namespace.
"""

from __future__ import annotations

import os
from dataclasses import dataclass
from typing import Any

from tarvik.sandbox import policy as policies
from tarvik.sandbox.policy import BWRAP, PRLIMIT, SANDBOX_PATH, SCRATCH, Cgroups, JailLimits, Policy

__all__ = ["BWRAP", "PRLIMIT", "SANDBOX_PATH", "SCRATCH", "Confined", "JailLimits", "confine", "confine_bot",
           "confined"]


@dataclass(frozen=True, slots=True)
class Confined:
    """What to spawn: `argv` with `env` (the runner's child is bwrap), always
    through `tarvik.sandbox.launch`, which adds the system-call filter and
    the control groups that `argv` alone lacks."""

    argv: list[str]
    env: dict[str, str]
    policy: Policy

    @property
    def limits(self) -> JailLimits:
        return self.policy.limits


def confined(policy: Policy) -> Confined:
    return Confined(policies.render(policy), {}, policy)


def confine(argv: list[str], *, cwd: str | None = None, bot_dir: str | None = None,
            limits: JailLimits = JailLimits(), env: dict[str, str] | None = None,
            cgroups: Cgroups | None = None) -> Confined:
    """The user's own command `argv` sandboxed (`policy.local`); its control
    groups cap its tasks at `limits.processes` unless `cgroups` says more."""
    return confined(policies.local(argv, cwd=cwd, bot_dir=bot_dir, limits=limits, env=env,
                                   cgroups=cgroups or Cgroups(tasks=limits.processes)))


def confine_bot(argv: list[str], limits: Any, cpu_seconds: int, *, cwd: str | None = None,
                bot_dir: str | None = None, env: dict[str, str] | None = None,
                language: str | None = None) -> Confined:
    """A seat's sandbox with the runner's bot limits (`memory_mb`,
    `extra_processes`): a package's run when `language` is given (its
    directory is `bot_dir`), else the user's own command. Inside its own user
    namespace a bot's processes are counted apart from the user's others:
    its init and itself, plus what it may start."""
    # AddressSanitizer reserves terabytes of address space (the sanitized test run).
    sanitized = "asan" in os.environ.get("LD_PRELOAD", "")
    processes = limits.extra_processes + 2 if limits.extra_processes else 0
    jail = JailLimits(address_space_bytes=0 if sanitized else limits.memory_mb << 20, cpu_seconds=cpu_seconds,
                      processes=processes)
    cgroups = Cgroups(memory_bytes=limits.memory_mb << 20, cpu_cores=1.0, tasks=processes)
    if language is not None:
        assert bot_dir is not None
        return confined(policies.package_run(bot_dir, argv, language, limits=jail, cgroups=cgroups, env=env))
    return confined(policies.local(argv, cwd=cwd, bot_dir=bot_dir, limits=jail, cgroups=cgroups, env=env))

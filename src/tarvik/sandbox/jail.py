"""The command line that runs a bot program inside a sandbox of its own.

The sandbox is made by bubblewrap (`bwrap`), a small, well-kept tool that
unprivileged users can run (it uses user namespaces), rather than a jail of
our own. What the bot gets:

- new user, PID, mount, network, IPC, UTS and cgroup namespaces: it sees
  only its own processes, no network but its own loopback, a fixed host
  name; no capabilities and no further user namespaces;
- a root of its own: the system's runtime directories read-only (`/usr`
  and the `/lib*`, `/bin`, `/sbin` beside it, the few files of `/etc`
  that loaders and runtimes read), the installation of its program when
  that lies elsewhere (a virtual environment, a toolchain in a home
  directory), its bot directory read-only at the same path, and a
  size-capped tmpfs at `/tmp` that is its `HOME` and `TMPDIR`;
- a clean environment: `PATH`, `HOME`, `LANG`, `TMPDIR` and the variables
  its package declares;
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

import glob
import os
import shutil
from dataclasses import dataclass, field
from typing import Any

from tarvik.sandbox.shims import real_program

BWRAP = "bwrap"
PRLIMIT = "/usr/bin/prlimit"
HOSTNAME = "tarvik"
SCRATCH = "/tmp"
SANDBOX_PATH = "/usr/local/bin:/usr/bin:/bin"
SYSTEM_DIRS = ("/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32")
# What dynamic loaders and the usual runtimes read from /etc (Debian puts
# the java and node links under /etc/alternatives, the JDK's settings under /etc/java-*).
ETC_FILES = ("/etc/ld.so.cache", "/etc/ld.so.conf", "/etc/ld.so.conf.d", "/etc/alternatives", "/etc/localtime",
             "/etc/nsswitch.conf", "/etc/os-release")
ETC_GLOBS = ("/etc/java-*",)
# A program's installation is the directory above its bin/; never one of these whole.
_TOO_WIDE = ("/", "/home", "/root", "/tmp", "/var", "/opt", "/srv", "/mnt", "/media", "/run")


@dataclass(frozen=True, slots=True)
class JailLimits:
    """Limits inside the sandbox; 0 leaves a resource unlimited."""

    address_space_bytes: int = 0
    cpu_seconds: int = 0
    processes: int = 0
    open_files: int = 1024
    file_size_bytes: int = 256 << 20
    scratch_bytes: int = 256 << 20
    # The whole sandbox's, in its control groups where the runner can make them (`cgroup`).
    memory_bytes: int = 0
    cpu_cores: float = 1.0


@dataclass(frozen=True, slots=True)
class Confined:
    """What to spawn: `argv` with `env` (the runner's child is bwrap), always
    through `tarvik.sandbox.launch`, which adds the system-call filter and
    the control groups that `argv` alone lacks."""

    argv: list[str]
    env: dict[str, str]
    mounts: tuple[str, ...] = field(default=())
    limits: JailLimits = JailLimits()


def confine(argv: list[str], *, cwd: str | None = None, bot_dir: str | None = None,
            limits: JailLimits = JailLimits(), env: dict[str, str] | None = None,
            writable: tuple[str, ...] = ()) -> Confined:
    """The sandboxed form of the bot command `argv`.

    `cwd` is where relative paths of the command are resolved; with
    `bot_dir` (a package, `--cwd`), the bot runs in that directory, else in
    its scratch. A command's program and every argument that names an
    existing file or directory become absolute, and their directories are
    mounted read-only, so `python3 bots/mybot.py` finds its script (and
    the modules beside it). `writable` directories are mounted read-write
    at the same path: only for a build's output."""
    base = os.path.abspath(cwd or os.getcwd())
    program = _program(argv[0], base)
    command = [program]
    mounts: list[str] = _installation(program)
    for argument in argv[1:]:
        path = argument if os.path.isabs(argument) else os.path.join(base, argument)
        if os.sep in argument or os.path.exists(path):
            if os.path.exists(path) and not _is_system(path):
                path = os.path.abspath(path)
                mounts.append(path if os.path.isdir(path) else os.path.dirname(path))
                command.append(path)
                continue
        command.append(argument)
    if bot_dir is not None:
        mounts.insert(0, os.path.abspath(bot_dir))
    bwrap = [shutil.which(BWRAP) or BWRAP, *_namespaces(), *_system_root(), *_scratch(limits)]
    kept = _outermost(mounts)
    for path in kept:
        bwrap += ["--ro-bind", path, path]
    for path in writable:
        bwrap += ["--bind", path, path]
    bwrap += ["--chdir", os.path.abspath(bot_dir) if bot_dir is not None else SCRATCH]
    bwrap += _environment(env or {})
    return Confined([*bwrap, "--", PRLIMIT, *_prlimits(limits), "--", *command], {}, tuple(kept), limits)


def _namespaces() -> list[str]:
    options = ["--unshare-all", "--unshare-user", "--disable-userns", "--die-with-parent", "--new-session", "--hostname", HOSTNAME]
    if os.geteuid() == 0:
        options += ["--cap-drop", "ALL"]
    return options


def _system_root() -> list[str]:
    options = ["--ro-bind", "/usr", "/usr", "--proc", "/proc", "--dev", "/dev"]
    for path in SYSTEM_DIRS[1:]:
        if os.path.islink(path):
            options += ["--symlink", os.readlink(path), path]
        elif os.path.isdir(path):
            options += ["--ro-bind", path, path]
    etc = [path for path in ETC_FILES if os.path.exists(path)]
    for pattern in ETC_GLOBS:
        etc += sorted(glob.glob(pattern))
    for path in etc:
        options += ["--ro-bind", path, path]
    return options


def _scratch(limits: JailLimits) -> list[str]:
    size = ["--size", str(limits.scratch_bytes)] if limits.scratch_bytes else []
    return [*size, "--tmpfs", SCRATCH]


def _environment(declared: dict[str, str]) -> list[str]:
    env = {"PATH": SANDBOX_PATH, "HOME": SCRATCH, "LANG": "C.UTF-8", "TMPDIR": SCRATCH, **declared}
    options = ["--clearenv"]
    for name, value in env.items():
        options += ["--setenv", name, value]
    return options


def _prlimits(limits: JailLimits) -> list[str]:
    values = {"--as": limits.address_space_bytes, "--cpu": limits.cpu_seconds, "--nproc": limits.processes,
              "--nofile": limits.open_files, "--fsize": limits.file_size_bytes}
    return [f"{option}={value}:{value}" for option, value in values.items() if value > 0]


def _program(name: str, base: str) -> str:
    """The program's absolute path (found on the runner's PATH when it has
    no slash, through a version manager's shim to the real program)."""
    if os.sep in name:
        return os.path.normpath(os.path.join(base, name))
    found = shutil.which(name)
    return real_program(found, name, base) if found else name


def _installation(program: str) -> list[str]:
    """The directories the program needs that the system root lacks: for
    each step of its symbolic links outside the system directories, the
    directory above its bin/ (a virtual environment, an interpreter's
    prefix), else its own directory."""
    mounts = []
    path = program
    for _ in range(16):
        if not os.path.isabs(path):
            break
        if not _is_system(path):
            mounts.append(_prefix(path))
        if not os.path.islink(path):
            break
        path = os.path.join(os.path.dirname(path), os.readlink(path))
    return mounts


def _prefix(program: str) -> str:
    directory = os.path.dirname(os.path.abspath(program))
    if os.path.basename(directory) == "bin":
        above = os.path.dirname(directory)
        if above not in _TOO_WIDE and os.path.dirname(above) not in ("/home",):
            return above
    return directory


def _is_system(path: str) -> bool:
    path = os.path.abspath(path)
    return any(path == root or path.startswith(root + "/") for root in SYSTEM_DIRS)


def _outermost(paths: list[str]) -> list[str]:
    """The paths without duplicates and without those inside another, in order."""
    kept: list[str] = []
    for path in paths:
        path = os.path.normpath(path)
        if any(path == other or path.startswith(other.rstrip("/") + "/") for other in kept):
            continue
        kept = [other for other in kept if not other.startswith(path.rstrip("/") + "/")]
        kept.append(path)
    return kept


def confine_bot(argv: list[str], limits: Any, cpu_seconds: int, *, cwd: str | None = None,
                bot_dir: str | None = None, env: dict[str, str] | None = None) -> Confined:
    """`confine` with the runner's bot limits (`memory_mb`, `extra_processes`).
    Inside its own user namespace a bot's processes are counted apart from
    the user's others: its init and itself, plus what it may start."""
    # AddressSanitizer reserves terabytes of address space (the sanitized test run).
    sanitized = "asan" in os.environ.get("LD_PRELOAD", "")
    return confine(argv, cwd=cwd, bot_dir=bot_dir, env=env, limits=JailLimits(
        address_space_bytes=0 if sanitized else limits.memory_mb << 20, memory_bytes=limits.memory_mb << 20,
        cpu_seconds=cpu_seconds,
        processes=limits.extra_processes + 2 if limits.extra_processes else 0))

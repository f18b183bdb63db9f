"""What each kind of sandbox holds, declared as data, and the one function
that renders a policy to bubblewrap's arguments.

Three kinds:

- `local`: the user's own command line (`tarvik play "python3 bots/me.py"`).
  It keeps the convenience of seeing its program's installation, its
  script's directory and `--cwd`, but never a place that holds everything
  (`/`, `/proc`, `/sys`, `/dev`, `/run`, `/tmp`, `/etc`, `/var`, `/home`,
  `/root`, a whole home directory): an argument naming one of those is
  passed on unmounted, and a script lying directly in one is mounted alone.
- `package-run`: a package's run command. The system's directories, its
  language's runtime and the built package (read-only at `/bot`), and
  nothing derived from the command.
- `package-build`: a package's build. The same, with the source read-only at
  `/src` and the output a size-capped tmpfs at `/bot`.

Every kind ends with the sandbox's own `/proc`, `/dev`, `/dev/shm` and `/tmp`
(the last two sized tmpfs), mounted after everything else so that nothing
covers them. A local directory that lies below one of those is therefore
mounted at `OUTSIDE` + its path, and the command's arguments say so.

The environment is ours (`PATH`, `HOME`, `LANG`, `TMPDIR`), set by bwrap;
what a package declares is set by `env` after `prlimit` has set the limits,
so that none of it reaches a program that runs before they hold.
"""

from __future__ import annotations

import functools
import glob
import os
import pwd
import shutil
from dataclasses import dataclass, field

BWRAP = "bwrap"
PRLIMIT = "/usr/bin/prlimit"
ENV = "/usr/bin/env"
HOSTNAME = "tarvik"
SCRATCH = "/tmp"
SHM = "/dev/shm"
PACKAGE_DIR = "/bot"
SOURCE_DIR = "/src"
OUTSIDE = "/outside"
SANDBOX_PATH = "/usr/local/bin:/usr/bin:/bin"
SYSTEM_DIRS = ("/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32")
# What dynamic loaders and every runtime read from /etc (Debian's program links live in alternatives).
ETC_FILES = ("/etc/ld.so.cache", "/etc/ld.so.conf", "/etc/ld.so.conf.d", "/etc/alternatives", "/etc/localtime",
             "/etc/nsswitch.conf", "/etc/os-release")
# What a language's runtime needs beyond the system's directories (globs), declared once.
RUNTIMES: dict[str, tuple[str, ...]] = {
    "python": (),
    "cpp": (),
    "rust": (),
    "java": ("/etc/java-*",),
    "javascript": (),
    "other": (),
}
# Places the sandbox makes its own: a local directory below one is mounted under OUTSIDE.
OWN_PLACES = ("/proc", "/dev", "/tmp")
# Places a local command never mounts whole (a home directory is added per user).
TOO_WIDE = ("/", "/proc", "/sys", "/dev", "/run", "/tmp", "/etc", "/var", "/home", "/root", "/boot", "/mnt",
            "/media", "/srv", "/opt")
# Never mounted at all, not even a part: the kernel's own views.
NEVER = ("/proc", "/sys", "/dev")
SHM_BYTES = 64 << 20


@dataclass(frozen=True, slots=True)
class JailLimits:
    """Limits inside the sandbox; 0 leaves a resource unlimited."""

    address_space_bytes: int = 0
    cpu_seconds: int = 0
    processes: int = 0
    open_files: int = 1024
    file_size_bytes: int = 256 << 20
    scratch_bytes: int = 256 << 20
    shm_bytes: int = SHM_BYTES


@dataclass(frozen=True, slots=True)
class Cgroups:
    """The control-group limits of the whole sandbox; 0 leaves one unset.
    Applied where the machine gives groups (see `cgroup`)."""

    memory_bytes: int = 0
    cpu_cores: float = 0.0
    tasks: int = 0


@dataclass(frozen=True, slots=True)
class Mount:
    """One entry of the sandbox's file tree. `how` is bwrap's word for it:
    `ro-bind` and `bind` (read-write) take a `source`, `tmpfs` a `size`,
    `symlink` its target as `source`; `proc` and `dev` are the sandbox's own."""

    how: str
    destination: str
    source: str | None = None
    size: int = 0

    def render(self) -> list[str]:
        if self.how in ("ro-bind", "bind", "symlink"):
            assert self.source is not None
            return [f"--{self.how}", self.source, self.destination]
        if self.how == "tmpfs":
            return [*(["--size", str(self.size)] if self.size else []), "--tmpfs", self.destination]
        assert self.how in ("proc", "dev"), self.how
        return [f"--{self.how}", self.destination]


def ro(path: str, destination: str | None = None) -> Mount:
    return Mount("ro-bind", destination or path, path)


@dataclass(frozen=True, slots=True)
class Policy:
    """A sandbox's whole policy. `mounts` in order (later ones cover earlier
    ones); `env` set by bwrap, `declared_env` by `env` once the limits hold;
    `seccomp` names the system-call filter's profile."""

    kind: str
    mounts: tuple[Mount, ...]
    chdir: str
    command: tuple[str, ...]
    limits: JailLimits = JailLimits()
    cgroups: Cgroups = Cgroups()
    env: dict[str, str] = field(default_factory=dict)
    declared_env: dict[str, str] = field(default_factory=dict)
    seccomp: str = ""


def render(policy: Policy) -> list[str]:
    """bwrap's command line for `policy`: namespaces, mounts in order, the
    working directory, our environment, then `prlimit` with the limits, then
    (when the package declares variables) `env` with them, then the command."""
    argv = [shutil.which(BWRAP) or BWRAP, *_namespaces()]
    for mount in policy.mounts:
        argv += mount.render()
    argv += ["--chdir", policy.chdir, "--clearenv"]
    for name, value in policy.env.items():
        argv += ["--setenv", name, value]
    argv += ["--", PRLIMIT, *_prlimits(policy.limits), "--"]
    if policy.declared_env:
        argv += [ENV, "--", *(f"{name}={value}" for name, value in policy.declared_env.items())]
    return [*argv, *policy.command]


def _namespaces() -> list[str]:
    options = ["--unshare-all", "--unshare-user", "--disable-userns", "--die-with-parent", "--new-session",
               "--hostname", HOSTNAME]
    if os.geteuid() == 0:
        options += ["--cap-drop", "ALL"]
    return options


def _prlimits(limits: JailLimits) -> list[str]:
    values = {"--as": limits.address_space_bytes, "--cpu": limits.cpu_seconds, "--nproc": limits.processes,
              "--nofile": limits.open_files, "--fsize": limits.file_size_bytes}
    return [f"{option}={value}:{value}" for option, value in values.items() if value > 0]


# -- the parts every kind shares ----------------------------------------------

def our_env() -> dict[str, str]:
    return {"PATH": SANDBOX_PATH, "HOME": SCRATCH, "LANG": "C.UTF-8", "TMPDIR": SCRATCH}


def system_mounts() -> list[Mount]:
    """`/usr` and what lies beside it (links kept as links), and the files of
    /etc that loaders read."""
    mounts = [ro("/usr")]
    for path in SYSTEM_DIRS[1:]:
        if os.path.islink(path):
            mounts.append(Mount("symlink", path, os.readlink(path)))
        elif os.path.isdir(path):
            mounts.append(ro(path))
    mounts += [ro(path) for path in ETC_FILES if os.path.exists(path)]
    return mounts


def runtime_mounts(language: str) -> list[Mount]:
    return [ro(path) for pattern in RUNTIMES.get(language, ()) for path in sorted(glob.glob(pattern))]


def own_mounts(limits: JailLimits) -> list[Mount]:
    """The sandbox's own places, always last."""
    return [Mount("proc", "/proc"), Mount("dev", "/dev"), Mount("tmpfs", SHM, size=limits.shm_bytes),
            Mount("tmpfs", SCRATCH, size=limits.scratch_bytes)]


# -- the three kinds ------------------------------------------------------------

def package_run(directory: str, command: list[str], language: str, *, limits: JailLimits = JailLimits(),
                cgroups: Cgroups = Cgroups(), env: dict[str, str] | None = None) -> Policy:
    """A built package's run: `command` runs in `PACKAGE_DIR` as it is written."""
    mounts = [*system_mounts(), *runtime_mounts(language), ro(os.path.abspath(directory), PACKAGE_DIR),
              *own_mounts(limits)]
    return Policy("package-run", tuple(mounts), PACKAGE_DIR, tuple(command), limits, cgroups, our_env(),
                  dict(env or {}), seccomp="run")


def package_build(source: str, command: list[str], language: str, *, disk_bytes: int,
                  limits: JailLimits = JailLimits(), cgroups: Cgroups = Cgroups(),
                  env: dict[str, str] | None = None) -> Policy:
    """A package's build: the source read-only at `SOURCE_DIR`, the output a
    tmpfs of `disk_bytes` at `PACKAGE_DIR`; `command` copies one into the
    other, builds and hands the output back (see `tarvik.packages.build`)."""
    mounts = [*system_mounts(), *runtime_mounts(language), ro(os.path.abspath(source), SOURCE_DIR),
              Mount("tmpfs", PACKAGE_DIR, size=disk_bytes), *own_mounts(limits)]
    return Policy("package-build", tuple(mounts), PACKAGE_DIR, tuple(command), limits, cgroups, our_env(),
                  dict(env or {}), seccomp="build")


def local(argv: list[str], *, cwd: str | None = None, bot_dir: str | None = None,
          limits: JailLimits = JailLimits(), cgroups: Cgroups = Cgroups(),
          env: dict[str, str] | None = None) -> Policy:
    """The user's own command `argv`, its relative paths resolved in `cwd`.

    Its program's installation, every language's runtime, `bot_dir`
    (`--cwd`, where it then runs; else in its scratch) and the directory of
    every argument that names an existing file or directory are mounted
    read-only; the arguments become the absolute paths they are seen at."""
    from tarvik.sandbox.shims import real_program

    base = os.path.abspath(cwd or os.getcwd())
    name = argv[0]
    if os.sep in name:
        program = os.path.normpath(os.path.join(base, name))
    else:
        found = shutil.which(name)
        program = real_program(found, name, base) if found else name
    wanted: list[str] = [*(_installation(program))]
    command = [inside(program) if os.path.isabs(program) else program]
    for argument in argv[1:]:
        path = os.path.normpath(argument if os.path.isabs(argument) else os.path.join(base, argument))
        if os.path.exists(path) and not _is_system(path) and not _never(path):
            if os.path.isdir(path) and too_wide(path):
                command.append(argument)  # named, never mounted: it means the sandbox's own
                continue
            wanted.append(path if os.path.isdir(path) else _file_or_directory(path))
            command.append(inside(path))
            continue
        command.append(argument)
    chdir = SCRATCH
    if bot_dir is not None:
        bot_dir = os.path.abspath(bot_dir)
        wanted.insert(0, bot_dir)
        chdir = inside(bot_dir)
    mounts = [*system_mounts(), *(ro(path, inside(path)) for path in _outermost(wanted)),
              *(mount for language in RUNTIMES for mount in runtime_mounts(language)), *own_mounts(limits)]
    return Policy("local", tuple(mounts), chdir, tuple(command), limits, cgroups, our_env(), dict(env or {}),
                  seccomp="local")


def inside(path: str) -> str:
    """Where the host's `path` is seen in a local command's sandbox."""
    return OUTSIDE + path if _below(path, OWN_PLACES) else path


def too_wide(directory: str) -> bool:
    """Whether `directory` holds too much to be mounted whole: one of
    `TOO_WIDE`, a home directory, or a directory above one."""
    directory = os.path.normpath(os.path.abspath(directory))
    homes = _homes()
    return directory in TOO_WIDE or directory in homes or any(_below(home, (directory,)) for home in homes)


def refusal(bot_dir: str) -> str | None:
    """Why a local command's `--cwd` cannot be its sandbox's directory, or None."""
    if _never(os.path.abspath(bot_dir)) or too_wide(bot_dir):
        return (f"--cwd {bot_dir}: the sandbox never mounts a whole home or system directory; "
                f"use the bot's own directory")
    return None


def _file_or_directory(path: str) -> str:
    """A file's directory, or the file alone where the directory is too wide."""
    directory = os.path.dirname(path)
    return path if too_wide(directory) else directory


@functools.cache
def _homes() -> frozenset[str]:
    homes = {os.path.normpath(entry.pw_dir) for entry in pwd.getpwall() if entry.pw_dir.startswith("/")}
    home = os.environ.get("HOME")
    if home and home.startswith("/"):
        homes.add(os.path.normpath(home))
    return frozenset(homes - {"/"})


def _installation(program: str) -> list[str]:
    """The directories the program needs that the system root lacks: for
    each step of its symbolic links outside the system directories, the
    directory above its bin/ (a virtual environment, an interpreter's
    prefix), else its own directory (or itself, where that is too wide)."""
    mounts = []
    path = program
    for _ in range(16):
        if not os.path.isabs(path):
            break
        if not _is_system(path) and not _never(path):
            mounts.append(_prefix(path))
        if not os.path.islink(path):
            break
        path = os.path.join(os.path.dirname(path), os.readlink(path))
    return mounts


def _prefix(program: str) -> str:
    directory = os.path.dirname(os.path.abspath(program))
    if os.path.basename(directory) == "bin":
        above = os.path.dirname(directory)
        if not too_wide(above):
            return above
    return os.path.abspath(program) if too_wide(directory) else directory


def _is_system(path: str) -> bool:
    return _below(os.path.abspath(path), SYSTEM_DIRS)


def _never(path: str) -> bool:
    return _below(path, NEVER)


def _below(path: str, roots: tuple[str, ...]) -> bool:
    return any(path == root or path.startswith(root.rstrip("/") + "/") for root in roots)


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

"""`bot.toml`, the manifest of a bot package, read strictly:

    name = "mybot"                 # letters, digits, '.', '_', '-'
    language = "cpp"               # python, cpp, rust, java, javascript or other
    build = "g++ -O2 -o bot bot.cpp"   # optional; a shell command, run in the sandbox
    run = "./bot"                  # the bot command, run from the package's directory

    [env]                          # optional variables of the bot's environment
    MYBOT_DEPTH = "3"

Any other key, a wrong type or an empty command is a `PackageError` whose
text is one line. So is a `run` or `build` word that names a path outside
the package (the package's sandbox holds only the system, its language's
runtime and the package, so such a path could only mislead), and an `env`
variable that would load code into the programs that start the bot
(`REFUSED_ENV`).
"""

from __future__ import annotations

import os
import re
import shlex
import tomllib
from dataclasses import dataclass, field

from tarvik.errors import UsageError

MANIFEST = "bot.toml"
# The languages with a starter kit (`tarvik.kits`), in the order kits are listed.
KIT_LANGUAGES = ("python", "cpp", "rust", "java", "javascript")
LANGUAGES = (*KIT_LANGUAGES, "other")
_KEYS = {"name", "language", "build", "run", "env"}
_NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9._-]{0,63}")
_VARIABLE = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
# The sandbox sets these itself.
_RESERVED = {"PATH", "HOME", "LANG", "TMPDIR"}
# Variables that make the dynamic loader, the C library, a shell, tar or a
# Python load code or change what they run: the sandbox's helpers (env, sh,
# cp, tar, stat) and a Python bot's interpreter must be what they are.
REFUSED_ENV = frozenset({"GLIBC_TUNABLES", "GCONV_PATH", "LOCPATH", "NLSPATH", "HOSTALIASES", "RESOLV_HOST_CONF",
                         "BASH_ENV", "ENV", "SHELLOPTS", "BASHOPTS", "IFS", "CDPATH", "PS4", "TAR_OPTIONS",
                         "POSIXLY_CORRECT", "PYTHONSTARTUP", "PYTHONPATH", "PYTHONHOME", "PYTHONUSERBASE",
                         "PYTHONINSPECT", "PYTHONPLATLIBDIR", "PYTHONEXECUTABLE"})
REFUSED_ENV_PREFIXES = ("LD_", "MALLOC_", "BASH_FUNC_")
# What a package's sandbox holds besides the package: a word naming a path
# there is fine (`/usr/bin/python3`, `/tmp/out`); any other absolute path is not.
_SANDBOX_PLACES = ("/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/tmp", "/dev", "/proc",
                   "/bot", "/src")


class PackageError(UsageError):
    """A package that cannot be used, with the reason in one line."""


@dataclass(frozen=True, slots=True)
class Manifest:
    directory: str
    name: str
    language: str
    run: str
    build: str | None = None
    env: dict[str, str] = field(default_factory=dict)


def is_package(path: str) -> bool:
    return os.path.isfile(os.path.join(path, MANIFEST))


def read_manifest(directory: str) -> Manifest:
    path = os.path.join(directory, MANIFEST)
    try:
        with open(path, "rb") as f:
            data = tomllib.load(f)
    except OSError as failure:
        raise PackageError(f"cannot read {path}: {failure.strerror}") from None
    except (tomllib.TOMLDecodeError, UnicodeDecodeError) as failure:
        raise PackageError(f"{path}: not valid TOML: {failure}") from None
    unknown = sorted(set(data) - _KEYS)
    if unknown:
        raise PackageError(f"{path}: unknown key {unknown[0]!r} (keys: name, language, build, run, env)")
    name = _text(data, "name", path)
    if not _NAME.fullmatch(name):
        raise PackageError(f"{path}: name must be 1 to 64 letters, digits, '.', '_' or '-': {name!r}")
    language = _text(data, "language", path)
    if language not in LANGUAGES:
        raise PackageError(f"{path}: language must be one of {', '.join(LANGUAGES)}: {language!r}")
    build = _text(data, "build", path) if "build" in data else None
    run = _text(data, "run", path)
    for key, command in (("run", run), ("build", build)):
        if command is not None and (outside := path_outside(command, climbing=key == "run")) is not None:
            raise PackageError(f"{path}: {key}: {outside!r} names a path outside the package; "
                               f"a package sees only its own directory and the system's")
    return Manifest(os.path.abspath(directory), name, language, run, build,
                    _env(data.get("env", {}), path))


def _text(data: dict[str, object], key: str, path: str) -> str:
    if key not in data:
        raise PackageError(f"{path}: missing key {key!r}")
    value = data[key]
    if not isinstance(value, str) or not value.strip():
        raise PackageError(f"{path}: {key} must be a non-empty string")
    if "\0" in value or "\n" in value:
        raise PackageError(f"{path}: {key} must be one line")
    return value


def _env(table: object, path: str) -> dict[str, str]:
    if not isinstance(table, dict):
        raise PackageError(f"{path}: env must be a table of strings")
    env = {}
    for name, value in table.items():
        if not _VARIABLE.fullmatch(name):
            raise PackageError(f"{path}: env: not a variable name: {name!r}")
        if name in _RESERVED:
            raise PackageError(f"{path}: env: {name} is set by the sandbox")
        if name in REFUSED_ENV or name.startswith(REFUSED_ENV_PREFIXES):
            raise PackageError(f"{path}: env: {name} may not be set: it would load code into the sandbox's programs")
        if not isinstance(value, str) or "\0" in value:
            raise PackageError(f"{path}: env: {name} must be a string")
        env[name] = value
    return env


def path_outside(command: str, climbing: bool = True) -> str | None:
    """The first word of `command` (or value of `--option=value`) that names a
    path outside the package, or None. Words are split as a shell would
    (quotes); a home (`~`), an absolute path not in the sandbox's own places
    and, with `climbing`, a relative path that climbs out with `..` are
    outside. A build is a shell command, whose `cd sub && make && cd ..`
    climbs back in: its words are read without `climbing`."""
    try:
        words = shlex.split(command, comments=False)
    except ValueError:
        words = command.split()
    for word in words:
        for candidate in (word, *word.split("=")[1:]):
            if _outside(candidate.strip("'\""), climbing):
                return candidate
    return None


def _outside(word: str, climbing: bool) -> bool:
    if word.startswith("~"):
        return True
    if word.startswith("/"):
        path = os.path.normpath(word)
        return not any(path == place or path.startswith(place + "/") for place in _SANDBOX_PLACES)
    if not climbing:
        return False
    parts = word.split("/")
    depth = 0
    for part in parts:
        if part == "..":
            depth -= 1
            if depth < 0:
                return True
        elif part not in ("", "."):
            depth += 1
    return False

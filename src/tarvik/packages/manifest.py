"""`bot.toml`, the manifest of a bot package, read strictly:

    name = "mybot"                 # letters, digits, '.', '_', '-'
    language = "cpp"               # python, cpp, rust, java, javascript or other
    build = "g++ -O2 -o bot bot.cpp"   # optional; a shell command, run in the sandbox
    run = "./bot"                  # the bot command, run from the package's directory

    [env]                          # optional variables of the bot's environment
    MYBOT_DEPTH = "3"

Any other key, a wrong type or an empty command is a `PackageError` whose
text is one line.
"""

from __future__ import annotations

import os
import re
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
    return Manifest(os.path.abspath(directory), name, language, _text(data, "run", path), build,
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
        if not isinstance(value, str) or "\0" in value:
            raise PackageError(f"{path}: env: {name} must be a string")
        env[name] = value
    return env

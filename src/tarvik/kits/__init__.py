"""Starter kits: a ready bot package per language, copied by `tarvik kit new`.

The kit of language L is the directory tree `kits/L/` beside this file: a
`bot.toml`, a small library that speaks the bot protocol, a sample strategy
and a README. `new_bot` copies one into a new directory and names the bot
after it.
"""

from __future__ import annotations

import fnmatch
import os
import re
from pathlib import Path

from tarvik.errors import UsageError
from tarvik.files import write_file
from tarvik.packages.manifest import KIT_LANGUAGES as LANGUAGES
from tarvik.packages.manifest import MANIFEST

KITS_DIR = Path(__file__).resolve().parent
# What a kit needs from the system to build and run, looked up on the sandbox's PATH.
TOOLCHAINS = {"python": ("python3",), "cpp": ("g++",), "rust": ("cargo", "rustc"),
              "java": ("javac", "java"), "javascript": ("node",)}
# Left behind by a developer's own builds and runs in the kit's tree; never copied.
_IGNORED = ("__pycache__", "*.pyc", "target", "classes", "*.class", "*.o", "bot", ".tarvik-*", "node_modules")
_NAME_LINE = re.compile(r'^name = ".*"$', re.MULTILINE)
_NOT_IN_NAME = re.compile(r"[^A-Za-z0-9._-]+")
DEFAULT_NAME = "mybot"

__all__ = ["DEFAULT_NAME", "KITS_DIR", "LANGUAGES", "TOOLCHAINS", "KitError", "available", "bot_name",
           "kit_dir", "kit_files", "new_bot"]


class KitError(UsageError):
    """A kit that cannot be written, with the reason in one line."""


def available() -> list[str]:
    """The languages whose kit is shipped, in the order of `LANGUAGES`."""
    return [language for language in LANGUAGES if (KITS_DIR / language / MANIFEST).is_file()]


def kit_dir(language: str) -> Path:
    if language not in available():
        raise KitError(f"no starter kit for {language!r} (kits: {', '.join(available())})")
    return KITS_DIR / language


def bot_name(directory: str | os.PathLike[str]) -> str:
    """The manifest's name for a bot in `directory`: its base name with every
    run of characters a name cannot hold made one '-', cut to 64."""
    base = os.path.basename(os.path.abspath(directory))
    name = _NOT_IN_NAME.sub("-", base).strip("-._")[:64].rstrip("-._")
    return name or DEFAULT_NAME


def new_bot(language: str, directory: str | os.PathLike[str]) -> str:
    """Writes the kit of `language` into `directory` (absent or empty) and
    returns the bot's name, set in its `bot.toml`."""
    source = kit_dir(language)
    target = Path(directory)
    if target.exists() and not target.is_dir():
        raise KitError(f"{target} exists and is not a directory")
    if target.is_dir() and any(target.iterdir()):
        raise KitError(f"{target} is not empty: give a new or empty directory")
    name = bot_name(target)
    try:
        for relative in kit_files(language):
            data = (source / relative).read_bytes()
            if relative == Path(MANIFEST):
                data = _NAME_LINE.sub(f'name = "{name}"', data.decode("utf-8"), count=1).encode("utf-8")
            (target / relative).parent.mkdir(parents=True, exist_ok=True)
            write_file(target / relative, data)
    except OSError as failure:
        raise KitError(f"cannot write the kit into {target}: {failure.strerror or failure}") from None
    return name


def kit_files(language: str) -> list[Path]:
    """The files of a kit, relative to its directory, sorted; what a
    developer's own builds and runs leave in the tree is not part of it."""
    root = kit_dir(language)
    found = []
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = sorted(d for d in subfolders if not _ignored(d))
        found += [Path(folder, f).relative_to(root) for f in files if not _ignored(f)]
    return sorted(found)


def _ignored(name: str) -> bool:
    return any(fnmatch.fnmatchcase(name, pattern) for pattern in _IGNORED)

"""From what a user names as a bot to a seat of the match.

- a Python callable `agent(view) -> orders`: an in-process `AgentSeat`;
- `"builtin:NAME"`: the starter bot NAME, in process, seeded from the match
  seed and the seat (`bot_seed`);
- a directory with a `bot.toml` (a bot package, built if it has a build
  step): its run command, started from the package's directory;
- anything else: a command line (`"python3 mybot.py"`, `"./mybot"`), split
  like a POSIX shell would split it (`shlex`) but never run through a shell,
  started as a `ProcessSeat`.

Bot programs run in a sandbox when `sandbox` is true (see `tarvik.sandbox`),
and by default (None) wherever the machine can; `resolve_mode` turns
`--sandbox on|off|auto` into it.

Commands are checked before any bot starts: an empty command, a program that
cannot be found or is not executable is a `UsageError`.

A seat's label is a short name a person can tell apart (`hunter` for
`python -m tarvik.bots.hunter`, `forager` for `python3 forager.py`, `cppbot`
for `./cppbot`); the match makes labels unique (`greedy`, `greedy#2`), and
the full command stays the seat's `command`.
"""

from __future__ import annotations

import hashlib
import os
import re
import shlex
import shutil
from collections.abc import Callable
from typing import Any

from tarvik import bots
from tarvik.errors import UsageError
from tarvik.config import TimeControl
from tarvik.runner.bot_limits import DEFAULT_LINE_CAP, DEFAULT_LOG_CAP, Limits
from tarvik.runner.process import ProcessSeat
from tarvik.runner.seat import AgentSeat, Seat
from tarvik.sandbox import unsupported_reason
from tarvik.sandbox.jail import SANDBOX_PATH
from tarvik.packages import is_built, is_package, read_manifest

BUILTIN_PREFIX = "builtin:"
# Programs that run the script named after their options: the script names the bot.
_INTERPRETER = re.compile(r"(python|pypy|node|nodejs|deno|bun|ruby|perl|php|lua|luajit|bash|sh|dash|zsh|"
                          r"java|julia|Rscript|tclsh|escript|elixir|guile|racket)[0-9.]*")


def bot_seed(match_seed: int, seat: int) -> int:
    """The seed of an in-process starter bot: the first 8 bytes (big-endian) of
    SHA-256 of the text "tarvik-bot:<match seed>:<seat>". Different for every
    seat, the same for the same match."""
    digest = hashlib.sha256(f"tarvik-bot:{match_seed}:{seat}".encode()).digest()
    return int.from_bytes(digest[:8], "big")


def parse_command(command: str, cwd: str | None = None, path: str | None = None) -> list[str]:
    """The argument vector of a bot command, checked: raises `UsageError`."""
    try:
        argv = shlex.split(command)
    except ValueError as failure:
        raise UsageError(f"cannot parse bot command {command!r}: {failure}") from None
    if not argv:
        raise UsageError("empty bot command")
    program = argv[0]
    if os.sep in program:
        path = program if os.path.isabs(program) else os.path.join(cwd or os.getcwd(), program)
        if not os.path.exists(path):
            raise UsageError(f"bot program not found: {program}")
        if os.path.isdir(path) or not os.access(path, os.X_OK):
            raise UsageError(f"bot program is not executable: {program}")
    elif shutil.which(program, path=path) is None:
        raise UsageError(f"bot program not found on PATH: {program}")
    return argv


def shown(text: str) -> str:
    """`text` as it may be shown and recorded: bytes of a command line that
    are not UTF-8 (which arrive as lone surrogates) become `\\xNN`, so that
    every JSON reader can read them back. The command itself runs as given."""
    try:
        return text.encode("utf-8", "surrogateescape").decode("utf-8", "backslashreplace")
    except UnicodeEncodeError:  # a surrogate no byte could have made
        return text.encode("utf-8", "backslashreplace").decode("utf-8")


def label_of(bot: str) -> str:
    """The short name of a bot command (not yet made unique within a match)."""
    if bot.startswith(BUILTIN_PREFIX):
        return bot[len(BUILTIN_PREFIX):] or bot
    try:
        argv = shlex.split(bot)
    except ValueError:
        return bot
    if argv and os.path.basename(argv[0]) == "env":
        argv = [arg for arg in argv[1:] if "=" not in arg and not arg.startswith("-")]
    if not argv:
        return bot
    program = os.path.basename(argv[0])
    if _INTERPRETER.fullmatch(program):
        program = _script_of(argv[1:]) or program
    stem, _ = os.path.splitext(program)
    return stem or program or bot


# Interpreter options whose value is the next argument, not what is run.
_OPTIONS_WITH_VALUE = frozenset({"-cp", "-classpath", "--class-path", "-W", "-X", "-r", "--require"})


def _script_of(arguments: list[str]) -> str | None:
    """What an interpreter runs: the module of `-m`, the jar of `-jar`, else its
    first argument that is neither an option nor an option's value."""
    skip = False
    for position, arg in enumerate(arguments):
        if skip:
            skip = False
            continue
        if arg in ("-m", "-jar") and position + 1 < len(arguments):
            target = arguments[position + 1]
            return (target.rsplit(".", 1)[-1] if arg == "-m" else os.path.basename(target)) or None
        if arg in _OPTIONS_WITH_VALUE:
            skip = True
        elif not arg.startswith("-"):
            return os.path.basename(arg.rstrip("/")) or None
    return None


def unique_labels(labels: list[str]) -> list[str]:
    """`labels` with "#2", "#3"... after a label seen before (a bot may meet itself)."""
    taken = set(labels)
    count: dict[str, int] = {}
    result = []
    for label in labels:
        count[label] = count.get(label, 0) + 1
        name = label
        if count[label] > 1:
            number = count[label]
            while f"{label}#{number}" in taken:  # never collide with a label given as it is
                number += 1
            name = f"{label}#{number}"
            taken.add(name)
        result.append(name)
    return result


def make_seat(bot: str | Callable[..., Any], seat: int, match_seed: int, time_control: TimeControl, *,
              cwd: str | None = None, limits: Limits = Limits(), line_cap: int = DEFAULT_LINE_CAP,
              log_path: str | None = None, log_cap: int = DEFAULT_LOG_CAP, sandbox: bool | None = None) -> Seat:
    if callable(bot):
        label = getattr(bot, "__name__", None) or type(bot).__name__
        return AgentSeat(label, bot, time_control)
    if bot.startswith(BUILTIN_PREFIX):
        name = bot[len(BUILTIN_PREFIX):]
        try:
            agent = bots.create(name, bot_seed(match_seed, seat))
        except (ValueError, ModuleNotFoundError) as failure:
            raise UsageError(f"{bot}: {failure}") from None
        return AgentSeat(label_of(bot), agent, time_control, command=bot)
    if cwd is not None and not os.path.isdir(cwd):
        raise UsageError(f"bot working directory not found: {cwd}")
    if sandbox is None:
        sandbox = unsupported_reason() is None
    options: dict[str, Any] = dict(limits=limits, line_cap=line_cap, log_path=log_path, log_cap=log_cap,
                                   sandbox=sandbox)
    package = os.path.join(cwd or os.getcwd(), bot)
    if is_package(package):
        return _package_seat(bot, package, time_control, sandbox, options)
    # With the sandbox, --cwd is the bot's directory: mounted, and where it runs.
    bot_dir = cwd if sandbox else None
    return ProcessSeat(shown(label_of(bot)), parse_command(bot, cwd), time_control, cwd=cwd, bot_dir=bot_dir,
                       command=shown(bot), **options)


def _package_seat(label: str, directory: str, time_control: TimeControl, sandbox: bool,
                  options: dict[str, Any]) -> Seat:
    """A package's run command, from its directory. Inside the sandbox a
    program named without a path is one of the sandbox's own (its PATH)."""
    manifest = read_manifest(directory)
    if manifest.build is not None and not is_built(directory):
        raise UsageError(f"{label}: the package has a build step: build it first (tarvik bot build {label})")
    search = SANDBOX_PATH if sandbox else None
    argv = parse_command(manifest.run, manifest.directory, path=search)
    if os.sep not in argv[0]:
        argv[0] = shutil.which(argv[0], path=search) or argv[0]
    return ProcessSeat(manifest.name, argv, time_control, cwd=manifest.directory, bot_dir=manifest.directory,
                       env=manifest.env, command=shown(label), kind="run", **options)

"""From what a user names as a bot to a seat of the match.

- a Python callable `agent(view) -> orders`: an in-process `AgentSeat`;
- `"builtin:NAME"`: the starter bot NAME, in process, seeded from the match
  seed and the seat (`bot_seed`);
- anything else: a command line (`"python3 mybot.py"`, `"./mybot"`), split
  like a POSIX shell would split it (`shlex`) but never run through a shell,
  started as a `ProcessSeat`.

Commands are checked before any bot starts: an empty command, a program that
cannot be found or is not executable is a `UsageError`.
"""

from __future__ import annotations

import hashlib
import os
import shlex
import shutil
from collections.abc import Callable
from typing import Any

from tarvik import bots
from tarvik.errors import UsageError
from tarvik.config import TimeControl
from tarvik.runner.process import DEFAULT_LINE_CAP, DEFAULT_LOG_CAP, Limits, ProcessSeat
from tarvik.runner.seat import AgentSeat, Seat

BUILTIN_PREFIX = "builtin:"


def bot_seed(match_seed: int, seat: int) -> int:
    """The seed of an in-process starter bot: the first 8 bytes (big-endian) of
    SHA-256 of the text "tarvik-bot:<match seed>:<seat>". Different for every
    seat, the same for the same match."""
    digest = hashlib.sha256(f"tarvik-bot:{match_seed}:{seat}".encode()).digest()
    return int.from_bytes(digest[:8], "big")


def parse_command(command: str, cwd: str | None = None) -> list[str]:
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
    elif shutil.which(program) is None:
        raise UsageError(f"bot program not found on PATH: {program}")
    return argv


def make_seat(bot: str | Callable[..., Any], seat: int, match_seed: int, time_control: TimeControl, *,
              cwd: str | None = None, limits: Limits = Limits(), line_cap: int = DEFAULT_LINE_CAP,
              log_path: str | None = None, log_cap: int = DEFAULT_LOG_CAP) -> Seat:
    if callable(bot):
        label = getattr(bot, "__name__", None) or type(bot).__name__
        return AgentSeat(label, bot, time_control)
    if bot.startswith(BUILTIN_PREFIX):
        name = bot[len(BUILTIN_PREFIX):]
        try:
            agent = bots.create(name, bot_seed(match_seed, seat))
        except (ValueError, ModuleNotFoundError) as failure:
            raise UsageError(f"{bot}: {failure}") from None
        return AgentSeat(bot, agent, time_control)
    if cwd is not None and not os.path.isdir(cwd):
        raise UsageError(f"bot working directory not found: {cwd}")
    return ProcessSeat(bot, parse_command(bot, cwd), time_control, cwd=cwd, limits=limits,
                       line_cap=line_cap, log_path=log_path, log_cap=log_cap)

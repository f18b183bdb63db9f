"""What `tarvik play` shows: the live progress line, the board, the result table."""

from __future__ import annotations

import errno
import os
import re
import shlex
import sys
import time
from collections.abc import Sequence
from typing import Any

from rich.console import Console
from rich.live import Live
from rich.table import Table
from rich.text import Text

from tarvik.runner.result import MatchResult
from tarvik.seat_status import CRASH, INVALID, OK, TIMEOUT

SHOW_CURSOR = "\x1b[?25h"
CLEAR_LINE = "\x1b[2K"
# A control sequence: ESC [, parameters, intermediates, the final byte.
ESCAPE_SEQUENCE = re.compile(r"\x1b\[[0-?]*[ -/]*[@-~]")
STATUS_STYLE = {OK: "green", TIMEOUT: "yellow", CRASH: "red", INVALID: "magenta"}


class OutputConsole(Console):
    """A console that leaves a closed output to the command's own handling
    (rich would exit with status 1)."""

    def on_broken_pipe(self) -> None:
        raise BrokenPipeError(errno.EPIPE, os.strerror(errno.EPIPE))


def console(piped_width: int = 400) -> Console:
    """A console for stdout; not a terminal, it wraps at `piped_width` (a file has no width)."""
    return OutputConsole(highlight=False, width=None if sys.stdout.isatty() else piped_width)


def short_name(label: str) -> str:
    """A bot's command, shortened for a narrow column: the module of `-m`, else the script or program."""
    try:
        argv = shlex.split(label)
    except ValueError:
        return label
    if "-m" in argv[:-1]:
        return argv[argv.index("-m") + 1]
    if len(argv) > 1 and not argv[1].startswith("-"):
        return os.path.basename(argv[1])
    return os.path.basename(argv[0]) if argv else label


def status_line(state: Any, seats: Sequence[Any], max_turns: int) -> Text:
    line = Text(f"turn {state.turn}/{max_turns}", style="bold")
    for player, seat in enumerate(seats):
        line.append("  │  ")
        line.append(f"{player} {short_name(seat.label)} ", style=f"color({player % 8 + 9})")
        line.append(f"{state.live_ants[player]} ants {state.scores[player]} pts ")
        if seat.status != OK:
            line.append(seat.status, style=STATUS_STYLE.get(seat.status, ""))
        else:
            line.append(f"{seat.last_ms:.0f} ms", style="dim")
    return line


class Progress:
    """The live progress line (only used when stdout is a terminal)."""

    def __init__(self, max_turns: int) -> None:
        self.max_turns = max_turns
        self.console = OutputConsole()
        self.live = Live(Text("starting the bots…"), console=self.console, transient=True,
                         refresh_per_second=8, redirect_stdout=False, redirect_stderr=False)

    def __enter__(self) -> Progress:
        self.live.__enter__()
        return self

    def __exit__(self, *exc: Any) -> None:
        self.live.__exit__(*exc)

    def __call__(self, game: Any, state: Any, seats: Sequence[Any]) -> None:
        self.live.update(status_line(state, seats, self.max_turns))


class Watch:
    """The engine's picture of the board every few turns, with the status line
    under it.

    On a terminal the status line is rewritten in place every turn and cut to
    the terminal's width (a wrapped line could not be cleared); the engine
    hides the cursor when it draws, and leaving shows it again, however the
    match ends. Anywhere else (a pipe, a file) the picture and the status line
    are plain text: no colour, no clearing, no cursor codes."""

    def __init__(self, every: int, delay_ms: int, max_turns: int) -> None:
        self.every = every
        self.delay = delay_ms / 1000.0
        self.max_turns = max_turns
        self.terminal = sys.stdout.isatty()
        self.console = console() if self.terminal else OutputConsole(highlight=False, width=400, color_system=None)

    def __enter__(self) -> Watch:
        return self

    def __exit__(self, *exc: Any) -> None:
        if self.terminal:
            sys.stdout.write("\n" + SHOW_CURSOR)
            sys.stdout.flush()

    def __call__(self, game: Any, state: Any, seats: Sequence[Any]) -> None:
        drawn = state.turn % self.every == 0 or state.finished
        if drawn:
            self._draw(game)
        elif not self.terminal:
            return
        line = status_line(state, seats, self.max_turns)
        if self.terminal:
            if not drawn:
                self._write("\r" + CLEAR_LINE)
            line.truncate(max(self.console.width - 1, 1), overflow="ellipsis")
            self.console.print(line, end="", soft_wrap=True)
            sys.stdout.flush()
        else:
            self.console.print(line)
        if self.delay and state.turn % self.every == 0:
            time.sleep(self.delay)

    def _write(self, text: str) -> None:
        # Straight to the stream: printing through the console drops control characters.
        sys.stdout.write(text)
        sys.stdout.flush()

    def _draw(self, game: Any) -> None:
        sys.stdout.flush()
        if self.terminal:
            game.draw()
        else:
            sys.stdout.write(plain(engine_picture(game)))
            sys.stdout.flush()


def engine_picture(game: Any) -> str:
    """What `game.draw()` writes, caught: it writes to descriptor 1 itself."""
    caught = os.memfd_create("board")
    saved = os.dup(1)
    try:
        os.dup2(caught, 1)
        try:
            game.draw()
        finally:
            os.dup2(saved, 1)
        os.lseek(caught, 0, os.SEEK_SET)
        with os.fdopen(os.dup(caught), "rb") as picture:
            return picture.read().decode("utf-8", "replace")
    finally:
        os.close(saved)
        os.close(caught)


def plain(text: str) -> str:
    return ESCAPE_SEQUENCE.sub("", text)


def print_result(result: MatchResult, *, replay: str | None, record: str | None, log_dir: str | None,
                 viewer: str | None = None) -> None:
    out = console()
    table = Table(title=f"Finished after {result.turns} turns: {result.finished_reason}", title_justify="left")
    for name, justify in (("rank", "right"), ("player", "right"), ("bot", "left"), ("status", "left"),
                          ("score", "right"), ("ants", "right"), ("dropped", "right"), ("time", "right")):
        table.add_column(name, justify=justify)  # type: ignore[arg-type]
    order = sorted(range(len(result.players)), key=lambda p: (result.players[p].rank, p))
    for player in order:
        p = result.players[player]
        table.add_row(str(p.rank), str(player), p.bot, Text(p.status, style=STATUS_STYLE.get(p.status, "")),
                      str(p.score), str(p.ants), _dropped(p.orders_dropped, p.dropped_by_reason),
                      _duration(p.time_ms))
    out.print(table)
    if result.winner is None:
        out.print("No winner.")
    else:
        out.print(f"Winner: player {result.winner} ({result.players[result.winner].bot})", markup=False)
    for player, p in enumerate(result.players):
        if p.error:
            out.print(f"player {player} {p.status}: {p.error}", markup=False)
    for what, path in (("replay", replay), ("match record", record), ("bot logs", log_dir), ("viewer", viewer)):
        if path:
            out.print(f"{what}: {path}", markup=False)


def _duration(ms: float) -> str:
    return f"{ms:.0f} ms" if ms < 1000 else f"{ms / 1000:.2f} s"


def _dropped(total: int, by_reason: dict[str, int]) -> str:
    if not total:
        return "0"
    return f"{total} (" + ", ".join(f"{reason} {count}" for reason, count in sorted(by_reason.items())) + ")"

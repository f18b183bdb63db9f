"""A bot program as a seat: it speaks the bot protocol and keeps the bot's clock.

The bot is not trusted. Its process (`tarvik.runner.child`) runs in its own
session under resource limits, its pipes non-blocking and read by our own code:

- stdout goes into a line buffer with a cap; a line longer than the cap makes
  the bot `invalid` as soon as the cap is passed; blank space between lines
  (lines of nothing but spaces, tabs and line ends) is skipped in runs as it
  arrives and only counted, so no flood of it costs more than one read;
- stderr is drained whenever the runner waits, into a log file with a size
  cap (the rest is discarded and the truncation noted), keeping the last few
  lines for the error message;
- stdin is written without blocking, so a bot that never reads cannot stall
  the runner.

The match asks every seat, then waits for all of them at once
(`tarvik.runner.multiplex.wait_for_answers`), so each reply is timed when it
arrives. A bot that fails is killed at once; at the end, bots still running
get the `end` message, their stdin closes, and after a grace period the same
kill makes sure that nothing they started survives.
"""

from __future__ import annotations

import errno
import math
import os
import re
import select
import time
from typing import Any, BinaryIO

from tarvik import protocol
from tarvik.config import TimeControl
from tarvik.runner.bot_limits import DEFAULT_LINE_CAP, DEFAULT_LOG_CAP, GRACE_SECONDS, Limits
from tarvik.runner.child import Child, kill_session, session_members
from tarvik.runner.seat import Seat
from tarvik.seat_status import CRASH, INVALID, TIMEOUT
from tarvik.player_views import GameInfo, PlayerView
from tarvik.sandbox import tree_usage

# Where the limits and the child's life lived before; importers keep working.
__all__ = ["DEFAULT_LINE_CAP", "DEFAULT_LOG_CAP", "GRACE_SECONDS", "Limits", "ProcessSeat", "kill_session",
           "session_members"]

_CHUNK = 1 << 16
_TAIL = 2048
# Leading blank space of the buffer: skipped through its last line end.
_BLANK = re.compile(rb"[ \t\r\n\f\v]*")
TREE_CHECK_SECONDS = 0.25


class ProcessSeat(Seat):
    """A bot program: `argv` is the parsed command line (see `tarvik.runner.seats.make_seat`)."""

    def __init__(self, label: str, argv: list[str], time_control: TimeControl, *,
                 cwd: str | None = None, limits: Limits = Limits(), line_cap: int = DEFAULT_LINE_CAP,
                 log_path: str | None = None, log_cap: int = DEFAULT_LOG_CAP,
                 grace_seconds: float = GRACE_SECONDS, command: str | None = None, sandbox: bool = False,
                 bot_dir: str | None = None, env: dict[str, str] | None = None,
                 language: str | None = None) -> None:
        super().__init__(label, time_control, command=command)
        self.argv = list(argv)
        self.cwd = cwd
        self.sandbox = sandbox
        self.bot_dir = bot_dir
        self.env = env
        self.language = language  # a package's: its run gets the package's sandbox
        self._cpu_limit = 0
        self._tree_checked = 0.0
        self.limits = limits
        self.line_cap = line_cap
        self.log_path = log_path
        self.log_cap = log_cap
        self.grace_seconds = grace_seconds
        self.child: Child | None = None
        self._log: BinaryIO | None = None
        self._logged = 0
        self._log_truncated = False
        self._stderr_tail = bytearray()
        self._inbox = bytearray()      # stdout bytes not yet taken as lines
        self._scanned = 0              # bytes of _inbox known to hold no newline
        self._blank = 0                # bytes of blank lines skipped since the last answer
        self._outbox = bytearray()     # bytes for stdin not yet written
        self._stdin_closing = False
        self._asked_at = 0.0
        self.deadline = math.inf
        self.waiting = False
        self._orders: list[Any] | None = None
        self._debug: Any = None
        self._closed = False

    @property
    def process(self) -> Any:
        return self.child.process if self.child is not None else None

    @property
    def pid(self) -> int | None:
        return self.child.pid if self.child is not None else None

    # -- the Seat interface -------------------------------------------------
    def open(self, info: GameInfo) -> None:
        self.info = info
        if self.log_path:
            self._log = open(self.log_path, "wb")
        cpu = self.limits.cpu_for(self.time_control, info.max_turns)
        self._cpu_limit = cpu if self.sandbox else 0
        try:
            self.child = Child(self.argv, cwd=self.cwd, limits=self.limits, cpu_seconds=cpu, sandbox=self.sandbox,
                               bot_dir=self.bot_dir, env=self.env, language=self.language)
        except OSError as failure:
            self.fail(CRASH, f"could not start: {failure.strerror or failure}")
            return
        self._send(protocol.encode_start(info))

    def ask(self, view: PlayerView) -> None:
        self._ask_line(protocol.encode_turn(view))

    def ask_game(self, game: Any) -> None:
        if self.active:
            self._ask_line(game.view_message(self.info.player), view=True)

    def _ask_line(self, line: bytes, view: bool = False) -> None:
        if not self.active:
            return
        self._orders = None
        self._debug = None
        self._asked_at = time.monotonic()
        self.deadline = self._asked_at + self.allowance_ms() / 1000.0
        self.waiting = True
        self._send(line, view)
        # An answer may already be in the buffer (a bot that answers ahead).
        if self.waiting:
            self._take_lines(self._asked_at)

    def answer(self) -> list[Any] | None:
        return self._orders if self.active else None

    def drawings(self) -> Any:
        return self._debug if self.active else None

    def end(self, message: dict[str, Any]) -> None:
        if not self.active or self.child is None or self.child.stdin is None:
            return
        self._send(protocol.encode(message))
        self._stdin_closing = True
        self._flush_stdin()
        self.deadline = time.monotonic() + self.grace_seconds

    def close(self) -> None:
        """Waits (until the grace deadline set by `end`) for the bot to exit, then kills what is left."""
        if self._closed:
            return
        self._closed = True
        try:
            if self.child is not None and not self.child.killed and self._stdin_closing:
                self._wait_for_exit(self.deadline)
        finally:
            if self.child is not None:
                self.child.kill()
                self._drain_all()  # what it wrote just before it exited: its log's last lines
                self.child.reap()
            if self._log is not None:
                self._log.close()
                self._log = None

    # -- driven by the multiplexer -------------------------------------------
    def poll_fds(self) -> list[tuple[int, int]]:
        """(fd, poll events) to watch now."""
        child = self.child
        if child is None or child.killed:
            return []
        fds = []
        if child.stderr is not None:
            fds.append((child.stderr, select.POLLIN))
        if self.waiting and child.stdout is not None:
            fds.append((child.stdout, select.POLLIN))
        if self.waiting and child.pidfd is not None:
            fds.append((child.pidfd, select.POLLIN))
        if self._outbox and child.stdin is not None:
            fds.append((child.stdin, select.POLLOUT))
        return fds

    def on_ready(self, fd: int, events: int, now: float) -> None:
        child = self.child
        assert child is not None
        if fd == child.stderr:
            self._drain_stderr()
        elif fd == child.stdout:
            self._read_stdout(now)
        elif fd == child.stdin:
            self._flush_stdin()
        elif fd == child.pidfd:
            self._exited_while_asked(now)

    def on_deadline(self, now: float) -> None:
        if self.waiting and now >= self.deadline:
            error = f"no answer within {self.allowance_ms():.0f} ms (turn limit plus bank)"
            if self.turns_answered == 0 and not self._inbox:
                # Nothing at all came out: most often an answer left in the bot's output buffer.
                error += "; it wrote nothing at all: does it flush its output after each answer?"
            self._failed(TIMEOUT, error)

    # -- stdin ------------------------------------------------------------------
    def _send(self, data: bytes, view: bool = False) -> None:
        """`view`: `data` is the game's turn line (which a transcript may rebuild instead of keeping)."""
        if self.transcript is not None:
            if view:
                self.transcript.view_sent(data)
            else:
                self.transcript.to_bot(data)
        self._outbox += data
        self._flush_stdin()

    def _flush_stdin(self) -> None:
        child = self.child
        if child is None or child.stdin is None or child.killed:
            return
        while self._outbox:
            try:
                written = os.write(child.stdin, self._outbox[:_CHUNK])
            except BlockingIOError:
                return
            except OSError as failure:
                if self._stdin_closing:  # the bot is done; whatever it had to read
                    self._outbox.clear()
                    break
                self._failed(CRASH, child.describe_exit(f"stopped reading its input ({failure.strerror})"))
                return
            del self._outbox[:written]
        if self._stdin_closing:
            child.close_stdin()

    # -- stdout -----------------------------------------------------------------
    def _read_stdout(self, now: float) -> None:
        child = self.child
        assert child is not None and child.stdout is not None
        try:
            chunk = os.read(child.stdout, _CHUNK)
        except BlockingIOError:
            return
        except OSError as failure:
            chunk = b""
            if failure.errno not in (errno.EIO, errno.EPIPE):
                raise
        if not chunk:
            self._failed(CRASH, child.describe_exit("closed its output"))
            return
        self._inbox += chunk
        self._take_lines(now)

    def _take_lines(self, now: float) -> None:
        """Takes the first non-blank line of the buffer as the answer, if complete."""
        while self.waiting:
            self._skip_blank()
            newline = self._inbox.find(b"\n", self._scanned)
            if newline < 0:
                self._scanned = len(self._inbox)
                if self._scanned > self.line_cap:
                    self._failed(INVALID, f"wrote a line longer than the cap of {self.line_cap} bytes")
                return
            line = bytes(self._inbox[:newline])
            del self._inbox[:newline + 1]
            self._scanned = 0
            if len(line) > self.line_cap:
                self._failed(INVALID, f"wrote a line longer than the cap of {self.line_cap} bytes")
                return
            self._answered(line, now)

    def _skip_blank(self) -> None:
        """Drops the blank lines at the front of the buffer (in one step,
        however many), noting in the transcript how many bytes they were."""
        run = _BLANK.match(self._inbox).end()
        end = self._inbox.rfind(b"\n", 0, run) + 1
        if end:
            del self._inbox[:end]
            self._scanned = 0  # the bytes scanned before held no line end, so all went
            self._blank += end

    def _note_blank(self) -> None:
        """One transcript entry for the blank lines before an answer or a failure."""
        if self._blank and self.transcript is not None:
            self.transcript.blank(self._blank)
        self._blank = 0

    def _answered(self, line: bytes, now: float) -> None:
        self.waiting = False
        self._note_blank()
        if self.transcript is not None:
            self.transcript.from_bot(line, (now - self._asked_at) * 1000.0)
        if self._over_limits(now):
            return
        if not self.charge((now - self._asked_at) * 1000.0):
            self._failed(TIMEOUT, "answered after its time (turn limit plus bank) ran out")
            return
        try:
            self._orders, self._debug = protocol.decode_answer(line)
        except protocol.InvalidLine as failure:
            self._failed(INVALID, f"{failure}: {_excerpt(line)}")

    def _over_limits(self, now: float) -> bool:
        """Fails a sandboxed seat whose whole process tree has used up its
        CPU time or holds more processes than it may start (checked at most
        every `TREE_CHECK_SECONDS`): per-process limits alone would let
        children add theirs, and do not bind root at all."""
        if not self.sandbox or self.pid is None or now - self._tree_checked < TREE_CHECK_SECONDS:
            return False
        self._tree_checked = now
        usage = tree_usage(self.pid)
        # The tree holds bwrap, the sandbox's init and the bot besides what it starts.
        if self.limits.extra_processes and usage.processes > self.limits.extra_processes + 3:
            self._failed(CRASH, f"ran {usage.processes - 3} processes besides itself "
                                f"(the limit is {self.limits.extra_processes})")
            return True
        if self._cpu_limit and usage.cpu_seconds >= self._cpu_limit:
            self._failed(TIMEOUT, f"used up its CPU time ({usage.cpu_seconds:.1f} s of {self._cpu_limit} s)")
            return True
        return False

    def _exited_while_asked(self, now: float) -> None:
        # Its children may keep stdout open, so no end of file would come;
        # but an answer written just before the exit still counts. They may
        # also keep writing: what is read here is capped.
        child = self.child
        assert child is not None
        budget = 4 * self.line_cap + _CHUNK
        while self.waiting and child.stdout is not None and budget > 0:
            try:
                chunk = os.read(child.stdout, _CHUNK)
            except OSError:
                break
            if not chunk:
                break
            budget -= len(chunk)
            self._inbox += chunk
            self._take_lines(now)
        if self.waiting:
            self._failed(CRASH, child.describe_exit("ended"))

    def _discard_stdout(self) -> None:
        child = self.child
        assert child is not None and child.stdout is not None
        try:
            if not os.read(child.stdout, _CHUNK):
                child.close_stdout()
        except BlockingIOError:
            pass
        except OSError:
            child.close_stdout()

    # -- stderr -----------------------------------------------------------------
    def _drain_stderr(self) -> None:
        child = self.child
        if child is None or child.stderr is None:
            return
        try:
            chunk = os.read(child.stderr, _CHUNK)
        except BlockingIOError:
            return
        except OSError:
            chunk = b""
        if not chunk:
            child.close_stderr()
            return
        self._stderr_tail += chunk
        del self._stderr_tail[:-_TAIL]
        self._write_log(chunk)

    def _write_log(self, chunk: bytes) -> None:
        if self._log is None:
            return
        room = self.log_cap - self._logged
        if room > 0:
            self._log.write(chunk[:room])
        self._logged += len(chunk)
        # Noted at the first byte dropped, wherever the reads happen to split the output.
        if self._logged > self.log_cap and not self._log_truncated:
            self._log_truncated = True
            self._log.write(f"\n[tarvik: log truncated at {self.log_cap} bytes]\n".encode())

    def _drain_all(self) -> None:
        """Reads what is left on stderr without waiting (after the bot's end)."""
        for _ in range(64):
            if self.child is None or self.child.stderr is None:
                return
            ready = select.select([self.child.stderr], [], [], 0)[0]
            if not ready:
                return
            self._drain_stderr()

    # -- failure and end --------------------------------------------------------
    def _failed(self, status: str, error: str) -> None:
        self.waiting = False
        self._note_blank()
        self._orders = None
        if self.child is not None:
            self.child.kill()
        self._drain_all()
        tail = self.stderr_tail()
        self.fail(status, f"{error}; stderr: {tail}" if tail and status == CRASH else error)

    def stderr_tail(self) -> str:
        lines = bytes(self._stderr_tail).decode("utf-8", "replace").strip().splitlines()
        return lines[-1][:200] if lines else ""

    def _wait_for_exit(self, deadline: float) -> None:
        """Keeps draining the bot's pipes until it exits or the deadline passes."""
        child = self.child
        assert child is not None
        while time.monotonic() < deadline:
            if child.exit_code(wait=0) is not None:
                return
            watch = self.poll_fds()
            if child.stdout is not None:
                watch.append((child.stdout, select.POLLIN))
            poller = select.poll()
            for fd, events in watch:
                poller.register(fd, events)
            timeout = max(0.0, min(deadline - time.monotonic(), 0.02))
            for fd, events in poller.poll(timeout * 1000.0):
                if fd == child.stdout:
                    self._discard_stdout()
                else:
                    self.on_ready(fd, events, time.monotonic())


def _excerpt(line: bytes, size: int = 80) -> str:
    text = line[:size].decode("utf-8", "replace")
    return repr(text + ("…" if len(line) > size else ""))

"""A bot program run as a child process and spoken to with the bot protocol.

The bot is not trusted. It runs in its own session (so its own process
group), with resource limits set by an exec wrapper (`limits.py`), its pipes
non-blocking and read by our own code:

- stdout goes into a line buffer with a cap; a line longer than the cap makes
  the bot `invalid` as soon as the cap is passed;
- stderr is drained whenever the runner waits, into a log file with a size
  cap (the rest is discarded and the truncation noted), keeping the last few
  lines for the error message;
- stdin is written without blocking, so a bot that never reads cannot stall
  the runner.

The match asks every seat, then waits for all of them at once
(`tarvik.runner.multiplex.wait_for_answers`), so each reply is timed when it
arrives. A bot that fails is killed at once (SIGKILL to its process group,
and to any process of its session that moved to another group); at the end,
bots still running get the `end` message, their stdin closes, and after a
grace period the same kill makes sure that nothing they started survives.
"""

from __future__ import annotations

import errno
import math
import os
import select
import signal
import subprocess
import sys
import time
from dataclasses import dataclass
from typing import Any, BinaryIO

from tarvik.config import TimeControl
from tarvik.runner import protocol
from tarvik.runner.seat import CRASH, INVALID, TIMEOUT, Seat
from tarvik.sandbox import confine_bot, tree_usage
from tarvik.views import GameInfo, PlayerView

LIMITS_WRAPPER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "limits.py")
DEFAULT_LINE_CAP = 1 << 20
DEFAULT_LOG_CAP = 4 << 20
GRACE_SECONDS = 1.0
_CHUNK = 1 << 16
_TAIL = 2048
_CPU_SECONDS_MAX = (1 << 31) - 1
TREE_CHECK_SECONDS = 0.25


@dataclass(frozen=True, slots=True)
class Limits:
    """Resource limits of a bot process; 0 (or None for `cpu_seconds`) keeps the resource as it is.

    `cpu_seconds=None` derives the CPU time from the time control: everything
    the clock can grant in a game, plus ten seconds for start-up and idling."""

    memory_mb: int = 4096
    cpu_seconds: int | None = None
    extra_processes: int = 64

    def cpu_for(self, time_control: TimeControl, max_turns: int) -> int:
        if self.cpu_seconds is not None:
            return self.cpu_seconds
        budget_ms = time_control.first_turn_ms + time_control.bank_ms + time_control.turn_ms * max_turns
        # A budget beyond any real game (a huge --max-turns) must still be a valid resource limit.
        return min(math.ceil(budget_ms / 1000) + 10, _CPU_SECONDS_MAX)


class ProcessSeat(Seat):
    """A bot program: `argv` is the parsed command line (see `tarvik.runner.seats.make_seat`)."""

    def __init__(self, label: str, argv: list[str], time_control: TimeControl, *,
                 cwd: str | None = None, limits: Limits = Limits(), line_cap: int = DEFAULT_LINE_CAP,
                 log_path: str | None = None, log_cap: int = DEFAULT_LOG_CAP,
                 grace_seconds: float = GRACE_SECONDS, sandbox: bool = False, bot_dir: str | None = None,
                 env: dict[str, str] | None = None) -> None:
        super().__init__(label, time_control)
        self.argv = list(argv)
        self.cwd = cwd
        self.sandbox = sandbox
        self.bot_dir = bot_dir
        self.env = env
        self._cpu_limit = 0
        self._tree_checked = 0.0
        self.limits = limits
        self.line_cap = line_cap
        self.log_path = log_path
        self.log_cap = log_cap
        self.grace_seconds = grace_seconds
        self.process: subprocess.Popen[bytes] | None = None
        self.pid: int | None = None
        self._log: BinaryIO | None = None
        self._logged = 0
        self._stderr_tail = bytearray()
        self._inbox = bytearray()      # stdout bytes not yet taken as lines
        self._scanned = 0              # bytes of _inbox known to hold no newline
        self._outbox = bytearray()     # bytes for stdin not yet written
        self._stdin: int | None = None
        self._stdout: int | None = None
        self._stderr: int | None = None
        self._pidfd: int | None = None  # readable once the bot's own process has ended
        self._stdin_closing = False
        self._asked_at = 0.0
        self.deadline = math.inf
        self.waiting = False
        self._orders: list[Any] | None = None
        self._killed = False
        self._closed = False

    # -- the Seat interface -------------------------------------------------
    def open(self, info: GameInfo) -> None:
        self.info = info
        if self.log_path:
            self._log = open(self.log_path, "wb")
        cpu = self.limits.cpu_for(self.time_control, info.max_turns)
        env, cwd = None, self.cwd
        if self.sandbox:
            self._cpu_limit = cpu
            confined = confine_bot(self.argv, self.limits, cpu, cwd=self.cwd, bot_dir=self.bot_dir, env=self.env)
            wrapper, env, cwd = confined.argv, confined.env, None
        else:
            wrapper = [sys.executable, "-I", "-S", LIMITS_WRAPPER, str(self.limits.memory_mb << 20),
                       str(cpu), str(self.limits.extra_processes), "--", *self.argv]
            if self.env:
                env = {**os.environ, **self.env}
        try:
            self.process = subprocess.Popen(wrapper, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                            stderr=subprocess.PIPE, cwd=cwd, env=env, start_new_session=True,
                                            close_fds=True)
        except OSError as failure:
            self.fail(CRASH, f"could not start: {failure.strerror or failure}")
            return
        self.pid = self.process.pid
        assert self.process.stdin and self.process.stdout and self.process.stderr
        self._stdin = self.process.stdin.fileno()
        self._stdout = self.process.stdout.fileno()
        self._stderr = self.process.stderr.fileno()
        for fd in (self._stdin, self._stdout, self._stderr):
            os.set_blocking(fd, False)
        try:
            self._pidfd = os.pidfd_open(self.pid)
        except (AttributeError, OSError):
            self._pidfd = None  # without it, an exit that leaves the pipes open is a timeout
        self._send(protocol.encode_start(info))

    def ask(self, view: PlayerView) -> None:
        self._ask_line(protocol.encode_turn(view))

    def ask_game(self, game: Any) -> None:
        if self.active:
            self._ask_line(game.view_message(self.info.player))

    def _ask_line(self, line: bytes) -> None:
        if not self.active:
            return
        self._orders = None
        self._asked_at = time.monotonic()
        self.deadline = self._asked_at + self.allowance_ms() / 1000.0
        self.waiting = True
        self._send(line)
        # An answer may already be in the buffer (a bot that answers ahead).
        if self.waiting:
            self._take_lines(self._asked_at)

    def answer(self) -> list[Any] | None:
        return self._orders if self.active else None

    def end(self, message: dict[str, Any]) -> None:
        if not self.active or self._stdin is None:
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
            if self.process is not None and not self._killed and self._stdin_closing:
                self._wait_for_exit(self.deadline)
        finally:
            self._kill()
            self._reap()
            if self._log is not None:
                self._log.close()
                self._log = None

    # -- driven by the multiplexer -------------------------------------------
    def poll_fds(self) -> list[tuple[int, int]]:
        """(fd, poll events) to watch now."""
        if self._killed or self.process is None:
            return []
        fds = []
        if self._stderr is not None:
            fds.append((self._stderr, select.POLLIN))
        if self.waiting and self._stdout is not None:
            fds.append((self._stdout, select.POLLIN))
        if self.waiting and self._pidfd is not None:
            fds.append((self._pidfd, select.POLLIN))
        if self._outbox and self._stdin is not None:
            fds.append((self._stdin, select.POLLOUT))
        return fds

    def on_ready(self, fd: int, events: int, now: float) -> None:
        if fd == self._stderr:
            self._drain_stderr()
        elif fd == self._stdout:
            self._read_stdout(now)
        elif fd == self._stdin:
            self._flush_stdin()
        elif fd == self._pidfd:
            self._exited_while_asked(now)

    def on_deadline(self, now: float) -> None:
        if self.waiting and now >= self.deadline:
            self._failed(TIMEOUT, f"no answer within {self.allowance_ms():.0f} ms (turn limit plus bank)")

    # -- stdin ------------------------------------------------------------------
    def _send(self, data: bytes) -> None:
        self._outbox += data
        self._flush_stdin()

    def _flush_stdin(self) -> None:
        if self._stdin is None or self._killed:
            return
        while self._outbox:
            try:
                written = os.write(self._stdin, self._outbox[:_CHUNK])
            except BlockingIOError:
                return
            except OSError as failure:
                if self._stdin_closing:  # the bot is done; whatever it had to read
                    self._outbox.clear()
                    break
                self._failed(CRASH, self._exit_description(f"stopped reading its input ({failure.strerror})"))
                return
            del self._outbox[:written]
        if self._stdin_closing:
            self._close_stdin()

    def _close_stdin(self) -> None:
        if self.process is not None and self.process.stdin is not None and self._stdin is not None:
            try:
                self.process.stdin.close()
            except OSError:
                pass
            self._stdin = None

    # -- stdout -----------------------------------------------------------------
    def _read_stdout(self, now: float) -> None:
        assert self._stdout is not None
        try:
            chunk = os.read(self._stdout, _CHUNK)
        except BlockingIOError:
            return
        except OSError as failure:
            chunk = b""
            if failure.errno not in (errno.EIO, errno.EPIPE):
                raise
        if not chunk:
            self._failed(CRASH, self._exit_description("closed its output"))
            return
        self._inbox += chunk
        self._take_lines(now)

    def _take_lines(self, now: float) -> None:
        """Takes the first non-blank line of the buffer as the answer, if complete."""
        while self.waiting:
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
            if line.strip():
                self._answered(line, now)

    def _answered(self, line: bytes, now: float) -> None:
        self.waiting = False
        if self._over_limits(now):
            return
        if not self.charge((now - self._asked_at) * 1000.0):
            self._failed(TIMEOUT, "answered after its time (turn limit plus bank) ran out")
            return
        try:
            self._orders = protocol.decode_orders(line)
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
        allowed = self.limits.extra_processes + 3
        if self.limits.extra_processes and usage.processes > allowed:
            self._failed(CRASH, f"ran {usage.processes - 3} processes besides itself "
                                f"(the limit is {self.limits.extra_processes})")
            return True
        if self._cpu_limit and usage.cpu_seconds >= self._cpu_limit:
            self._failed(TIMEOUT, f"used up its CPU time ({usage.cpu_seconds:.1f} s of {self._cpu_limit} s)")
            return True
        return False

    def _exited_while_asked(self, now: float) -> None:
        # Its children may keep stdout open, so no end of file would come;
        # but an answer written just before the exit still counts.
        while self.waiting and self._stdout is not None:
            try:
                chunk = os.read(self._stdout, _CHUNK)
            except OSError:
                break
            if not chunk:
                break
            self._inbox += chunk
            self._take_lines(now)
        if self.waiting:
            self._failed(CRASH, self._exit_description("ended"))

    # -- stderr -----------------------------------------------------------------
    def _drain_stderr(self) -> None:
        if self._stderr is None:
            return
        try:
            chunk = os.read(self._stderr, _CHUNK)
        except BlockingIOError:
            return
        except OSError:
            chunk = b""
        if not chunk:
            self._close_stderr()
            return
        self._stderr_tail += chunk
        del self._stderr_tail[:-_TAIL]
        if self._log is None:
            return
        room = self.log_cap - self._logged
        if room > 0:
            self._log.write(chunk[:room])
            self._logged += len(chunk)
            if len(chunk) > room:
                self._log.write(f"\n[tarvik: log truncated at {self.log_cap} bytes]\n".encode())
        else:
            self._logged += len(chunk)

    def _close_stderr(self) -> None:
        if self.process is not None and self.process.stderr is not None:
            self.process.stderr.close()
        self._stderr = None

    def _drain_all(self) -> None:
        """Reads what is left on stderr without waiting (after the bot's end)."""
        for _ in range(64):
            if self._stderr is None:
                return
            ready = select.select([self._stderr], [], [], 0)[0]
            if not ready:
                return
            self._drain_stderr()

    # -- failure and end --------------------------------------------------------
    def _failed(self, status: str, error: str) -> None:
        self.waiting = False
        self._orders = None
        self._kill()
        self._drain_all()
        tail = self.stderr_tail()
        self.fail(status, f"{error}; stderr: {tail}" if tail and status == CRASH else error)

    def stderr_tail(self) -> str:
        lines = bytes(self._stderr_tail).decode("utf-8", "replace").strip().splitlines()
        return lines[-1][:200] if lines else ""

    def _exit_description(self, what: str) -> str:
        code = self._exit_code()
        if code is None:
            return what
        if self.sandbox and code > 128:  # the sandbox reports a signal as 128 + its number
            code = 128 - code
        if code < 0:
            return f"{what}: killed by signal {signal.Signals(-code).name}" if -code in signal.valid_signals() \
                else f"{what}: killed by signal {-code}"
        return f"{what}: exited with status {code}"

    def _exit_code(self, wait: float = 0.05) -> int | None:
        """The bot's exit code if it has ended, without reaping it (its pid
        stays reserved, so the group can still be killed safely)."""
        if self.pid is None:
            return None
        stop = time.monotonic() + wait
        while True:
            try:
                info = os.waitid(os.P_PID, self.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT)
            except ChildProcessError:
                return self.process.returncode if self.process else None
            if info is not None:
                return info.si_status if info.si_code == os.CLD_EXITED else -info.si_status
            if time.monotonic() >= stop:
                return None
            time.sleep(0.005)

    def _wait_for_exit(self, deadline: float) -> None:
        """Keeps draining the bot's pipes until it exits or the deadline passes."""
        while time.monotonic() < deadline:
            if self._exit_code(wait=0) is not None:
                return
            watch = self.poll_fds()
            if self._stdout is not None:
                watch.append((self._stdout, select.POLLIN))
            poller = select.poll()
            for fd, events in watch:
                poller.register(fd, events)
            timeout = max(0.0, min(deadline - time.monotonic(), 0.02))
            for fd, events in poller.poll(timeout * 1000.0):
                if fd == self._stdout:
                    self._discard_stdout()
                else:
                    self.on_ready(fd, events, time.monotonic())

    def _discard_stdout(self) -> None:
        try:
            if not os.read(self._stdout, _CHUNK):  # type: ignore[arg-type]
                self._close_stdout()
        except BlockingIOError:
            pass
        except OSError:
            self._close_stdout()

    def _close_stdout(self) -> None:
        if self.process is not None and self.process.stdout is not None:
            self.process.stdout.close()
        self._stdout = None

    def _kill(self) -> None:
        """SIGKILL to the bot's process group and to its session's other groups."""
        if self.pid is None or self._killed:
            return
        self._killed = True
        kill_session(self.pid)

    def _reap(self) -> None:
        if self.process is None:
            return
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:  # cannot happen after SIGKILL, but never hang
            pass
        self._close_stdin()
        self._close_stdout()
        self._close_stderr()
        if self._pidfd is not None:
            os.close(self._pidfd)
            self._pidfd = None


def kill_session(leader: int) -> None:
    """SIGKILL to the process group `leader` leads, then to every process of
    its session that moved to another group. The leader must not be reaped
    yet (so that its number cannot have been reused)."""
    try:
        os.killpg(leader, signal.SIGKILL)
    except ProcessLookupError:
        pass
    for pid in session_members(leader):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def session_members(session: int) -> list[int]:
    """Live (not zombie) processes whose session id is `session`, from /proc."""
    members = []
    try:
        names = os.listdir("/proc")
    except OSError:
        return members
    for name in names:
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat", "rb") as stat:
                fields = stat.read().rsplit(b")", 1)[1].split()
        except (OSError, IndexError):
            continue
        # After the command: state, ppid, pgrp, session.
        if int(fields[3]) == session and fields[0] not in (b"Z", b"X"):
            members.append(int(name))
    return members


def _excerpt(line: bytes, size: int = 80) -> str:
    text = line[:size].decode("utf-8", "replace")
    return repr(text + ("…" if len(line) > size else ""))

"""A bot's process, from start to reaping: started under its limits in a
session of its own, its pipes non-blocking, killed with everything it started.

The exec wrapper (`exec_with_limits.py`) sets the resource limits and binds
the bot to the runner's life, then becomes the bot; it is used instead of
`preexec_fn`, which is unsafe in a process with threads. A kill is SIGKILL to
the bot's process group and to any process of its session that moved to
another group. The bot is reaped only after that kill, so its pid (and so its
group and session number) cannot have been reused when the kill is sent.
"""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import time
from typing import Any

from tarvik.runner.bot_limits import Limits
from tarvik.sandbox import confine_bot
from tarvik.sandbox.launch import Launched, launch

EXEC_WITH_LIMITS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "exec_with_limits.py")


class Child:
    """A started bot program. Raises OSError when it cannot be started."""

    def __init__(self, argv: list[str], *, cwd: str | None, limits: Limits, cpu_seconds: int,
                 sandbox: bool = False, bot_dir: str | None = None, env: dict[str, str] | None = None,
                 language: str | None = None) -> None:
        # In a sandbox, bwrap is the child: killing it ends the sandbox's PID namespace.
        # Its control groups, if any, are released once it has been reaped.
        self.sandbox = sandbox
        self.launched: Launched | None = None
        pipes: dict[str, Any] = {"stdin": subprocess.PIPE, "stdout": subprocess.PIPE, "stderr": subprocess.PIPE,
                                 "start_new_session": True, "close_fds": True}
        if sandbox:
            self.launched = launch(confine_bot(argv, limits, cpu_seconds, cwd=cwd, bot_dir=bot_dir, env=env,
                                               language=language),
                                   **pipes)
            self.process = self.launched.process
        else:
            wrapper = [sys.executable, "-I", "-S", EXEC_WITH_LIMITS, str(limits.memory_mb << 20),
                       str(cpu_seconds), str(limits.extra_processes), "--", *argv]
            self.process = subprocess.Popen(wrapper, cwd=cwd, env={**os.environ, **env} if env else None, **pipes)
        self.pid = self.process.pid
        assert self.process.stdin and self.process.stdout and self.process.stderr
        self.stdin: int | None = self.process.stdin.fileno()
        self.stdout: int | None = self.process.stdout.fileno()
        self.stderr: int | None = self.process.stderr.fileno()
        for fd in (self.stdin, self.stdout, self.stderr):
            os.set_blocking(fd, False)
        self.pidfd: int | None  # readable once the bot's own process has ended
        try:
            self.pidfd = os.pidfd_open(self.pid)
        except (AttributeError, OSError):
            self.pidfd = None  # without it, an exit that leaves the pipes open is a timeout
        self.killed = False

    # -- pipes ----------------------------------------------------------------
    def close_stdin(self) -> None:
        if self.process.stdin is not None and self.stdin is not None:
            try:
                self.process.stdin.close()
            except OSError:
                pass
            self.stdin = None

    def close_stdout(self) -> None:
        if self.process.stdout is not None:
            self.process.stdout.close()
        self.stdout = None

    def close_stderr(self) -> None:
        if self.process.stderr is not None:
            self.process.stderr.close()
        self.stderr = None

    # -- exit -----------------------------------------------------------------
    def exit_code(self, wait: float = 0.05) -> int | None:
        """The exit code if the bot has ended (negative: the signal), without
        reaping it, so that its group can still be killed safely."""
        stop = time.monotonic() + wait
        while True:
            try:
                info = os.waitid(os.P_PID, self.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT)
            except ChildProcessError:
                return self.process.returncode
            if info is not None:
                return info.si_status if info.si_code == os.CLD_EXITED else -info.si_status
            if time.monotonic() >= stop:
                return None
            time.sleep(0.005)

    def describe_exit(self, what: str) -> str:
        """`what`, with how the bot ended when it has."""
        code = self.exit_code()
        group = self.launched.group if self.launched is not None else None
        if group is not None and group.memory_kills():
            what = f"{what}: its sandbox reached its memory limit"
        if code is None:
            return what
        if self.sandbox and code > 128:  # bwrap reports a signal as 128 + its number
            code = 128 - code
        if code < 0:
            return f"{what}: killed by signal {signal.Signals(-code).name}" if -code in signal.valid_signals() \
                else f"{what}: killed by signal {-code}"
        return f"{what}: exited with status {code}"

    def kill(self) -> None:
        if not self.killed:
            self.killed = True
            kill_session(self.pid)

    def reap(self) -> None:
        """Waits for the killed bot and closes everything of it that is open."""
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:  # cannot happen after SIGKILL, but never hang
            pass
        self.close_stdin()
        self.close_stdout()
        self.close_stderr()
        if self.pidfd is not None:
            os.close(self.pidfd)
            self.pidfd = None
        if self.launched is not None:
            self.launched.release()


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
    members: list[int] = []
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

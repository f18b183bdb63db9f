"""Helpers for the starter-bot and documentation tests: a small two-player
map, and a seat that drives a bot program over the protocol with plain pipes.

`PipeSeat` trusts its bot (no limits, no process-group kill beyond its own
child): it is for the bots we ship and document, so that their protocol side
is tested through real processes. The runner's own seat is the one that
isolates bots nobody vouches for.
"""

from __future__ import annotations

import os
import select
import subprocess
import sys
import tempfile
import time
from typing import Any

import orjson

from tarvik import TimeControl, protocol
from tarvik.runner.seat import Seat
from tarvik.seat_status import CRASH, INVALID, TIMEOUT

# The top half of a point-symmetric map; the bottom half is the top turned
# round, with the hills' players swapped: a fair two-player field.
_TOP = [
    "....................",
    "..%.......%.....%...",
    "....%..........%....",
    "..0.......%.........",
    ".....%%.............",
    "...........*...%%...",
    "........%...........",
]


def mirrored_map(top: list[str] = _TOP) -> str:
    swap = str.maketrans("01", "10")
    rows = top + [row[::-1].translate(swap) for row in reversed(top)]
    return f"rows {len(rows)}\ncols {len(rows[0])}\nplayers 2\n" + "".join(f"m {row}\n" for row in rows)


SMALL_MAP = mirrored_map()
ANSWER_SECONDS = 20.0   # generous: the sanitizer run is slow


def bot_command(name: str, seed: int = 0) -> list[str]:
    return [sys.executable, "-m", f"tarvik.bots.{name}", "--seed", str(seed)]


class PipeSeat(Seat):
    def __init__(self, label: str, command: list[str], time_control: TimeControl = TimeControl()) -> None:
        super().__init__(label, time_control)
        self.command = command
        self.process: subprocess.Popen[bytes] | None = None
        self.stderr = tempfile.TemporaryFile()
        self._buffer = b""

    def open(self, info: Any) -> None:
        self.info = info
        self.process = subprocess.Popen(self.command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=self.stderr)
        self._send(protocol.start_message(info))

    def ask(self, view: Any) -> None:
        self._send(protocol.turn_message(view))

    def answer(self) -> list[Any] | None:
        if not self.active:
            return None
        line = self._read_line()
        if line is None:
            return None
        try:
            message = orjson.loads(line)
        except orjson.JSONDecodeError:
            message = None
        if not (isinstance(message, dict) and isinstance(message.get("orders"), list)):
            self.fail(INVALID, f"not an orders line: {line[:200]!r}")
            return None
        return message["orders"]

    def end(self, message: dict[str, Any]) -> None:
        self._send(message)

    def close(self) -> None:
        if self.process is None:
            return
        try:
            self.process.stdin.close()  # type: ignore[union-attr]
        except OSError:
            pass
        try:
            self.returncode = self.process.wait(timeout=ANSWER_SECONDS)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.returncode = self.process.wait()
        self.process.stdout.close()  # type: ignore[union-attr]

    def log(self) -> str:
        self.stderr.seek(0)
        return self.stderr.read().decode(errors="replace")

    def _send(self, message: dict[str, Any]) -> None:
        if not self.active:
            return
        try:
            self.process.stdin.write(orjson.dumps(message) + b"\n")  # type: ignore[union-attr]
            self.process.stdin.flush()  # type: ignore[union-attr]
        except BrokenPipeError:
            self.fail(CRASH, "closed its stdin")

    def _read_line(self) -> bytes | None:
        fd = self.process.stdout.fileno()  # type: ignore[union-attr]
        deadline = time.monotonic() + ANSWER_SECONDS
        while b"\n" not in self._buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                self.fail(TIMEOUT, "no answer")
                return None
            chunk = os.read(fd, 65536)
            if not chunk:
                self.fail(CRASH, f"exited: {self.log()[-2000:]}")
                return None
            self._buffer += chunk
        line, self._buffer = self._buffer.split(b"\n", 1)
        return line

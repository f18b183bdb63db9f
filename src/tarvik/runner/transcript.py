"""A seat's transcript: every line the bot was sent and wrote, in order, with
the time each answer took, the orders dropped and why, the debug notes and
the seat's failure.

Gzip-compressed JSON lines, one entry per line, kept in memory while the
match runs (a 1,000-turn match of starter bots compresses to a few hundred
kB per seat) and written whole at the end:

    {"turn": 3, "to_bot": "<line as sent, without its newline>"}
    {"turn": 3, "from_bot": "<line as written>", "ms": 1.234}
    {"turn": 3, "dropped": {"not_yours": 2}}
    {"turn": 3, "debug": "<what was dropped of the drawings>"}
    {"turn": 3, "status": "crash", "error": "..."}

`turn` is the game's turn when the line passed (0 for `start`). A line that
is not UTF-8 is kept as `to_bot_base64` / `from_bot_base64` instead. An
in-process bot's transcript holds the lines it would have been sent and
would have written.
"""

from __future__ import annotations

import base64
import gzip
import io
import os
from typing import Any

import orjson

from tarvik.files import write_file

SUFFIX = ".jsonl.gz"


def file_name(player: int) -> str:
    return f"player{player}{SUFFIX}"


class Transcript:
    def __init__(self) -> None:
        self.turn = 0
        self._buffer = io.BytesIO()
        # No name and no time in the header, so that the same match gives the same bytes.
        self._gzip: gzip.GzipFile | None = gzip.GzipFile(fileobj=self._buffer, mode="wb", compresslevel=6,
                                                          mtime=0, filename="")
        self._data: bytes | None = None

    def to_bot(self, line: bytes) -> None:
        self._line("to_bot", line.removesuffix(b"\n"), {})

    def from_bot(self, line: bytes, ms: float | None = None) -> None:
        self._line("from_bot", line, {} if ms is None else {"ms": round(ms, 3)})

    def dropped(self, reasons: dict[str, int]) -> None:
        self._entry({"dropped": reasons})

    def debug(self, note: str) -> None:
        self._entry({"debug": note})

    def failed(self, status: str, error: str | None) -> None:
        self._entry({"status": status, "error": error})

    def _line(self, key: str, line: bytes, extra: dict[str, Any]) -> None:
        try:
            entry: dict[str, Any] = {key: line.decode("utf-8")}
        except UnicodeDecodeError:
            entry = {f"{key}_base64": base64.b64encode(line).decode("ascii")}
        self._entry({**entry, **extra})

    def _entry(self, entry: dict[str, Any]) -> None:
        if self._gzip is not None:
            self._gzip.write(orjson.dumps({"turn": self.turn, **entry}) + b"\n")

    def data(self) -> bytes:
        """The whole compressed transcript; nothing is added after the first call."""
        if self._data is None:
            assert self._gzip is not None
            self._gzip.close()
            self._gzip = None
            self._data = self._buffer.getvalue()
        return self._data

    def write(self, path: str | os.PathLike[str]) -> None:
        write_file(path, self.data())


def read(path: str | os.PathLike[str]) -> list[dict[str, Any]]:
    """The entries of a transcript file (OSError, or ValueError when it is not one)."""
    with gzip.open(path, "rb") as stream:
        try:
            return [orjson.loads(line) for line in stream.read().splitlines() if line]
        except (orjson.JSONDecodeError, EOFError, gzip.BadGzipFile) as failure:
            raise ValueError(f"not a transcript: {failure}") from None

"""A seat's transcript: every line the bot was sent and wrote, in order, with
the time each answer took, the orders dropped and why, the debug notes and
the seat's failure.

JSON lines, one entry per line, xz-compressed (`playerN.jsonl.xz`):


    {"turn": 3, "to_bot": "<line as sent, without its newline>"}
    {"turn": 3, "from_bot": "<line as written>", "ms": 1.234}
    {"turn": 3, "dropped": {"not_yours": 2}}
    {"turn": 3, "debug": "<what was dropped of the drawings>"}
    {"turn": 3, "status": "crash", "error": "..."}

`turn` is the game's turn when the line passed (0 for `start`). A line that
is not UTF-8 is kept as `to_bot_base64` / `from_bot_base64` instead. An
in-process bot's transcript holds the lines it would have been sent and
would have written.

The turn lines are most of it (the whole view, every turn) and change little
from one turn to the next; gzip's window is smaller than one such line, xz's
is not, which makes xz files 3 times smaller. While the match runs the
entries go through a fast zlib stream (cheap enough to keep transcripts of
every tournament match in case it fails); `data()` recompresses that into xz
once, for the transcripts that are kept.
"""

from __future__ import annotations

import base64
import lzma
import os
import zlib
from typing import Any

import orjson

from tarvik.files import write_file

SUFFIX = ".jsonl.xz"
_CHUNK = 1 << 20
_XZ_PRESET = 1  # preset 6 is twice as small again, but 10 times slower


def file_name(player: int) -> str:
    return f"player{player}{SUFFIX}"


class Transcript:
    def __init__(self) -> None:
        self.turn = 0
        self._live: Any = zlib.compressobj(1)
        self._chunks: list[bytes] = []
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
        if self._live is not None:
            self._chunks.append(self._live.compress(orjson.dumps({"turn": self.turn, **entry}) + b"\n"))

    def data(self) -> bytes:
        """The whole transcript as an xz file; nothing is added after the first call."""
        if self._data is None:
            self._chunks.append(self._live.flush())
            self._live = None
            unpack, pack = zlib.decompressobj(), lzma.LZMACompressor(preset=_XZ_PRESET)
            out = []
            for chunk in self._chunks:
                # Chunk by chunk: the whole text may be many times the compressed size.
                piece = unpack.decompress(chunk, _CHUNK)
                while piece:
                    out.append(pack.compress(piece))
                    piece = unpack.decompress(unpack.unconsumed_tail, _CHUNK)
            self._chunks = []
            out.append(pack.flush())
            self._data = b"".join(out)
        return self._data

    def write(self, path: str | os.PathLike[str]) -> None:
        write_file(path, self.data())


def read(path: str | os.PathLike[str]) -> list[dict[str, Any]]:
    """The entries of a transcript file (OSError, or ValueError when it is not one)."""
    with lzma.open(path, "rb") as stream:
        try:
            return [orjson.loads(line) for line in stream.read().splitlines() if line]
        except (orjson.JSONDecodeError, EOFError, lzma.LZMAError) as failure:
            raise ValueError(f"not a transcript: {failure}") from None

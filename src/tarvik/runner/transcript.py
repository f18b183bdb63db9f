"""A seat's transcript: every line the bot was sent and wrote, in order, with
the time each answer took, the orders dropped and why, the debug notes and
the seat's failure.

JSON lines, one entry per line, xz-compressed (`playerN.jsonl.xz`):


    {"turn": 3, "to_bot": "<line as sent, without its newline>"}
    {"turn": 3, "from_bot": "<line as written>", "ms": 1.234}
    {"turn": 3, "blank": 2048}
    {"turn": 3, "dropped": {"not_yours": 2}}
    {"turn": 3, "debug": "<what was dropped of the drawings>"}
    {"turn": 3, "status": "crash", "error": "..."}
    {"turn": 0, "note": "<what this transcript lacks, and why>"}

`turn` is the game's turn when the line passed (0 for `start`). A line that
is not UTF-8 is kept as `to_bot_base64` / `from_bot_base64` instead. An
in-process bot's transcript holds the lines it would have been sent and
would have written.

The turn lines are most of it (the whole view, every turn) and change little
from one turn to the next; gzip's window is smaller than one such line, xz's
is not, which makes xz files 3 times smaller. While the match runs the
entries go through a fast zlib stream; `data()` recompresses that into xz
once, for the transcripts that are kept.

A tournament keeps a transcript only when the match fails, so its seats do
not keep the turn lines at all (`keep_views=False`): each is a pure function
of the game, which the match record holds (map, parameters, seed, every
turn's orders). In their place the stream holds a marker (the turn, and a
CRC-32 of the line when it was built); `data(record)` re-plays the record
and writes each turn line in its place, built by the same code that built
it live (`MatchGame.view_message`).
"""

from __future__ import annotations

import base64
import lzma
import os
import re
import zlib
from collections.abc import Iterator
from typing import Any

import orjson

from tarvik.engine import EngineError, new_match_game
from tarvik.files import write_file
from tarvik.record import MatchRecord

SUFFIX = ".jsonl.xz"
_CHUNK = 1 << 20
_XZ_PRESET = 1  # preset 6 is twice as small again, but 10 times slower
# A turn line left to be rebuilt; only ever inside the live stream, never in a file.
_VIEW_KEY = "to_bot_view"
_VIEW_MARKER = re.compile(rb'\{"turn":(\d+),"%s":(\d+|null)\}' % _VIEW_KEY.encode())
NO_RECORD_NOTE = ("the turn lines sent to the bot are not here: the attempt ended without a match record "
                  "to rebuild them from (the bot's own lines and the runner's notes are)")


def file_name(player: int) -> str:
    return f"player{player}{SUFFIX}"


class Transcript:
    """`player` is the seat's player; with `keep_views=False` the turn lines
    are rebuilt from the match record when the transcript is kept."""

    def __init__(self, player: int = 0, *, keep_views: bool = True) -> None:
        self.player = player
        self.keep_views = keep_views
        self.turn = 0
        self._live: Any = zlib.compressobj(1)
        self._chunks: list[bytes] = []
        self._data: bytes | None = None

    def to_bot(self, line: bytes) -> None:
        self._line("to_bot", line.removesuffix(b"\n"), {})

    def view_sent(self, line: bytes | None) -> None:
        """A turn line (the player's view of `self.turn`). `line` may be None
        when the views are not kept (the line was not built: nothing checks
        the rebuilt one then)."""
        if self.keep_views:
            assert line is not None
            self.to_bot(line)
        else:
            self._entry({_VIEW_KEY: None if line is None else zlib.crc32(line.removesuffix(b"\n"))})

    def from_bot(self, line: bytes, ms: float | None = None) -> None:
        self._line("from_bot", line, {} if ms is None else {"ms": round(ms, 3)})

    def blank(self, size: int) -> None:
        """Blank lines the bot wrote, `size` bytes in all: counted, not kept."""
        self._entry({"blank": size})

    def dropped(self, reasons: dict[str, int]) -> None:
        self._entry({"dropped": reasons})

    def debug(self, note: str) -> None:
        self._entry({"debug": note})

    def failed(self, status: str, error: str | None) -> None:
        self._entry({"status": status, "error": error})

    def _line(self, key: str, line: bytes, extra: dict[str, Any]) -> None:
        self._entry({**_line_entry(key, line), **extra})

    def _entry(self, entry: dict[str, Any]) -> None:
        if self._live is not None:
            self._chunks.append(self._live.compress(_encode(self.turn, entry)))

    def data(self, record: MatchRecord | None = None) -> bytes:
        """The whole transcript as an xz file; nothing is added after the
        first call. Without its turn lines (`keep_views=False`) they are
        rebuilt from `record`, the match's record; with no record the
        transcript holds the rest and says so."""
        if self._data is None:
            self._chunks.append(self._live.flush())
            self._live = None
            pack = lzma.LZMACompressor(preset=_XZ_PRESET)
            out = [pack.compress(line) for line in self._merged(record)]
            self._chunks = []
            out.append(pack.flush())
            self._data = b"".join(out)
        return self._data

    def write(self, path: str | os.PathLike[str]) -> None:
        write_file(path, self.data())

    def _merged(self, record: MatchRecord | None) -> Iterator[bytes]:
        """The stream's lines, each turn marker replaced by its turn line."""
        if self.keep_views:
            yield from self._stream()
            return
        if record is None:
            yield _encode(0, {"note": NO_RECORD_NOTE})
            yield from (line for line in self._stream() if not _VIEW_MARKER.fullmatch(line.rstrip(b"\n")))
            return
        views = _Views(record, self.player)
        for line in self._stream():
            marker = _VIEW_MARKER.fullmatch(line.rstrip(b"\n"))
            yield views.line(int(marker[1]), marker[2]) if marker else line

    def _stream(self) -> Iterator[bytes]:
        """The live stream's lines (each with its newline), decompressed chunk
        by chunk: the whole text may be many times the compressed size."""
        unpack = zlib.decompressobj()
        rest = b""
        for chunk in self._chunks:
            piece = unpack.decompress(chunk, _CHUNK)
            while piece:
                lines = (rest + piece).split(b"\n")
                rest = lines.pop()
                for line in lines:
                    yield line + b"\n"
                piece = unpack.decompress(unpack.unconsumed_tail, _CHUNK)
        if rest:  # every entry ends in a newline; kept all the same
            yield rest


class _Views:
    """The re-play of a match record, moved forward turn by turn as the
    markers ask for its turn lines (they come in the order of the turns)."""

    def __init__(self, record: MatchRecord, player: int) -> None:
        self.player = player
        self.turns = iter(record.turns)
        self.problem: str | None = None
        try:
            self.game = new_match_game(record.map_text, record.config)
            self.game.start()
        except (EngineError, ValueError) as failure:
            self.problem = f"the engine refuses the record's game: {failure}"

    def line(self, turn: int, crc: bytes) -> bytes:
        view = self._view(turn)
        if view is None:
            return _encode(turn, {"note": f"the turn line is not rebuilt: {self.problem}"})
        entry = _encode(turn, _line_entry("to_bot", view))
        if crc != b"null" and zlib.crc32(view) != int(crc):
            return entry + _encode(turn, {"note": "the turn line rebuilt from the record differs from the "
                                                  "line sent (CRC-32 " + crc.decode() + ")"})
        return entry

    def _view(self, turn: int) -> bytes | None:
        while self.problem is None and self.game.turn < turn:
            try:
                orders = next(self.turns)[1]
            except StopIteration:
                self.problem = f"the record ends at turn {self.game.turn}"
                break
            try:
                self.game.update([tuple(order) for order in orders])
            except (EngineError, ValueError) as failure:
                self.problem = f"the record's turn {self.game.turn + 1} does not re-play: {failure}"
        if self.problem is None and self.game.turn != turn:
            self.problem = f"turn {turn} comes after the re-play's turn {self.game.turn}"
        if self.problem is not None:
            return None
        return bytes(self.game.view_message(self.player)).removesuffix(b"\n")


def _line_entry(key: str, line: bytes) -> dict[str, Any]:
    try:
        return {key: line.decode("utf-8")}
    except UnicodeDecodeError:
        return {f"{key}_base64": base64.b64encode(line).decode("ascii")}


def _encode(turn: int, entry: dict[str, Any]) -> bytes:
    return orjson.dumps({"turn": turn, **entry}) + b"\n"


def read(path: str | os.PathLike[str]) -> list[dict[str, Any]]:
    """The entries of a transcript file (OSError, or ValueError when it is not one)."""
    with lzma.open(path, "rb") as stream:
        try:
            return [orjson.loads(line) for line in stream.read().splitlines() if line]
        except (orjson.JSONDecodeError, EOFError, lzma.LZMAError) as failure:
            raise ValueError(f"not a transcript: {failure}") from None

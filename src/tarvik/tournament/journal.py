"""The tournament's journal: one JSON object per line, one line per finished
match, `{"match", "map", "seed", "bots", "result", "record"}` (plus `"error"`
when the match failed and `result` is null).

Each line is written whole, flushed and synced before the next match is taken
as done, so a kill at any moment loses at most the line being written; reading
skips such a torn last line, and appending first cuts it off.
"""

from __future__ import annotations

import os
from pathlib import Path
from typing import Any

import orjson


class JournalError(ValueError):
    """A journal line other than the last is not a match entry."""


def read(path: str | os.PathLike[str]) -> list[dict[str, Any]]:
    """The journal's entries in file order; a missing file is an empty journal."""
    return _read(Path(path))[0]


def _read(path: Path) -> tuple[list[dict[str, Any]], int]:
    """Entries and the length in bytes of the intact part of the file."""
    try:
        data = path.read_bytes()
    except FileNotFoundError:
        return [], 0
    entries, intact, start = [], 0, 0
    while start < len(data):
        end = data.find(b"\n", start)
        line = data[start:] if end < 0 else data[start:end]
        try:
            entry = orjson.loads(line) if line.strip() else None
        except orjson.JSONDecodeError:
            entry = None
            if end >= 0 and data[end + 1:].strip():  # torn lines can only be last
                raise JournalError(f"{path}: line {data.count(b'\n', 0, start) + 1} is not JSON") from None
        if end < 0:
            # No newline after it: the write was cut short, whatever it holds.
            break
        if entry is not None:
            if not isinstance(entry, dict) or not isinstance(entry.get("match"), int):
                raise JournalError(f"{path}: line {data.count(b'\n', 0, start) + 1} is not a match entry")
            entries.append(entry)
        start = intact = end + 1
    return entries, intact


class Journal:
    """Appends entries to the journal at `path`, after cutting off a torn last line."""

    def __init__(self, path: str | os.PathLike[str]) -> None:
        self.path = Path(path)
        self.entries, intact = _read(self.path)
        self.path.parent.mkdir(parents=True, exist_ok=True)
        self._file = open(self.path, "ab")
        self._file.truncate(intact)

    def append(self, entry: dict[str, Any]) -> None:
        self._file.write(orjson.dumps(entry) + b"\n")
        self._file.flush()
        os.fsync(self._file.fileno())
        self.entries.append(entry)

    def close(self) -> None:
        self._file.close()

    def __enter__(self) -> Journal:
        return self

    def __exit__(self, *_: object) -> None:
        self.close()

"""The tournament's journal: one JSON object per line.

The first line says which tournament the journal belongs to:
`{"journal": 1, "tournament": ID, "settings": {...}}`, where `settings` is
everything that decides a match (game parameters, clock, bot limits, players
per match, bots, maps and their contents, seed, kind of schedule) and ID a
hash of it. Then one line per finished match, `{"match", "tournament", "map",
"seed", "bots", "result", "record"}` (plus `"error"` when the match failed and
`result` is null), each carrying the ID of its tournament.

Each line is written whole, flushed and synced before the next match is taken
as done, so a kill at any moment loses at most the line being written; reading
skips such a torn last line, and appending first cuts it off. A write that
fails (a full disk) is cut off again, so the journal keeps only whole lines.

Journals written before the first line existed hold match lines only; they
are read (the leaderboard), but a tournament does not resume them, since they
do not say how their matches were played.
"""

from __future__ import annotations

import fcntl
import hashlib
import json
import os
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any

import orjson

FORMAT = 1


class JournalError(ValueError):
    """A journal that cannot be read, or does not belong to this tournament."""


def identity(settings: dict[str, Any]) -> str:
    return hashlib.sha256(dumps(settings, sort_keys=True)).hexdigest()[:16]


def dumps(item: Any, sort_keys: bool = False) -> bytes:
    """One line's JSON. A text holding bytes that are not UTF-8 (a bot
    command naming such a file, decoded as Python decodes command lines)
    is written as the standard library writes it, with an escape such as
    `\\udcff` that `loads` reads back as the very same text."""
    try:
        return orjson.dumps(item, option=orjson.OPT_SORT_KEYS if sort_keys else None)
    except TypeError:
        return json.dumps(item, sort_keys=sort_keys, separators=(",", ":"), allow_nan=False).encode("ascii")


def loads(line: bytes) -> Any:
    """What `dumps` wrote; ValueError when the line is not JSON."""
    try:
        return orjson.loads(line)
    except orjson.JSONDecodeError:
        return json.loads(line)  # the escapes orjson refuses; anything else fails here too


@dataclass
class Contents:
    """A journal as read: its first line (None for a journal of older code),
    its match entries in file order, and the length of its whole lines."""

    header: dict[str, Any] | None = None
    entries: list[dict[str, Any]] = field(default_factory=list)
    intact: int = 0


def read(path: str | os.PathLike[str]) -> list[dict[str, Any]]:
    """The journal's match entries in file order; a missing file is an empty journal."""
    try:
        data = Path(path).read_bytes()
    except FileNotFoundError:
        return []
    return parse(data, str(path)).entries


def parse(data: bytes, name: str) -> Contents:
    """The journal in `data`; JournalError names the first line that is not
    JSON, not an entry, or an entry of another tournament."""
    contents = Contents()
    start, number = 0, 0
    owner: str | None = None  # the tournament every entry must name
    while (end := data.find(b"\n", start)) >= 0:  # a last line without newline is torn: skipped
        number += 1
        line = data[start:end]
        start = end + 1
        if line.strip():
            try:
                item = loads(line)
            except ValueError:
                raise JournalError(f"{name}: line {number} is not JSON") from None
            if isinstance(item, dict) and "journal" in item:
                if number > 1:
                    raise JournalError(f"{name}: line {number} starts another tournament")
                contents.header = _check_header(item, name)
                owner = contents.header["tournament"]
            else:
                problem = entry_problem(item)
                if problem is not None:
                    raise JournalError(f"{name}: line {number} is not a match entry ({problem})")
                if contents.header is None and not contents.entries:
                    owner = item.get("tournament")
                if item.get("tournament") != owner:
                    raise JournalError(f"{name}: line {number} holds a match of another tournament")
                contents.entries.append(item)
        contents.intact = start
    return contents


def _check_header(item: dict[str, Any], name: str) -> dict[str, Any]:
    if item.get("journal") != FORMAT:
        raise JournalError(f"{name}: a journal of format {item.get('journal')!r}, not {FORMAT}: "
                           "written by another version of tarvik")
    settings = item.get("settings")
    if not isinstance(settings, dict) or item.get("tournament") != identity(settings):
        raise JournalError(f"{name}: line 1 is not a tournament's first line")
    return item


def entry_problem(item: Any) -> str | None:
    """What makes `item` unfit to be rated, or None."""
    if not isinstance(item, dict):
        return "not an object"
    if not _natural(item.get("match")):
        return '"match" is not a match number'
    bots = item.get("bots")
    if not isinstance(bots, list) or not bots or not all(isinstance(bot, str) for bot in bots):
        return '"bots" is not a list of names'
    result = item.get("result")
    if result is None:
        return None
    players = result.get("players") if isinstance(result, dict) else None
    if not isinstance(players, list) or len(players) != len(bots):
        return '"result" does not hold one player per bot'
    for player in players:
        if not isinstance(player, dict) or not isinstance(player.get("status"), str) \
                or not _natural(player.get("rank")) or player["rank"] < 1:
            return "a player of the result has no status or rank"
    return None


def _natural(value: Any) -> bool:
    return isinstance(value, int) and not isinstance(value, bool) and value >= 0


def first_difference(journalled: dict[str, Any], planned: dict[str, Any]) -> str | None:
    """The first setting in which a journal's tournament and this one differ, in words."""
    was, now = dict(_flat(journalled)), dict(_flat(planned))
    for key in list(now) + [key for key in was if key not in now]:
        if was.get(key) == now.get(key):
            continue
        if key == "maps":
            return _maps_difference(was.get(key), now.get(key))
        return f"{key} was {_shown(was.get(key))} there, {_shown(now.get(key))} now"
    return None


def _flat(settings: dict[str, Any], prefix: str = "") -> list[tuple[str, Any]]:
    items = []
    for key, value in settings.items():
        if isinstance(value, dict):
            items += _flat(value, f"{prefix}{key}.")
        else:
            items.append((f"{prefix}{key}", value))
    return items


def _maps_difference(was: Any, now: Any) -> str:
    names_was = [m.get("name") if isinstance(m, dict) else m for m in was] if isinstance(was, list) else was
    names_now = [m["name"] for m in now]
    if names_was == names_now:
        changed = next(m["name"] for m, old in zip(now, was) if m != old)
        return f"the text of map {changed} changed"
    return f"maps were {_shown(names_was)} there, {_shown(names_now)} now"


def _shown(value: Any) -> str:
    return "missing" if value is None else orjson.dumps(value).decode()


class JournalBusy(JournalError):
    """Another tournament appends to this journal now."""


class Journal:
    """The journal of one tournament, open for appending: locked against a
    second tournament, checked against `settings`, a torn last line cut off,
    the first line written when the journal is new."""

    def __init__(self, path: str | os.PathLike[str], settings: dict[str, Any]) -> None:
        self.path = Path(path)
        self.path.parent.mkdir(parents=True, exist_ok=True)
        self.settings = settings
        self.tournament = identity(settings)
        self._fd = os.open(self.path, os.O_RDWR | os.O_CREAT | os.O_APPEND | os.O_CLOEXEC, 0o666)
        try:
            self._lock()
            contents = parse(_read_all(self._fd), str(self.path))
            self._check(contents)
            self.entries = contents.entries
            # A new journal (nothing in it but blank or torn lines) starts empty.
            self.size = contents.intact if contents.header is not None else 0
            os.ftruncate(self._fd, self.size)
            if contents.header is None:
                self._write({"journal": FORMAT, "tournament": self.tournament, "settings": settings})
        except BaseException:
            os.close(self._fd)
            raise

    def _lock(self) -> None:
        # Held by this open file, so a second opening (in this process or
        # another) is refused; the kernel drops it when the process ends, and
        # the workers it forks (which share the file) are stopped before
        # the journal is closed.
        try:
            fcntl.flock(self._fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            raise JournalBusy(f"{self.path} is in use by another tournament running now") from None

    def _check(self, contents: Contents) -> None:
        if contents.header is None:
            if contents.entries:
                raise JournalError(
                    f"{self.path} was written by an older version of tarvik and does not record how its "
                    "matches were played, so it cannot be resumed: use another --journal "
                    "(tarvik leaderboard still reads it)")
            return
        difference = first_difference(contents.header["settings"], self.settings)
        if difference is not None:
            raise JournalError(f"{self.path} belongs to another tournament: {difference}; use another "
                               "--journal or the same command as before")

    def append(self, entry: dict[str, Any]) -> None:
        entry = {"match": entry.get("match"), "tournament": self.tournament, **entry}
        self._write(entry)
        self.entries.append(entry)

    def _write(self, item: dict[str, Any]) -> None:
        """The whole line, synced, or (on failure) nothing."""
        data = dumps(item) + b"\n"
        rest = memoryview(data)
        try:
            while rest:
                rest = rest[os.write(self._fd, rest):]
            os.fsync(self._fd)
        except BaseException:
            os.ftruncate(self._fd, self.size)
            raise
        self.size += len(data)

    def close(self) -> None:
        os.close(self._fd)

    def __enter__(self) -> Journal:
        return self

    def __exit__(self, *_: object) -> None:
        self.close()


def _read_all(fd: int) -> bytes:
    chunks = []
    offset = 0
    while chunk := os.pread(fd, 1 << 20, offset):
        chunks.append(chunk)
        offset += len(chunk)
    return b"".join(chunks)

"""What the viewer takes from a match's transcripts: for each seat, the turn
of its failure and the transcript's lines of that turn (what the bot was
sent, what it wrote, what the runner noted), cut to a readable length."""

from __future__ import annotations

import os
from dataclasses import dataclass
from typing import Any

from tarvik.runner import transcript
from tarvik.viewer.replay import ReplayError

# Characters of one line the page shows: the start of a turn line says enough.
LINE_CHARS = 400
LINES_PER_TURN = 12


@dataclass(frozen=True)
class Transcripts:
    entries: list[list[dict[str, Any]] | None]  # per seat; None where there is no file
    failed_turns: list[int | None]

    def lines_of(self, turns: list[int | None]) -> list[list[str] | None]:
        """Per seat, the transcript's lines of the turn given for it."""
        return [None if turn is None or entries is None else
                [_line(entry) for entry in entries if entry.get("turn") == turn][-LINES_PER_TURN:]
                for entries, turn in zip(self.entries, turns)]


def read_transcripts(folder: str | os.PathLike[str], players: int) -> Transcripts:
    """The transcripts in `folder` (`playerN.jsonl.xz`; a missing one is
    skipped, a folder with none of them is an error)."""
    if not os.path.isdir(folder):
        raise ReplayError(f"no transcript folder {os.fspath(folder)!r}")
    entries: list[list[dict[str, Any]] | None] = []
    for player in range(players):
        path = os.path.join(folder, transcript.file_name(player))
        if not os.path.exists(path):
            entries.append(None)
            continue
        try:
            entries.append(transcript.read(path))
        except (OSError, ValueError) as failure:
            reason = getattr(failure, "strerror", None) or failure
            raise ReplayError(f"cannot read the transcript {path!r}: {reason}") from None
    if all(found is None for found in entries):
        raise ReplayError(f"no transcript in {os.fspath(folder)!r} (expected {transcript.file_name(0)}, ...)")
    return Transcripts(entries, [_failed_turn(found) for found in entries])


def _failed_turn(entries: list[dict[str, Any]] | None) -> int | None:
    for entry in entries or ():
        if "status" in entry and isinstance(entry.get("turn"), int):
            return entry["turn"]
    return None


def _line(entry: dict[str, Any]) -> str:
    for key, arrow in (("to_bot", "→ bot"), ("from_bot", "← bot")):
        if key in entry:
            text = str(entry[key])
            took = f" ({entry['ms']} ms)" if "ms" in entry else ""
            return _cut(f"{arrow}{took}: {text}")
        if key + "_base64" in entry:
            return f"{arrow}: (not UTF-8) {_cut(str(entry[key + '_base64']))}"
    if "blank" in entry:
        return _cut(f"← bot: blank lines, {entry['blank']} bytes")
    if "dropped" in entry:
        return _cut(f"dropped: {entry['dropped']}")
    if "debug" in entry:
        return _cut(f"debug: {entry['debug']}")
    if "status" in entry:
        return _cut(f"{entry['status']}: {entry.get('error')}")
    return _cut(str(entry))


def _cut(text: str) -> str:
    return text if len(text) <= LINE_CHARS else text[:LINE_CHARS - 1] + "…"

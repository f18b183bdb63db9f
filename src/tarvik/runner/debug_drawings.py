"""A bot's debug drawings: checked, capped, and kept apart from the game.

An answer may carry, next to `"orders"`, a `"debug"` object:

    {"text": [[row, col, "text"], ...],
     "marks": [{"kind": "cell", "at": [r, c]},
               {"kind": "line", "from": [r, c], "to": [r, c]},
               {"kind": "label", "at": [r, c], "text": "..."}]}

Nothing here can make a bot fail: an entry of the wrong shape is dropped with
a note, and a turn's drawings over the cap (bytes of the drawings as kept,
or entries) are dropped whole with a note. The orders of the answer count
either way. Unknown keys are ignored, so that drawings may grow new kinds.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

import orjson

# Per seat and turn: enough for a label on every ant of a large colony, small
# enough that a 1,000-turn record of four bots drawing at the cap stays in tens of MB.
MAX_BYTES = 8192
MAX_ENTRIES = 256
MAX_TEXT = 200  # characters of one text or label
MARK_KINDS = ("cell", "line", "label")


@dataclass(frozen=True, slots=True)
class Drawings:
    """What is kept of one seat's drawings of one turn; `note` says what was dropped."""

    text: list[list[Any]]
    marks: list[dict[str, Any]]
    note: str | None = None

    @property
    def empty(self) -> bool:
        return not self.text and not self.marks


def check(raw: Any, rows: int, cols: int) -> Drawings:
    """The drawings of an answer's `debug` value, as far as they are well formed."""
    if not isinstance(raw, dict):
        return Drawings([], [], f"debug is {_kind(raw)}, not an object: dropped")
    given = sum(len(value) for value in (raw.get("text"), raw.get("marks")) if isinstance(value, list))
    if given > MAX_ENTRIES:
        return _over_cap(f"{given} entries")
    problems: list[str] = []
    text = _entries(raw, "text", problems, lambda entry: _text_entry(entry, rows, cols))
    marks = _entries(raw, "marks", problems, lambda entry: _mark(entry, rows, cols))
    note = None
    if problems:
        note = f"{len(problems)} debug entr{'y' if len(problems) == 1 else 'ies'} dropped ({problems[0]}" + \
               (", ..." if len(problems) > 1 else "") + ")"
    size = len(orjson.dumps({"text": text, "marks": marks}))
    if size > MAX_BYTES:
        return _over_cap(f"{size} bytes")
    return Drawings(text, marks, note)


def _over_cap(what: str) -> Drawings:
    return Drawings([], [], f"debug of {what} is over the cap of {MAX_ENTRIES} entries and {MAX_BYTES} bytes: "
                            "dropped")


def _entries(raw: dict[str, Any], key: str, problems: list[str], take: Any) -> list[Any]:
    value = raw.get(key, [])
    if not isinstance(value, list):
        problems.append(f"{key} is {_kind(value)}, not a list")
        return []
    kept = []
    for index, entry in enumerate(value):
        checked, problem = take(entry)
        if problem is None:
            kept.append(checked)
        else:
            problems.append(f"{key}[{index}]: {problem}")
    return kept


def _text_entry(entry: Any, rows: int, cols: int) -> tuple[Any, str | None]:
    if not (isinstance(entry, list) and len(entry) == 3):
        return None, "not [row, col, text]"
    text = _text(entry[2])
    if text is None:
        return None, "not [row, col, text]"
    cell = _cell(entry[:2], rows, cols)
    if cell is None:
        return None, "not a cell of the map"
    return [*cell, text], None


def _mark(entry: Any, rows: int, cols: int) -> tuple[Any, str | None]:
    if not isinstance(entry, dict):
        return None, f"{_kind(entry)}, not an object"
    kind = entry.get("kind")
    if kind not in MARK_KINDS:
        return None, "kind is not cell, line or label"
    points = ("from", "to") if kind == "line" else ("at",)
    mark: dict[str, Any] = {"kind": kind}
    for point in points:
        cell = _cell(entry.get(point), rows, cols)
        if cell is None:
            return None, f"{point} is not a cell of the map"
        mark[point] = cell
    if kind == "label":
        label = _text(entry.get("text"))
        if label is None:
            return None, "a label without text"
        mark["text"] = label
    return mark, None


def _text(value: Any) -> str | None:
    """The text cut to `MAX_TEXT`, or None when it is no text a record can hold."""
    if not isinstance(value, str):
        return None
    value = value[:MAX_TEXT]
    try:
        value.encode("utf-8")  # a lone surrogate (from an escape such as \ud800) is no text
    except UnicodeEncodeError:
        return None
    return value


def _cell(value: Any, rows: int, cols: int) -> list[int] | None:
    if not (isinstance(value, list) and len(value) == 2):
        return None
    row, col = value
    if not (type(row) is int and type(col) is int and 0 <= row < rows and 0 <= col < cols):
        return None
    return [row, col]


def _kind(value: Any) -> str:
    names = {dict: "an object", list: "a list", str: "text", bool: "a boolean", type(None): "null"}
    return names.get(type(value), "a number")

"""Text from builds and bots on its way into the database.

Whatever a build printed or a bot caused is stored the same on every
database: PostgreSQL refuses NUL in text and strings that are not UTF-8
(SQLite keeps both), so both are replaced before either sees them, and the
text is capped to its end (where a failure's reason is).
"""

from __future__ import annotations

REPLACEMENT = "\ufffd"
CUT = "[cut: only the end is kept]\n"


def storable(text: str, cap: int) -> str:
    """`text` without NUL or lone surrogates, at most `cap` characters (the end
    of it, marked as cut)."""
    text = text.replace("\0", REPLACEMENT)
    # Lone surrogates (from bytes decoded with surrogateescape) are not UTF-8.
    text = text.encode("utf-8", "replace").decode("utf-8")
    if len(text) <= cap:
        return text
    return CUT + text[len(text) - max(0, cap - len(CUT)):]


def without_paths(text: str, paths: dict[str, str]) -> str:
    """`text` with each server path (a key) named as its value instead."""
    for path, name in sorted(paths.items(), key=lambda item: -len(item[0])):
        text = text.replace(path, name)
    return text

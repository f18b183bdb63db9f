"""Map text decoded in Python by the engine's own rules.

The engine finds three patterns anywhere in the text: the first
"rows (\\d+)\\s+cols (\\d+)", the first "players (\\d+)", and every
"m (.*)", the n-th of which is row n. A row's content is trimmed of Unicode
white space and its k-th character is cell n * cols + k, so a row longer than
`cols` runs on into the next grid row. Python's `re` on `str` has the same
meaning for `\\d` (any Unicode decimal digit) and `.` (anything but "\\n");
`\\s` and trimming use the Unicode White_Space set spelled out below, which
differs slightly from Python's `str.isspace`.

`decode` gives the board the engine builds (or the failure it reports), plus
where every piece came from, for the checker's warnings.
"""

from __future__ import annotations

import re
from dataclasses import dataclass, field
from typing import NamedTuple

# The Unicode White_Space property.
WHITE_SPACE = ("\t\n\x0b\x0c\r \x85\xa0\u1680" + "".join(map(chr, range(0x2000, 0x200B)))
               + "\u2028\u2029\u202f\u205f\u3000")
_WS = "[" + re.escape(WHITE_SPACE) + "]"
SIZE_PATTERN = re.compile(r"rows (\d+)" + _WS + r"+cols (\d+)")
PLAYERS_PATTERN = re.compile(r"players (\d+)")
ROW_PATTERN = re.compile(r"m (.*)")
PATTERNS = (SIZE_PATTERN, PLAYERS_PATTERN, ROW_PATTERN)

HILLS = "0123456789"
ANTS = "abcdefghij"
ANTS_ON_HILLS = "ABCDEFGHIJ"
LAND, WATER, FOOD = ".", "%", "*"
CELL_CHARACTERS = frozenset(LAND + WATER + FOOD + HILLS + ANTS + ANTS_ON_HILLS)
_NOT_A_CELL = re.compile("[^" + re.escape("".join(sorted(CELL_CHARACTERS))) + "]")

# Beyond this many players the per-player tables of an analysis (and the
# engine's) grow without purpose: the format names players 0 to 9 only.
MAX_PLAYERS = 10_000
U64_MAX = 2**64 - 1
# One 8-byte slot per cell, at most the largest signed size in bytes.
ENGINE_MAX_CELLS = (2**63 - 1) // 8
# Larger grids are refused here rather than built as millions of Python
# strings (the engine may still accept them).
MAX_CELLS = 1 << 22


class MapTooLarge(ValueError):
    """A map this tool will not build: a grid of more than MAX_CELLS cells or
    a header of more than MAX_PLAYERS players (the engine may accept it)."""


class MapParseError(ValueError):
    """The text is not a map the engine accepts. The message is the engine's;
    `line` is the 1-based line of the failing row, when a row failed."""

    def __init__(self, message: str, line: int | None = None):
        super().__init__(message)
        self.line = line


class Span(NamedTuple):
    """Where a pattern matched: 1-based line number, and whether the match
    starts the line (after white space) rather than sitting inside it."""

    line: int
    at_line_start: bool
    text: str


class RowLine(NamedTuple):
    """One "m" line: the grid row it fills and its trimmed content."""

    row: int
    span: Span
    content: str


@dataclass
class Decoded:
    rows: int
    cols: int
    players: int
    cells: list[str]                 # rows * cols characters, row-major, "." where empty
    size_span: Span | None = None
    players_span: Span | None = None
    # One entry per "m" line, in order (entry n is map row n): its line
    # number, the whole line, and the row's trimmed content.
    row_line_numbers: list[int] = field(default_factory=list)
    row_texts: list[str] = field(default_factory=list)
    row_contents: list[str] = field(default_factory=list)
    # The map rows whose "m " is not at the start of its line.
    rows_inside_lines: list[int] = field(default_factory=list)

    def row_line(self, index: int) -> RowLine:
        return RowLine(index, Span(self.row_line_numbers[index], index not in self.rows_inside_lines,
                                   self.row_texts[index]), self.row_contents[index])

    @property
    def row_lines(self) -> list[RowLine]:
        return [self.row_line(index) for index in range(len(self.row_contents))]

    def cell(self, row: int, col: int) -> str:
        return self.cells[row * self.cols + col]

    def lines(self) -> list[str]:
        """The board as `rows` strings of `cols` characters."""
        return ["".join(self.cells[r * self.cols:(r + 1) * self.cols]) for r in range(self.rows)]


_OWNERS = {c: player for chars in (HILLS, ANTS, ANTS_ON_HILLS) for player, c in enumerate(chars)}


def player_of(c: str) -> int | None:
    """The player a hill or ant character belongs to (None for anything else)."""
    return _OWNERS.get(c)


def is_hill(c: str) -> bool:
    """A free hill, or a hill with its own ant on it."""
    return c in HILLS or c in ANTS_ON_HILLS


def _number(digits: str) -> int:
    value = 0
    for ch in digits:
        if not "0" <= ch <= "9":
            raise MapParseError(f"Invalid map: cannot parse number '{digits}': invalid digit")
        value = value * 10 + ord(ch) - ord("0")
        if value > U64_MAX:
            raise MapParseError(f"Invalid map: cannot parse number '{digits}': number too large")
    return value


def _span(text: str, match: re.Match[str]) -> Span:
    start = match.start()
    line_start = text.rfind("\n", 0, start) + 1
    line_end = text.find("\n", start)
    line_end = len(text) if line_end < 0 else line_end
    before = text[line_start:start]
    return Span(text.count("\n", 0, start) + 1, before.strip(WHITE_SPACE) == "",
                text[line_start:line_end])


def read_header(text: str) -> tuple[int, int, int]:
    """(rows, cols, players) as the engine reads them."""
    size = SIZE_PATTERN.search(text)
    if size is None:
        raise MapParseError("Invalid map: missing required value 'rows' and 'cols'")
    rows, cols = _number(size.group(1)), _number(size.group(2))
    players = PLAYERS_PATTERN.search(text)
    if players is None:
        raise MapParseError("Invalid map: missing required value 'players'")
    return rows, cols, _number(players.group(1))


def decode(text: str) -> Decoded:
    """The board the engine builds from `text`, or MapParseError with the
    failure the engine reports, or MapTooLarge."""
    rows, cols, players = read_header(text)
    count = rows * cols
    if count > ENGINE_MAX_CELLS:
        raise MapParseError(f"Capacity overflow: a grid of {rows} rows and {cols} columns "
                            "cannot be allocated")
    if count > MAX_CELLS:
        raise MapTooLarge(f"a grid of {rows}x{cols} cells is larger than this tool handles "
                          f"({MAX_CELLS} cells)")
    if players > MAX_PLAYERS:
        raise MapTooLarge(f"the header says players {players}, more than this tool handles "
                          f"({MAX_PLAYERS}; the map format places players 0 to 9)")
    decoded = Decoded(rows, cols, players, [LAND] * count,
                      size_span=_span(text, SIZE_PATTERN.search(text)),  # type: ignore[arg-type]
                      players_span=_span(text, PLAYERS_PATTERN.search(text)))  # type: ignore[arg-type]
    _read_rows(text, decoded)
    if not _fill_fast(decoded):
        _fill(decoded)
    return decoded


def _read_rows(text: str, decoded: Decoded) -> None:
    """Finds the "m" lines. "m (.*)" matches at most once per line (`.` stops
    only at "\n"), at the line's first "m ", so each line is read once."""
    numbers, texts, starts = decoded.row_line_numbers, decoded.row_texts, []
    for number, line in enumerate(text.split("\n"), 1):
        at = line.find("m ")
        if at >= 0:
            numbers.append(number)
            texts.append(line)
            starts.append(at)
    decoded.row_contents = [line[at + 2:].strip(WHITE_SPACE) for line, at in zip(texts, starts)]
    decoded.rows_inside_lines = [n for n, at in enumerate(starts)
                                 if at and texts[n][:at].strip(WHITE_SPACE)]


def _fill_fast(decoded: Decoded) -> bool:
    """Fills the grid at once when no row can fail or run into the next;
    False (nothing written) otherwise."""
    contents, rows, cols = decoded.row_contents, decoded.rows, decoded.cols
    if not contents:
        return True
    if max(map(len, contents)) > cols or _NOT_A_CELL.search("".join(contents)):
        return False
    if any(content.strip(LAND) for content in contents[rows:]):
        return False
    grid = "".join([content.ljust(cols, LAND) for content in contents[:rows]])
    decoded.cells[:len(grid)] = grid
    return True


def _fill(decoded: Decoded) -> None:
    """Row by row, in the engine's order: the first character that is not a
    cell, or lies beyond the grid without being land, fails; a row longer
    than `cols` runs on into the next, whose land does not overwrite it."""
    cells, cols = decoded.cells, decoded.cols
    count = len(cells)
    for index, content in enumerate(decoded.row_contents):
        base = index * cols
        for k, c in enumerate(content):
            if c not in CELL_CHARACTERS:
                raise MapParseError(f"Invalid character value: {c}", decoded.row_line_numbers[index])
            if c == LAND:
                continue
            if base + k >= count:
                raise MapParseError(f"Cell index out of range: the grid has {count} cells but "
                                    f"the index is {base + k}", decoded.row_line_numbers[index])
            cells[base + k] = c


def pattern_in(line: str) -> bool:
    """Whether the parser would find any of its patterns in `line`."""
    return any(p.search(line) for p in PATTERNS)

"""Map texts for property tests: hypothesis strategies for layouts and their
many textual forms, and an independent model of the map format that predicts
what the Game constructor and start() make of any text."""

from __future__ import annotations

import dataclasses
import re

from hypothesis import strategies as st

U64_MAX = 2**64 - 1
# One 8-byte grid slot per cell, at most the largest signed size in bytes.
MAX_CELLS = (2**63 - 1) // 8
# Beyond these the outcome depends on how much memory the machine lends
# (and trying costs real memory): generated texts stay out of that range.
SAFE_CELLS = 2**20
SAFE_PLAYERS = 10**5
# A per-player list this long exceeds any vector's maximum size.
HOPELESS_PLAYERS = 2**61

# The Unicode White_Space property (what the patterns' \s and trimming use).
WHITE_SPACE = ("\t\n\x0b\x0c\r \x85\xa0\u1680" + "".join(map(chr, range(0x2000, 0x200B)))
               + "\u2028\u2029\u202f\u205f\u3000")
_WS = "[" + re.escape(WHITE_SPACE) + "]"
# Python's \d on str is the Unicode Nd category, and `.` stops only at "\n".
ROWS_COLS = re.compile(r"rows (\d+)" + _WS + r"+cols (\d+)")
PLAYERS = re.compile(r"players (\d+)")
ROW = re.compile(r"m (.*)")

HILLS = "0123456789"
ANTS = "abcdefghij"
ANTS_ON_HILLS = "ABCDEFGHIJ"
CELL_CHARACTERS = set(".%*" + HILLS + ANTS + ANTS_ON_HILLS)


@dataclasses.dataclass(frozen=True)
class Parsed:
    """What constructing a Game from a text must give."""
    error: str | None = None          # the engine failure's exact message
    out_of_memory: bool = False       # MemoryError is the only outcome
    unsafe: bool = False              # the outcome depends on the machine
    rows: int = 0
    cols: int = 0
    players: int = 0
    cells: dict[int, str] = dataclasses.field(default_factory=dict)  # index -> character

    def start_outcome(self):
        """(error message or None, live ant cells per player, scores) after start()."""
        def out_of_range(player):
            return (f"Player index out of range: the game has {self.players} players "
                    f"but the index is {player}")
        ordered = sorted(self.cells.items())
        # Scores are counted over the free hills first, then every live ant.
        for chars in (HILLS, ANTS + ANTS_ON_HILLS):
            for _, c in ordered:
                if c in chars and player_of(c) >= self.players:
                    return out_of_range(player_of(c)), None, None
        ants = [[] for _ in range(self.players)]
        scores = [0] * self.players
        for index, c in ordered:
            if c in HILLS:
                scores[player_of(c)] += 1
            if c in HILLS + ANTS + ANTS_ON_HILLS:   # a free hill gets an opening ant
                ants[player_of(c)].append(divmod(index, self.cols))
        return None, ants, scores


def player_of(c):
    for chars in (HILLS, ANTS, ANTS_ON_HILLS):
        if c in chars:
            return chars.index(c)
    raise ValueError(c)


class _Failure(Exception):
    pass


def _number(digits):
    value = 0
    for ch in digits:
        if not "0" <= ch <= "9":
            raise _Failure(f"Invalid map: cannot parse number '{digits}': invalid digit")
        value = value * 10 + ord(ch) - ord("0")
        if value > U64_MAX:
            raise _Failure(f"Invalid map: cannot parse number '{digits}': number too large")
    return value


def parse(text):
    """The model of the map parser: a Parsed for any str."""
    try:
        header = ROWS_COLS.search(text)
        if header is None:
            raise _Failure("Invalid map: missing required value 'rows' and 'cols'")
        rows, cols = _number(header.group(1)), _number(header.group(2))
        players_match = PLAYERS.search(text)
        if players_match is None:
            raise _Failure("Invalid map: missing required value 'players'")
        players = _number(players_match.group(1))
        count = rows * cols
        if count > MAX_CELLS:
            raise _Failure(f"Capacity overflow: a grid of {rows} rows and {cols} columns "
                           "cannot be allocated")
        if count > SAFE_CELLS:
            return Parsed(unsafe=True)
        cells = {}
        for n, match in enumerate(ROW.finditer(text)):
            for k, c in enumerate(match.group(1).strip(WHITE_SPACE)):
                if c not in CELL_CHARACTERS:
                    raise _Failure(f"Invalid character value: {c}")
                if c == ".":
                    continue
                index = n * cols + k
                if index >= count:
                    raise _Failure(f"Cell index out of range: the grid has {count} cells but "
                                   f"the index is {index}")
                cells[index] = c
    except _Failure as failure:
        return Parsed(error=str(failure))
    if players >= HOPELESS_PLAYERS:
        return Parsed(out_of_memory=True)
    if players > SAFE_PLAYERS:
        return Parsed(unsafe=True)
    return Parsed(rows=rows, cols=cols, players=players, cells=cells)


# ---- strategies ----------------------------------------------------------------

@dataclasses.dataclass(frozen=True)
class Layout:
    rows: int
    cols: int
    players: int
    grid: tuple[str, ...]   # rows strings of cols cell characters

    def cells(self):
        return {r * self.cols + c: ch for r, line in enumerate(self.grid)
                for c, ch in enumerate(line) if ch != "."}


@st.composite
def layouts(draw, min_size=0, startable=True):
    """Grids up to 12 x 12 and 0-10 players; with `startable`, entities only
    of players below the header's count (otherwise any of 0-9)."""
    players = draw(st.integers(0, 10))
    rows = draw(st.integers(min_size, 12))
    cols = draw(st.integers(min_size, 12))
    owners = players if startable else 10
    # Mostly land, so that ants have room to move.
    alphabet = "......%**" + HILLS[:owners] + ANTS[:owners] + ANTS_ON_HILLS[:owners]
    line = st.text(st.sampled_from(alphabet), min_size=cols, max_size=cols)
    grid = tuple(draw(st.lists(line, min_size=rows, max_size=rows)))
    return Layout(rows, cols, players, grid)


@st.composite
def contested_layouts(draw):
    """Every player with the same number of hills, so that no one leads at
    the start (a player without hills would trail at once and end the game
    by rank) and games run for many turns."""
    players = active = draw(st.integers(2, 6))
    rows, cols = draw(st.integers(3, 12)), draw(st.integers(3, 12))
    hills = draw(st.integers(1, 2))
    grid = [list(draw(st.text(st.sampled_from("..........%*"), min_size=cols, max_size=cols)))
            for _ in range(rows)]
    spots = draw(st.lists(st.integers(0, rows * cols - 1), unique=True, min_size=active * hills,
                          max_size=active * hills))
    for i, spot in enumerate(spots):
        grid[spot // cols][spot % cols] = HILLS[i % active]
    return Layout(rows, cols, players, tuple("".join(line) for line in grid))


def contested_map_texts():
    return contested_layouts().flatmap(lambda l: st.tuples(st.just(l), map_texts(l)))


# Blank runs that may stand in a row line or between the rows and cols headers.
_PADDING = st.text(st.sampled_from(" \t\r\x0b\x0c\x85\xa0\u2000\u3000"), max_size=3)
# Lines without any of the format's patterns.
_NOISE = st.sampled_from(["", "# a comment", "#", "   ", "// generated", "\t"])


@st.composite
def map_texts(draw, layout):
    """One of the many texts that describe `layout`."""
    eol = draw(st.sampled_from(["\n", "\r\n"]))
    between = draw(st.sampled_from([eol, " ", "\t", " " + eol + "\t", "\u3000", "\x0b"]))
    size_header = f"rows {layout.rows}{between}cols {layout.cols}"
    players_header = f"players {layout.players}"
    row_lines = []
    for line in layout.grid:
        if draw(st.booleans()):
            line = line.rstrip(".")         # short rows leave the rest of the row empty
        if line and draw(st.booleans()):
            line = draw(_PADDING) + line + draw(_PADDING)
        row_lines.append(f"m {line}")
    while row_lines and set(layout.grid[len(row_lines) - 1]) <= {"."} and draw(st.booleans()):
        row_lines.pop()                     # trailing empty rows may be left out
    head = [size_header, players_header]
    if draw(st.booleans()):
        head.reverse()
    lines = [*head, *row_lines]
    placement = draw(st.sampled_from(["first", "players last", "header last"]))
    if placement == "players last":
        lines = [l for l in lines if l != players_header] + [players_header]
    elif placement == "header last":
        lines = row_lines + head
    else:
        # A later header changes nothing: the first match counts.
        if draw(st.booleans()):
            lines += [f"rows {layout.rows + 3} cols 1", "players 9"]
    for _ in range(draw(st.integers(0, 2))):
        lines.insert(draw(st.integers(0, len(lines))), draw(_NOISE))
    return eol.join(lines) + draw(st.sampled_from(["", eol]))


def valid_map_texts(min_size=0, startable=True):
    """(layout, text) pairs."""
    return layouts(min_size, startable).flatmap(lambda l: st.tuples(st.just(l), map_texts(l)))


# Pieces that make the parser take every branch when strung together.
_FRAGMENTS = [
    "rows ", "cols ", "players ", "m ", "rows  ", "m  ", "\n", "\r\n", "\r", " ", "\t", "\u3000",
    "\x85", "\0", "0", "1", "2", "3", "9", "12", "٣", "３", "𝟙", "99999999999999999999",
    "18446744073709551615", "18446744073709551616", str(HOPELESS_PLAYERS), str(2**31), ".", "%",
    "*", "a", "A", "j", "J", "k", "K", "é", "\U0001F600", "#", "mm", "x",
]
_ANY_CHARACTER = st.characters(exclude_categories=("Cs",))
_NUMBERS = st.one_of(
    st.integers(0, 12).map(str),
    st.sampled_from(["٣", "1٣", "３", "𝟙", "007", "99999999999999999999", "18446744073709551615",
                     "18446744073709551616", str(HOPELESS_PLAYERS), str(2**31), str(2**33)]),
)
_HEADERS = st.one_of(
    st.builds("rows {}{}cols {}".format, _NUMBERS, st.sampled_from([" ", "\n", "\r\n", "\u3000", "  "]),
              _NUMBERS),
    st.builds("players {}".format, _NUMBERS),
)


@st.composite
def _mutations(draw, text):
    """`text` with a few characters inserted, replaced or deleted."""
    chars = list(text)
    for _ in range(draw(st.integers(1, 3))):
        at = draw(st.integers(0, len(chars)))
        new = draw(st.one_of(_ANY_CHARACTER, st.sampled_from(list("\0\r\n \t\u3000٣.%*aZ9"))))
        action = draw(st.sampled_from(["insert", "replace", "delete"]))
        if action == "insert" or at == len(chars):
            chars.insert(at, new)
        elif action == "replace":
            chars[at] = new
        else:
            del chars[at]
    return "".join(chars)


def any_map_texts():
    """Any text at all, weighted towards ones that get deep into the parser."""
    return st.one_of(
        st.text(_ANY_CHARACTER, max_size=120),
        st.lists(st.one_of(st.sampled_from(_FRAGMENTS), _HEADERS), max_size=30).map("".join),
        valid_map_texts(startable=False).flatmap(lambda pair: _mutations(pair[1])),
    )

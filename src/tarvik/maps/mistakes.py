"""The mistakes a map author makes that the engine accepts without a word:
text the parser reads otherwise than the author meant, and counts nobody
would expect (rows missing or extra, rows of the wrong length, players the
map cannot seat, unequal starting forces, land no ant can reach).

Each finder returns warning texts; a kind of mistake repeated on many rows is
shown for its first few rows and then counted, so that a huge map gives a
readable report.
"""

from __future__ import annotations

from collections.abc import Callable, Sequence

from tarvik.maps.decode import HILLS, LAND, Decoded, Span, player_of
from tarvik.maps.measure import UNREACHED

SHOWN_PER_KIND = 3


def where(span: Span) -> str:
    shown = span.text if len(span.text) <= 60 else span.text[:57] + "..."
    return f"line {span.line} ({shown!r})"


def layout_warnings(decoded: Decoded) -> list[str]:
    """Headers and rows read from where the author did not mean them, and
    rows that do not match the header's size."""
    rows, cols = decoded.rows, decoded.cols
    warnings = []
    for header, span in (("rows/cols", decoded.size_span), ("players", decoded.players_span)):
        if span is not None and not span.at_line_start:
            warnings.append(f"{where(span)}: the {header} header is read from inside this line")
    if rows == 0 or cols == 0:
        warnings.append(f"the header's size {rows}x{cols} has no cells")
    warnings += _first_few(decoded.rows_inside_lines,
                           lambda n: f"{where(decoded.row_line(n).span)}: the parser reads this line "
                                     f"as map row {n}",
                           "lines read as map rows although they do not start with \"m \"")
    given = len(decoded.row_contents)
    if 0 < given < rows:
        missing = f"row {given} is" if given == rows - 1 else f"rows {given} to {rows - 1} are"
        warnings.append(f"the header says rows {rows}, but the text has {given} map rows: "
                        f"the missing {missing} all land")
    elif given == 0 and rows:
        warnings.append(f"the header says rows {rows}, but the text has no map rows: the map is all land")
    elif given > rows:
        extra = given - rows
        more = f" ({extra - 1} more after it)" if extra > 1 else ""
        warnings.append(f"{where(decoded.row_line(rows).span)}: map row {rows} is beyond the {rows} rows "
                        f"of the header{more}; rows past the header are ignored")
    inside = decoded.row_contents[:rows]
    longer = [n for n, content in enumerate(inside) if len(content) > cols]
    warnings += _first_few(longer, lambda n: _long_row(decoded, n), f"rows longer than the {cols} columns")
    shorter = [n for n, content in enumerate(inside) if len(content) < cols]
    warnings += _first_few(shorter, lambda n: f"{where(decoded.row_line(n).span)}: map row {n} has "
                                              f"{len(inside[n])} cells, fewer than the {cols} columns; "
                                              "the rest of the row is land",
                           f"rows shorter than the {cols} columns")
    return warnings


def _long_row(decoded: Decoded, n: int) -> str:
    spill = "past the last row" if n == decoded.rows - 1 else "into the next row"
    return (f"{where(decoded.row_line(n).span)}: map row {n} has {len(decoded.row_contents[n])} cells, "
            f"more than the {decoded.cols} columns; the rest runs on {spill}")


def _first_few(rows: Sequence[int], describe: Callable[[int], str], kind: str) -> list[str]:
    shown = [describe(n) for n in rows[:SHOWN_PER_KIND]]
    if len(rows) > SHOWN_PER_KIND:
        shown.append(f"{len(rows) - SHOWN_PER_KIND} more {kind}")
    return shown


def count_warnings(decoded: Decoded, hills: Sequence[int], ants: Sequence[int],
                   reach: Sequence[int] | None) -> list[str]:
    """Players and pieces a user would not expect. `hills` and `ants` are the
    counts of the players the header names; `reach` the walking distance from
    the nearest hill to every cell (None when the map has no hill)."""
    players = decoded.players
    warnings = []
    if players == 0:
        warnings.append("the header says players 0: nobody can play this map")
    elif players == 1:
        warnings.append("the header says players 1: player 0 has no opponent")
    elif players > len(HILLS):
        warnings.append(f"the header says players {players}, but hills can be written for players "
                        f"0 to {len(HILLS) - 1} only")
    beyond = sorted({p for c in set(decoded.cells) if (p := player_of(c)) is not None and p >= players})
    for p in beyond:
        numbered = f" (numbered 0 to {players - 1})" if players else ""
        warnings.append(f"hills or ants of player {p}, but the header says players {players}{numbered}")
    for what, counts in (("hills", hills), ("ants", ants)):
        if len(set(counts)) > 1:
            each = ", ".join(f"player {p} {count}" for p, count in enumerate(counts)) \
                if len(counts) <= len(HILLS) else f"from {min(counts)} to {max(counts)}"
            warnings.append(f"the players start with different numbers of {what}: {each}")
    warnings += _land_warnings(decoded.cells, reach)
    return warnings


def _land_warnings(cells: Sequence[str], reach: Sequence[int] | None) -> list[str]:
    land = [i for i, c in enumerate(cells) if c == LAND]
    if not land:
        return ["no empty land: food never appears, so no colony grows"] if cells else []
    if reach is None:
        return []
    stranded = sum(reach[i] == UNREACHED for i in land)
    if stranded == len(land):
        return ["no hill reaches any empty land: food that appears is never harvested"]
    if stranded:
        return [f"{stranded} of {len(land)} land cells cannot be reached from any hill: food that "
                "appears there is never harvested and holds back new food"]
    return []

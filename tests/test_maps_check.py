"""The map checker and the decoder it shares: each silent mistake of a map
author has a small bad map; the decoder agrees with the engine; walking
measures agree with plain per-player searches."""

from __future__ import annotations

from collections import deque

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import tarvik_ai
from mapgen import SAFE_CELLS, any_map_texts, parse, valid_map_texts
from tarvik.maps import MapParseError, check, decode
from tarvik.maps.measure import player_measures

def lines(*rows, players=2, cols=None, head=()):
    cols = cols or len(rows[0])
    return "\n".join([*head, f"rows {len(rows)}", f"cols {cols}", f"players {players}",
                      *(f"m {r}" for r in rows)]) + "\n"


# Two players, hills 11 steps apart, mirrored left to right.
FAIR = lines("%............%", ".0..........1.", "%............%")


def test_a_good_map_passes_with_its_figures():
    report = check(FAIR, require_fair=True)
    assert report.ok, (report.errors, report.warnings)
    assert (report.rows, report.cols, report.players) == (3, 14, 2)
    assert [(p.hills, p.ants, p.nearest_enemy_hill) for p in report.player_reports] == [(1, 0, 11), (1, 0, 11)]
    assert "mirror-lr" in report.symmetries and "rot180" in report.symmetries
    assert report.symmetric_fair and report.hills_connected and report.fair


SILENT_MISTAKES = [
    # 16 cells in a row of 14: the last two run into the next row.
    (lines("%............%..", ".0..........1.", "%............%", cols=14),
     "map row 0 has 16 cells, more than the 14 columns; the rest runs on into the next row"),
    # A fourth row line for a three-row map, all dots: ignored without a word.
    (lines("%............%", ".0..........1.", "%............%") + "m ..............\n",
     "map row 3 is beyond the 3 rows of the header"),
    # A comment whose "m a" becomes row 0 holding an ant: every row slides down.
    (lines(".0..........1.", "..............", head=["# map by team a"]),
     "the parser reads this line as map row 0"),
    # A comment that carries the players header before the real one.
    ("# for 2 players 4 hills\n" + lines(".0..........1."),
     "the players header is read from inside this line"),
    # A hill of player 2 on a 2-player map: start() fails.
    (lines(".0....2.....1."), "hills or ants of player 2, but the header says players 2"),
    # The size header taken from a comment: this 1 x 14 map is read as 5 x 14.
    ("# rows 5 cols 14 would be nice\n" + lines(".0..........1."),
     "the rows/cols header is read from inside this line"),
]
UNEXPECTED_COUNTS = [
    # Rows left out of the text are land, which the author may not have meant.
    (lines(".0..1.", "......", "......").replace("rows 3", "rows 5"),
     "the header says rows 5, but the text has 3 map rows: the missing rows 3 to 4 are all land"),
    (lines(".0..1.", "......").replace("rows 2", "rows 3"),
     "the header says rows 3, but the text has 2 map rows: the missing row 2 is all land"),
    ("rows 2 cols 4\nplayers 2\n", "the header says rows 2, but the text has no map rows"),
    # Extra rows are counted, not listed one by one.
    (lines(".0..1.") + "m ......\n" * 4, "map row 1 is beyond the 1 rows of the header (3 more after it)"),
    (lines(".0..........1.", "..........", "%............%", cols=14),
     "map row 1 has 10 cells, fewer than the 14 columns; the rest of the row is land"),
    (lines("", ".0..1.", cols=6), "map row 0 has 0 cells, fewer than the 6 columns"),
    (lines("......", "......", players=0), "the header says players 0: nobody can play this map"),
    (lines(".0....", "......", players=1), "the header says players 1: player 0 has no opponent"),
    (lines(".0..1.", players=12), "the header says players 12, but hills can be written for players 0 to 9 only"),
    (lines(".0..1.", players=9999), "the players start with different numbers of hills: from 0 to 1"),
    (lines(".00.1.", "......"), "the players start with different numbers of hills: player 0 2, player 1 1"),
    (lines(".A..1.", "..a..."), "the players start with different numbers of ants: player 0 2, player 1 0"),
    (lines("0**1"), "no empty land: food never appears"),
    (lines("0..1%."), "1 of 3 land cells cannot be reached from any hill"),
    (lines("0%%1", "%%.%"), "no hill reaches any empty land"),
    ("rows 0 cols 4\nplayers 2\n", "the header's size 0x4 has no cells"),
]


@pytest.mark.parametrize("text, warning", SILENT_MISTAKES + UNEXPECTED_COUNTS)
def test_each_silent_mistake_and_unexpected_count_is_a_warning(text, warning):
    report = check(text)
    assert any(warning in w for w in report.warnings), report.warnings
    assert not report.ok


def test_a_mistake_on_many_rows_is_shown_for_the_first_rows_and_counted():
    report = check(lines(".0..1.", *["........"] * 9, cols=6))
    long_rows = [w for w in report.warnings if "more than the 6 columns" in w]
    assert [w.split(": ")[1] for w in long_rows] == [f"map row {n} has 8 cells, more than the 6 columns; the rest "
                                                    "runs on into the next row" for n in (1, 2, 3)]
    assert "6 more rows longer than the 6 columns" in report.warnings


def test_a_million_rows_are_decoded_with_their_line_numbers():
    rows = 1_000_000
    body = "m 0.\n" + "m ..\n" * (rows - 2) + "m .1\n"
    decoded = decode(f"rows {rows}\ncols 2\nplayers 2\n" + body)
    assert (decoded.rows, len(decoded.cells)) == (rows, 2 * rows)
    assert decoded.cells[0] == "0" and decoded.cells[-1] == "1" and set(decoded.cells[1:-1]) == {"."}
    assert decoded.row_line(rows - 1).span.line == rows + 3
    # The failing row is found by its line, the last of a million.
    with pytest.raises(MapParseError, match="Invalid character value: x") as failure:
        decode(f"rows {rows}\ncols 2\nplayers 2\n" + body[:-3] + "x1\n")
    assert failure.value.line == rows + 3


def test_player_out_of_range_also_fails_to_start():
    report = check(lines(".0....2.....1."))
    assert any(e.startswith("the game does not start: Player index out of range") for e in report.errors)


@pytest.mark.parametrize("text, error", [
    (lines(".0............", players=2), "player without a hill: 1"),
    (lines(".0............", players=3), "players without a hill: 1, 2"),
    (lines(".0.....2....1.", players=9999), "players without a hill: 3 to 9998"),
    (lines(".0.2.....5..1.", players=8), "players without a hill: 3, 4, 6, 7"),
    (lines(".0.....%....1."), "1 of 2 hills cannot reach the others over land"),
    (lines(".0.x........1."), "the engine refuses the map: Invalid character value: x"),
    ("cols 4\nplayers 2\n", "the engine refuses the map: Invalid map: missing required value 'rows' and 'cols'"),
])
def test_errors(text, error):
    report = check(text)
    assert error in report.errors, report.errors
    assert not report.ok


def test_unfair_maps_fail_only_when_fairness_is_required():
    close = lines(".0....1.......")                     # enemy hills 5 steps apart
    assert check(close).ok
    report = check(close, require_fair=True)
    assert report.errors == ["not fair: hills of different players 5 steps apart (at least 10 wanted)"]
    # Equal distances, but player 0 is walled into a corner with little land.
    lopsided = lines("0.%.....................1", "..%......................", ".........................")
    report = check(lopsided, require_fair=True)
    assert report.fair is False and report.errors[0].startswith("not fair: no symmetry")


@pytest.mark.parametrize("text, error", [
    ("rows 100000 cols 100000\nplayers 2\n",
     "a grid of 100000x100000 cells is larger than this tool handles (4194304 cells)"),
    ("rows 2 cols 2\nplayers 1000000000000\n",
     "the header says players 1000000000000, more than this tool handles (10000; the map format "
     "places players 0 to 9)"),
])
def test_maps_too_large_to_analyse_are_refused_without_building_them(text, error):
    assert check(text).errors == [error]


@settings(max_examples=300)
@given(any_map_texts())
def test_the_checker_survives_any_text(text):
    report = check(text)
    assert report.ok == (not report.errors and not report.warnings)
    assert isinstance(report.to_json(), dict)


@settings(max_examples=300)
@given(valid_map_texts(startable=False))
def test_decoder_builds_the_board_of_the_format_model(pair):
    layout, text = pair
    decoded = decode(text)
    assert (decoded.rows, decoded.cols, decoded.players) == (layout.rows, layout.cols, layout.players)
    assert {i: c for i, c in enumerate(decoded.cells) if c != "."} == layout.cells()


@settings(max_examples=300)
@given(any_map_texts())
def test_decoder_accepts_exactly_what_the_engine_accepts(text):
    model = parse(text)
    if model.unsafe or model.out_of_memory or (model.error is None and model.rows * model.cols > SAFE_CELLS) \
            or (model.error is None and model.players > 10_000):
        return
    try:
        tarvik_ai.Game(text, 0, 0, 0, 0, 0, 0, 0)
        engine_error = None
    except MemoryError:
        return
    except BaseException as failure:  # the engine's failure class derives from BaseException
        engine_error = str(failure)
    try:
        decoded = decode(text)
        decoded_error = None
    except MapParseError as failure:
        decoded, decoded_error = None, str(failure)
    assert decoded_error == engine_error
    if decoded is not None:
        assert {i: c for i, c in enumerate(decoded.cells) if c != "."} == model.cells


def _naive_nearest(grid_rows, hills, player):
    rows, cols = len(grid_rows), len(grid_rows[0])
    own = [(divmod(i, cols)) for i, p in hills if p == player]
    enemies = {divmod(i, cols) for i, p in hills if p != player}
    seen = {cell: 0 for cell in own}
    queue = deque(own)
    while queue:
        r, c = queue.popleft()
        if (r, c) in enemies:
            return seen[(r, c)]
        for nr, nc in ((r - 1, c), (r, c + 1), (r + 1, c), (r, c - 1)):
            if 0 <= nr < rows and 0 <= nc < cols and grid_rows[nr][nc] != "%" and (nr, nc) not in seen:
                seen[(nr, nc)] = seen[(r, c)] + 1
                queue.append((nr, nc))
    return None


def _naive_first_land(grid_rows, hills, players):
    rows, cols = len(grid_rows), len(grid_rows[0])
    per_player = []
    for p in range(players):
        starts = [divmod(i, cols) for i, q in hills if q == p]
        dist = {s: 0 for s in starts}
        queue = deque(starts)
        while queue:
            r, c = queue.popleft()
            for nr, nc in ((r - 1, c), (r, c + 1), (r + 1, c), (r, c - 1)):
                if 0 <= nr < rows and 0 <= nc < cols and grid_rows[nr][nc] != "%" and (nr, nc) not in dist:
                    dist[(nr, nc)] = dist[(r, c)] + 1
                    queue.append((nr, nc))
        per_player.append(dist)
    counts = [0] * players
    for cell in {c for d in per_player for c in d}:
        ds = [(d[cell], p) for p, d in enumerate(per_player) if cell in d]
        best = min(x for x, _ in ds)
        winners = [p for x, p in ds if x == best]
        if len(winners) == 1:
            counts[winners[0]] += 1
    return counts


@settings(max_examples=200)
@given(st.data())
def test_walking_measures_match_a_search_per_player(data):
    rows, cols = data.draw(st.integers(1, 9)), data.draw(st.integers(1, 9))
    players = data.draw(st.integers(1, 4))
    grid = [data.draw(st.text(st.sampled_from("...%"), min_size=cols, max_size=cols)) for _ in range(rows)]
    spots = data.draw(st.lists(st.integers(0, rows * cols - 1), unique=True, min_size=1,
                               max_size=min(rows * cols, 6)))
    hills = [(i, data.draw(st.integers(0, players - 1))) for i in spots]
    grid = ["".join("." if r * cols + c in spots else ch for c, ch in enumerate(line))
            for r, line in enumerate(grid)]
    passable = [ch != "%" for line in grid for ch in line]
    measures = player_measures(passable, rows, cols, hills, players)
    owners = {p for _, p in hills}
    assert measures.nearest_enemy == [_naive_nearest(grid, hills, p) if p in owners else None
                                      for p in range(players)]
    assert measures.first_land == _naive_first_land(grid, hills, players)

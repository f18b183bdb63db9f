"""Debug drawings: checked entry by entry, capped per turn, kept in the
record apart from the game, never a reason for a bot to fail."""

from __future__ import annotations

import json
import shlex
import sys

import pytest

from runnerkit import BOTS, SMALL, hostile, play
from tarvik import record as match_record
from tarvik.runner.debug_drawings import MAX_BYTES, MAX_ENTRIES, MAX_TEXT, check
from tarvik.runner.verify import verify_record

ROWS, COLS = 8, 12
GOOD_MARKS = [{"kind": "cell", "at": [1, 2]}, {"kind": "line", "from": [0, 0], "to": [7, 11]},
              {"kind": "label", "at": [3, 4], "text": "go"}]


def test_well_formed_drawings_are_kept_as_they_are():
    kept = check({"text": [[1, 1, "hello"], [7, 11, ""]], "marks": GOOD_MARKS, "future_key": 1}, ROWS, COLS)
    assert (kept.text, kept.marks, kept.note) == ([[1, 1, "hello"], [7, 11, ""]], GOOD_MARKS, None)


@pytest.mark.parametrize("debug, kept_text, kept_marks, note", [
    ("draw", 0, 0, "debug is text, not an object: dropped"),
    ([1, 2], 0, 0, "debug is a list, not an object: dropped"),
    ({"text": {"a": 1}}, 0, 0, "1 debug entry dropped (text is an object, not a list)"),
    ({"text": [[1, 1, "ok"], [1, "1", "x"], [8, 0, "x"], [0, -1, "x"], [1, 1], [True, 1, "x"], [1, 1, 5]]},
     1, 0, "6 debug entries dropped (text[1]: not a cell of the map, ...)"),
    ({"marks": [*GOOD_MARKS, {"kind": "circle", "at": [1, 1]}, {"kind": "line", "from": [1, 1]},
                {"kind": "label", "at": [1, 1]}, {"kind": "cell", "at": [1, 1.0]}, "cell"]},
     0, 3, "5 debug entries dropped (marks[3]: kind is not cell, line or label, ...)"),
    ({"text": [[1, 1, "\ud800"]]}, 0, 0, "1 debug entry dropped (text[0]: not [row, col, text])"),
    ({"text": [[1, 1, "x"]] * (MAX_ENTRIES + 1)}, 0, 0,
     f"debug of {MAX_ENTRIES + 1} entries is over the cap of {MAX_ENTRIES} entries and {MAX_BYTES} bytes: dropped"),
])
def test_malformed_drawings_are_dropped_with_a_note(debug, kept_text, kept_marks, note):
    kept = check(debug, ROWS, COLS)
    assert (len(kept.text), len(kept.marks), kept.note) == (kept_text, kept_marks, note)


def test_the_byte_cap_drops_the_whole_turn_and_long_text_is_cut():
    over = check({"text": [[r, c, "y" * MAX_TEXT] for r in range(ROWS) for c in range(6)]}, ROWS, COLS)
    assert over.empty and over.note.startswith("debug of ") and "bytes is over the cap" in over.note
    cut = check({"text": [[0, 0, "z" * (MAX_TEXT + 50)]], "marks": [{"kind": "label", "at": [0, 0],
                                                                       "text": "w" * 999}]}, ROWS, COLS)
    assert (len(cut.text[0][2]), len(cut.marks[0]["text"]), cut.note) == (MAX_TEXT, MAX_TEXT, None)


@pytest.fixture(scope="module")
def drawn_match():
    """The drawer bot (a real program) against a starter bot."""
    result, _ = play([f"{sys.executable} {BOTS}/drawer.py", "builtin:greedy"])
    return result


def test_drawings_go_into_the_record_by_turn_and_player(drawn_match):
    assert [p.status for p in drawn_match.players] == ["ok", "ok"]
    debug = drawn_match.record["debug"]
    assert [(entry["turn"], entry["player"]) for entry in debug] == [(turn, 0) for turn in range(SMALL.max_turns)]
    first = debug[0]
    assert first["text"] == [[1, 1, "ant 1,1 t0"], [1, 3, "ant 1,3 t0"], [3, 3, "ant 3,3 t0"]]
    assert first["marks"] == [{"kind": "cell", "at": [1, 1]}, {"kind": "line", "from": [1, 1], "to": [7, 9]},
                              {"kind": "label", "at": [1, 1], "text": "turn 0"}] and "note" not in first
    # Turn 3: the well-formed part stays; turn 4: over the cap, dropped whole.
    assert len(debug[3]["text"]) == 3 and len(debug[3]["marks"]) == 3
    assert debug[3]["note"].startswith("2 debug entries dropped (text[3]: not a cell of the map")
    assert (debug[4]["text"], debug[4]["marks"]) == ([], [])
    assert "over the cap" in debug[4]["note"]


def test_orders_count_whatever_happens_to_the_drawings(drawn_match):
    record = drawn_match.record
    # The turn-4 answer's drawings were dropped; its order was played.
    assert [order for order in record["turns"][4]["orders"] if order[0] == 0] == [[0, 1, 1, "E"]]
    assert verify_record(record) == []
    parsed = match_record.loads(match_record.dumps(record))
    assert len(parsed.debug) == SMALL.max_turns and parsed.debug[4].note == record["debug"][4]["note"]


@pytest.mark.parametrize("line", [
    '{"orders": [], "debug": 5}',
    '{"orders": [], "debug": {"text": "everywhere", "marks": [[1, 2]]}}',
    '{"orders": [], "debug": {"text": [[1, 1, "\\ud800"]], "marks": [{"kind": "label", "at": [99999999999999999999999, 0], "text": "x"}]}}',
])
def test_bad_drawings_never_make_a_bot_fail(line):
    result, _ = play([hostile("raw_line.py", shlex.quote(line)), "builtin:greedy"])
    assert result.players[0].status == "ok"
    notes = [entry["note"] for entry in result.record["debug"]]
    assert len(notes) == SMALL.max_turns and all(notes)
    assert verify_record(result.record) == []


def test_records_without_drawings_still_read_and_bad_ones_are_refused(drawn_match):
    record = json.loads(match_record.dumps(drawn_match.record))
    del record["debug"]
    assert match_record.parse(record).debug == []
    record["debug"] = [{"turn": 1, "player": 2, "text": [], "marks": []}]
    with pytest.raises(match_record.RecordError, match=r"debug\[0\].player: 2 is not a player of 2"):
        match_record.parse(record)

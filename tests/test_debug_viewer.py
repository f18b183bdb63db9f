"""The viewer page of a match whose bot drew on it: the drawings of each turn
through `window.viewer`, a layer per player that toggles, the text in the
hover line, and each seat's status and transcript from the turn it failed.
A real headless Chromium."""

from __future__ import annotations

import subprocess
import sys

import orjson
import pytest

from runnerkit import BOTS, SMALL, SMALL_MAP
from tarvik.viewer import write_viewer
from viewer_browser import browser, pages, skip_when_sanitized  # noqa: F401

pytestmark = skip_when_sanitized
CRASH_AT = 6


@pytest.fixture(scope="module")
def match(tmp_path_factory):
    folder = tmp_path_factory.mktemp("drawn")
    (folder / "small.map").write_text(SMALL_MAP)
    crash = folder / "crash.py"
    crash.write_text("import json, sys\nfor line in sys.stdin:\n    m = json.loads(line)\n"
                     f"    if m['type'] == 'turn':\n        if m['turn'] == {CRASH_AT}: raise SystemExit('boom')\n"
                     "        print(json.dumps({'orders': []}), flush=True)\n")
    done = subprocess.run([sys.executable, "-m", "tarvik", "play", f"{sys.executable} {BOTS}/drawer.py",
                           f"{sys.executable} {crash}", "--map", str(folder / "small.map"),
                           "--max-turns", str(SMALL.max_turns), "--attack-radius2", "1", "--seed", "5",
                           "--first-turn-ms", "5000", "--sandbox", "off", "--replay", str(folder / "game.json"),
                           "--record", str(folder / "record.json"), "--transcript", str(folder / "tr"), "--json"],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    page = write_viewer(folder / "game.json", record=folder / "record.json", transcripts=folder / "tr")
    return page, orjson.loads((folder / "record.json").read_bytes())


def pixel(watched, start, end):
    """The canvas's colour half-way between the centres of two cells."""
    return watched.evaluate("""([start, end]) => {
        const canvas = document.getElementById("board");
        const a = window.viewer.cellPoint(...start), b = window.viewer.cellPoint(...end);
        const p = { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 };
        const box = canvas.getBoundingClientRect(), scale = canvas.width / box.width;
        const x = Math.floor((p.x - box.left) * scale), y = Math.floor((p.y - box.top) * scale);
        return Array.from(canvas.getContext("2d").getImageData(x, y, 1, 1).data);
    }""", [start, end])


def test_the_drawings_of_every_turn_are_the_records(pages, match):
    page, record = match
    watched = pages(page)
    by_turn = {entry["turn"]: entry for entry in record["debug"]}
    for turn in range(SMALL.max_turns + 1):
        shown = watched.evaluate("(t) => window.viewer.debug(t)", turn)
        expected = [{"player": 0, "text": by_turn[turn]["text"], "marks": by_turn[turn]["marks"],
                     "note": by_turn[turn].get("note")}] if turn in by_turn else []
        assert shown == expected


def test_a_layer_toggles_and_its_text_is_in_the_hover_line(pages, match):
    page, record = match
    watched = pages(page)
    watched.evaluate("() => window.viewer.seek(2)")
    row, col = record["debug"][2]["marks"][0]["at"]  # the cell mark, where an ant stands
    line = record["debug"][2]["marks"][1]
    assert watched.evaluate("() => window.viewer.debugLayers()") == []
    before = pixel(watched, line["from"], line["to"])
    switch = watched.page.locator('#debug-layers input[data-player="0"]')
    switch.click()
    assert watched.evaluate("() => window.viewer.debugLayers()") == [0]
    assert pixel(watched, line["from"], line["to"]) == [255, 69, 69, 255]  # the line, in player 0's colour
    assert before != [255, 69, 69, 255]
    point = watched.evaluate("([r, c]) => window.viewer.cellPoint(r, c)", [row, col])
    watched.page.mouse.move(point["x"], point["y"])
    hover = watched.page.locator("#hover").inner_text()
    assert hover.startswith(f"row {row}, col {col}: ") and hover.endswith(f"p0: ant {row},{col} t2; turn 2")
    switch.click()
    assert watched.evaluate("() => window.viewer.debugLayers()") == []
    assert pixel(watched, line["from"], line["to"]) == before
    watched.page.mouse.move(point["x"] + 1, point["y"])
    assert "p0:" not in watched.page.locator("#hover").inner_text()


def test_a_seat_shows_its_status_and_transcript_from_the_turn_it_failed(pages, match):
    page, record = match
    watched = pages(page)
    before = watched.evaluate("(t) => window.viewer.seatAt(t)", CRASH_AT - 1)
    assert [seat["status"] for seat in before] == ["ok", "ok"]
    assert watched.page.locator("#seat-events").is_hidden()
    watched.evaluate("(t) => window.viewer.seek(t)", CRASH_AT)
    seat = watched.evaluate("(t) => window.viewer.seatAt(t)", CRASH_AT)[1]
    assert (seat["status"], seat["failedTurn"], seat["error"]) == ("crash", CRASH_AT, record["players"][1]["error"])
    assert seat["transcript"][0].startswith('→ bot: {"type":"turn","turn":6')
    assert seat["transcript"][-1].startswith("crash: ") and "boom" in seat["transcript"][-1]
    events = watched.page.locator("#seat-events").inner_text()
    assert f"crash at turn {CRASH_AT}" in events and "boom" in events


@pytest.mark.parametrize("folder, message", [
    ("missing", "no transcript folder"),
    ("empty", "no transcript in"),
    ("broken", "cannot read the transcript"),
])
def test_view_refuses_transcripts_it_cannot_read_in_one_line(match, tmp_path, folder, message):
    page, _ = match
    target = tmp_path / folder
    if folder != "missing":
        target.mkdir()
    if folder == "broken":
        (target / "player1.jsonl.xz").write_bytes(b"not xz")
    done = subprocess.run([sys.executable, "-m", "tarvik", "view", str(page.with_suffix(".json")), "--record",
                           str(page.parent / "record.json"), "--transcript", str(target), "--output",
                           str(tmp_path / "page.html")], capture_output=True, text=True, timeout=120)
    assert done.returncode == 2
    assert len(done.stderr.strip().splitlines()) == 1 and message in done.stderr

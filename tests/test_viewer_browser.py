"""The viewer page in a real headless Chromium: what `cellAt` shows at turns
reached by playing, stepping and seeking, against the boards the engine drew;
the keys; the fog of war against the runner's player views; the match
record; hostile and damaged input; serving on the loopback interface."""

from __future__ import annotations

import base64
import gzip
import random
import re
import signal
import subprocess
import sys
import urllib.request

import pytest

from tarvik.runner.result import ranks
from tarvik.viewer import build, payload
from tarvik.viewer.replay import decode
from viewer_browser import all_cells, browser, pages, screenshot, skip_when_sanitized, wait_until  # noqa: F401
from viewer_support import check_turn, games, hostile_map_text, load  # noqa: F401

pytestmark = skip_when_sanitized


def page_file(tmp_path, folder, record=False, player=None, name="game.html"):
    doc = load(folder, "replay.json")
    html = build(doc, load(folder, "record.json") if record else None, player, title=f"{folder.name}.json")
    path = tmp_path / name
    path.write_text(html, encoding="utf-8")
    return path


def check_now(watched, truth):
    turn, cells = all_cells(watched)
    check_turn(cells, truth["turns"][turn], watched.evaluate("viewer.cols"))
    return turn


@pytest.mark.parametrize("name", ["duel", "four", "eight"])
def test_cells_at_turns_reached_every_way(games, pages, tmp_path, name):
    folder = games(name)
    truth = load(folder, "truth.json")
    last = len(truth["turns"]) - 1
    watched = pages(page_file(tmp_path, folder))
    page = watched.page
    assert watched.evaluate("[viewer.ready, viewer.error, viewer.turn, viewer.turns, viewer.playing]") == \
        [True, None, 0, last, False]
    check_now(watched, truth)
    rng = random.Random(name)
    seen = {0}
    for _ in range(40):
        op = rng.choice(["seek", "seek", "right", "left", "shift-right", "shift-left", "home", "end", "play"])
        before = watched.evaluate("viewer.turn")
        if op == "seek":
            target = rng.randrange(-5, last + 6)
            # Synchronous: the turn and the cells are those of the target when it returns.
            turn, cells = watched.evaluate("""(t) => { viewer.seek(t); const out = [];
                for (let r = 0; r < viewer.rows; r++) for (let c = 0; c < viewer.cols; c++) out.push(viewer.cellAt(r, c));
                return [viewer.turn, out]; }""", target)
            assert turn == max(0, min(last, target))
            check_turn(cells, truth["turns"][turn], watched.evaluate("viewer.cols"))
            seen.add(turn)
            continue
        if op == "play":
            if before > last - 10:  # so that playing does not run into the end and stop by itself
                page.keyboard.press("Shift+ArrowLeft")
            page.keyboard.press("Space")
            page.wait_for_timeout(rng.randrange(50, 400))
            page.keyboard.press("Space")
            assert watched.evaluate("viewer.playing") is False
            expected = None
        else:
            key, delta = {"right": ("ArrowRight", 1), "left": ("ArrowLeft", -1), "shift-right": ("Shift+ArrowRight", 10),
                          "shift-left": ("Shift+ArrowLeft", -10), "home": ("Home", None), "end": ("End", None)}[op]
            page.keyboard.press(key)
            expected = 0 if op == "home" else last if op == "end" else max(0, min(last, before + delta))
        turn = check_now(watched, truth)
        if expected is not None:
            assert turn == expected, op
        seen.add(turn)
    assert len(seen) > 15


def test_playing_to_the_end_shows_the_result(games, pages, tmp_path):
    folder = games("duel")
    truth = load(folder, "truth.json")
    watched = pages(page_file(tmp_path, folder))
    watched.evaluate("viewer.seek(viewer.turns - 30)")
    for _ in range(3):
        watched.page.keyboard.press(">")
    watched.evaluate("viewer.play()")
    wait_until(watched.page, "() => !viewer.playing")
    assert watched.evaluate("viewer.turn") == len(truth["turns"]) - 1
    check_now(watched, truth)
    result = watched.page.locator("#result")
    assert result.is_visible() and "turn limit reached" in result.inner_text()


def test_keys_work_from_the_start_and_the_speed_is_remembered(games, pages, tmp_path):
    path = page_file(tmp_path, games("duel"))
    context = pages.new_context(viewport={"width": 1366, "height": 768})
    watched = pages(path, context=context)
    page = watched.page
    turn = lambda: watched.evaluate("viewer.turn")  # noqa: E731
    page.keyboard.press("ArrowRight")  # no click first
    assert turn() == 1
    page.keyboard.press("Shift+ArrowRight")
    assert turn() == 11
    page.keyboard.press("Shift+ArrowLeft")
    page.keyboard.press("ArrowLeft")
    assert turn() == 0
    page.keyboard.press("End")
    assert turn() == watched.evaluate("viewer.turns")
    page.keyboard.press("Home")
    assert turn() == 0
    # The slider keeps the turn, and arrow keys on a focused slider step once, not twice.
    page.locator("#timeline").focus()
    page.keyboard.press("ArrowRight")
    assert turn() == 1 and page.locator("#timeline").input_value() == "1"
    page.keyboard.press("Space")
    assert watched.evaluate("viewer.playing") is True
    wait_until(page, "() => viewer.turn > 1")
    page.keyboard.press("Space")
    assert watched.evaluate("viewer.playing") is False
    speed = watched.evaluate("viewer.speed")
    page.keyboard.press(">")
    page.keyboard.press(">")
    page.keyboard.press("<")
    faster = watched.evaluate("viewer.speed")
    assert faster > speed
    again = pages(path, context=context)
    assert again.evaluate("[viewer.speed, viewer.turn, viewer.playing]") == [faster, 0, False]


def test_fog_of_war_is_the_players_view(games, pages, tmp_path):
    folder = games("match")
    truth = load(folder, "truth.json")
    fov = truth["config"]["fov_radius2"]
    players = len(truth["turns"][0]["views"])
    watched = pages(page_file(tmp_path, folder, record=True, player=1))
    assert watched.evaluate("viewer.fog") == 1  # preselected
    assert watched.page.locator("#fog").input_value() == "1"
    rows, cols = watched.evaluate("[viewer.rows, viewer.cols]")
    rng = random.Random(4)
    turns = rng.sample(range(len(truth["turns"])), 12)
    for turn in turns:
        for player in range(players):
            view = truth["turns"][turn]["views"][player]
            got_turn, visible, cells = watched.evaluate("""([t, p]) => { viewer.setFog(p); viewer.seek(t);
                const vis = [], out = [];
                for (let r = 0; r < viewer.rows; r++) for (let c = 0; c < viewer.cols; c++) {
                    vis.push(viewer.visibleAt(r, c)); out.push(viewer.cellAt(r, c)); }
                return [viewer.turn, vis, out]; }""", [turn, player])
            assert got_turn == turn
            expected = {}
            for kind, r, c, owner, alive in view["seen"]:
                if kind != "Hill" or (r, c) not in expected:  # an ant stands on its hill
                    expected[(r, c)] = {"kind": kind, "player": owner, "alive": alive}
            for r, c in view["ants"]:
                expected[(r, c)] = {"kind": "Ant", "player": player, "alive": True}
            for r in range(rows):
                for c in range(cols):
                    sees = any((r - ar) ** 2 + (c - ac) ** 2 <= fov for ar, ac in view["ants"])
                    assert visible[r * cols + c] == sees, (turn, player, r, c)
                    assert cells[r * cols + c] == expected.get((r, c)), (turn, player, r, c)
    watched.page.select_option("#fog", "")
    assert watched.evaluate("viewer.fog") is None
    check_now(watched, truth)


def test_match_record_names_and_hostile_text_stay_text(games, pages, tmp_path):
    folder = games("match")
    record = load(folder, "record.json")
    watched = pages(page_file(tmp_path, folder, record=True, name="<b>x<b>.html"))
    panel = watched.page.locator("#players").inner_text()
    for p, entry in enumerate(record["players"]):
        assert entry["bot"] in panel and "</script>" in entry["bot"]
        assert entry["status"] in panel
    assert watched.evaluate("window.pwned") is None
    assert watched.page.locator("#players b, #players script, #players img").count() == 0
    rank_cells = "Array.from(document.querySelectorAll('#players td.rank'), (td) => td.textContent)"
    assert watched.evaluate(f"viewer.seek(0), {rank_cells}") == [""] * len(record["players"])
    statuses = [entry["status"] for entry in record["players"]]
    expected = ranks(record["result"]["scores"], record["result"]["winner"], statuses)
    assert watched.evaluate(f"viewer.seek(viewer.turns), {rank_cells}") == [str(rank) for rank in expected]


def test_hostile_map_text_runs_nothing(pages, tmp_path):
    import tarvik_ai
    replay = tmp_path / "\"><img src=x onerror=window.pwned=3>.json"
    game = tarvik_ai.Game(hostile_map_text(), 10, 2, 1, 1, 5, 10, 0, str(replay))
    game.start()
    while not game.update([]).finished:
        pass
    out = subprocess.run([sys.executable, "-m", "tarvik", "view", str(replay), "--output", str(tmp_path / "h.html")],
                         capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    html = (tmp_path / "h.html").read_text()
    assert "pwned" not in html and "\x00" not in html
    watched = pages(tmp_path / "h.html")
    assert watched.evaluate("[viewer.ready, window.pwned]") == [True, None]
    assert watched.page.title().startswith("\"><img src=x onerror=window.pwned=3>.json")


def _damaged_payload(folder):
    doc = load(folder, "replay.json")
    decoded = decode(doc)
    decoded.change_cell[len(decoded.change_cell) // 2] = decoded.rows * decoded.cols  # off the map
    header = {"title": "x", "rows": decoded.rows, "cols": decoded.cols, "players": decoded.players,
              "turns": decoded.turns, "names": ["a"] * decoded.players, "statuses": None, "dropped": None,
              "fovRadius2": 77, "fovFromRecord": False, "finishedReason": None, "winner": None, "player": None,
              "antIds": decoded.ant_ids}
    return payload.encode(payload.pack(header, payload.sections_of(decoded)))


def _flip(html):
    start = html.index('id="replay-data">') + 40_00
    return html[:start] + ("A" if html[start] != "A" else "B") * 8 + html[start + 8:]


def _cut_data(html):
    start = html.index('id="replay-data">')
    return html[:start + (len(html) - start) // 2]


@pytest.mark.parametrize("damage, message", [
    (lambda html, folder: _cut_data(html), r"does not decompress|not valid base64"),
    (lambda html, folder: _flip(html), r"does not decompress|not valid base64"),
    (lambda html, folder: re.sub(r'(id="replay-data">)[^<]*', lambda m: m.group(1) + _damaged_payload(folder), html),
     r"change \d+ lies outside the map"),
    (lambda html, folder: re.sub(r'(id="replay-data">)[^<]*', lambda m: m.group(1) + base64.b64encode(
        gzip.compress(b"{}")).decode(), html), r"does not start as one"),
])
def test_damaged_pages_say_so(games, pages, tmp_path, damage, message):
    folder = games("eight")
    path = page_file(tmp_path, folder)
    path.write_text(damage(path.read_text(), folder), encoding="utf-8")
    watched = pages(path)
    error = watched.evaluate("viewer.error")
    assert watched.evaluate("viewer.ready") is False
    assert re.search(message, error) and error.startswith("The replay data in this page is damaged")
    box = watched.page.locator("#message")
    assert box.is_visible() and box.inner_text() == error
    watched.page.keyboard.press("ArrowRight")  # controls do nothing, and nothing breaks
    assert watched.evaluate("[viewer.turn, viewer.cellAt(0, 0)]") == [0, None]


def test_a_page_cut_short_in_its_code_says_so(games, pages, tmp_path):
    path = page_file(tmp_path, games("duel"))
    html = path.read_text()
    path.write_text(html[:html.index('<script type="importmap">') + 500], encoding="utf-8")
    watched = pages(path, wait=False)
    watched.page.wait_for_load_state()
    assert watched.evaluate("window.viewer === undefined")
    assert "could not run the viewer" in watched.page.locator("#message").inner_text()


def test_phone_sized_window_shows_board_and_panel(games, pages, tmp_path):
    watched = pages(page_file(tmp_path, games("eight")), viewport=(390, 844), scale=3)
    page = watched.page
    board = page.locator("#board").bounding_box()
    assert board["width"] >= 380 and board["height"] >= 260
    # The canvas is as sharp as the screen: three device pixels per CSS pixel.
    assert watched.evaluate("document.getElementById('board').width") == round(board["width"] * 3)
    for control in ("#play", "#fwd", "#timeline", "#fog"):
        box = page.locator(control).bounding_box()
        assert box["x"] >= 0 and box["x"] + box["width"] <= 390, control
    page.locator("#fwd").click()
    assert watched.evaluate("viewer.turn") == 1
    # The page never scrolls (in the arena's frame the board would scroll away):
    # the panel scrolls under the board, which stays where it was.
    assert watched.evaluate("document.scrollingElement.scrollHeight <= window.innerHeight")
    page.locator("#legend").scroll_into_view_if_needed()
    assert page.locator("#legend").is_visible() and page.locator("#board").bounding_box() == board
    screenshot(page, tmp_path, "viewer-phone.png")


def test_a_short_desktop_frame_keeps_the_help_line_in_sight(games, pages, tmp_path):
    # The size of the viewer's frame on the arena's match page in a 1280 x 720 window.
    watched = pages(page_file(tmp_path, games("eight")), viewport=(928, 560))
    keys = watched.page.locator("#keys").bounding_box()
    assert keys["y"] >= 0 and keys["y"] + keys["height"] <= 560
    assert watched.evaluate("document.scrollingElement.scrollHeight <= window.innerHeight")
    screenshot(watched.page, tmp_path, "viewer-desktop.png")


def test_pointer_names_the_cell(games, pages, tmp_path):
    folder = games("duel")
    doc = load(folder, "replay.json")
    ids = {e["entity_id"] for t in doc["turns"] for e in t["events"] if e["entity_id"]}
    watched = pages(page_file(tmp_path, folder))
    page = watched.page
    watched.evaluate("viewer.seek(40)")
    box = page.locator("#board").bounding_box()
    words = {"Water": "water", "Food": "food", "Hill": "hill of player", "Ant": "ant of player"}
    described = set()
    for fy in range(8, int(box["height"]) - 30, 53):
        for fx in range(8, int(box["width"]), 61):
            page.mouse.move(box["x"] + fx, box["y"] + fy)
            text = page.locator("#hover").inner_text()
            match = re.fullmatch(r"row (\d+), col (\d+): (.*)", text)
            if not match:
                continue
            r, c, said = int(match.group(1)), int(match.group(2)), match.group(3)
            cell = watched.evaluate("([r, c]) => viewer.cellAt(r, c)", [r, c])
            if cell is None:
                assert said == "land"
                continue
            kind = cell["kind"] if cell["alive"] is not False else "dead " + cell["kind"]
            described.add(kind)
            expected = words.get(cell["kind"], "") if cell["alive"] is not False else ""
            if cell["kind"] == "Hill" and cell["alive"] is False:
                expected = "razed hill of player"
            if cell["kind"] == "Ant" and cell["alive"] is False:
                expected = "dead ant"
            assert said.startswith(expected), (r, c, cell, said)
            if cell["player"] is not None:
                assert f"player {cell['player']}" in said
            if cell["kind"] == "Ant":
                # An ant is named by its place in the replay's id list, not by its long id.
                assert re.search(r"[0-9a-f-]{36}", said) is None
                found = re.search(r"ant #(\d+)", said)
                assert found is None or 1 <= int(found.group(1)) <= len(ids)
    assert {"Water", "Ant", "Hill"} <= described


def test_serve_on_loopback_until_interrupted(games, pages):
    folder = games("duel")
    process = subprocess.Popen([sys.executable, "-m", "tarvik", "view", str(folder / "replay.json"), "--serve"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               env={"PATH": "/usr/bin:/bin", "PYTHONPATH": ":".join(sys.path)})
    try:
        line = process.stdout.readline()
        url = re.search(r"http://127\.0\.0\.1:\d+/", line).group(0)
        watched = pages(url)
        assert watched.evaluate("[viewer.ready, viewer.turns]")[0] is True
        with pytest.raises(urllib.error.HTTPError) as missing:
            urllib.request.urlopen(url + "replay.json", timeout=60)
        assert missing.value.code == 404
    finally:
        process.send_signal(signal.SIGINT)
        try:
            out, err = process.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            process.kill()  # a server that ignores Ctrl-C must not outlive the test
            process.communicate()
            raise
    assert process.returncode == 0, err
    assert "Traceback" not in err
    with pytest.raises(OSError):
        urllib.request.urlopen(url, timeout=60)

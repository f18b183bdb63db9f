"""`tarvik view` and `write_viewer`: where the page goes, when a browser is
asked to open it, and input refused with one line on stderr and status 2."""

from __future__ import annotations

import json
import os
import subprocess
import sys

import pytest

from tarvik.viewer import ReplayError, write_viewer
from viewer_support import games, load  # noqa: F401


def view(*args, env=None):
    base = {k: v for k, v in os.environ.items() if k not in ("BROWSER", "DISPLAY", "WAYLAND_DISPLAY")}
    return subprocess.run([sys.executable, "-m", "tarvik", "view", *map(str, args)], capture_output=True,
                          text=True, env={**base, **(env or {})}, timeout=120)


@pytest.fixture
def replay(games, tmp_path):
    path = tmp_path / "game.json"
    path.write_bytes((games("duel") / "replay.json").read_bytes())
    return path


def test_output_only_writes(replay, tmp_path):
    out = view(replay, "--output", tmp_path / "page.html", env={"BROWSER": str(tmp_path / "nope")})
    assert (out.returncode, out.stdout, out.stderr) == (0, f"{tmp_path / 'page.html'}\n", "")
    html = (tmp_path / "page.html").read_text()
    assert html.startswith("<!doctype html>") and 'id="replay-data"' in html
    assert not (tmp_path / "game.html").exists()


def test_without_output_writes_next_to_the_replay_and_opens_it(replay, tmp_path):
    opener = tmp_path / "opener.sh"
    opener.write_text(f"#!/bin/sh\necho \"$1\" > {tmp_path / 'opened'}\n")
    opener.chmod(0o755)
    out = view(replay, env={"BROWSER": str(opener)})
    assert out.returncode == 0, out.stderr
    page = tmp_path / "game.html"
    assert out.stdout == f"opened {page}\n"
    assert (tmp_path / "opened").read_text().strip() == page.resolve().as_uri()


def test_without_a_browser_prints_the_path(replay, tmp_path):
    out = view(replay)
    assert (out.returncode, out.stdout) == (0, f"{tmp_path / 'game.html'}\n")
    assert (tmp_path / "game.html").is_file()


def test_write_viewer_takes_a_record_and_a_player(games, tmp_path):
    folder = games("match")
    record = load(folder, "record.json")
    page = write_viewer(folder / "replay.json", record=record, output=tmp_path / "m.html", player=2)
    assert page == tmp_path / "m.html" and page.is_file()
    by_path = write_viewer(folder / "replay.json", record=folder / "record.json", output=tmp_path / "n.html")
    assert by_path.is_file()
    with pytest.raises(ReplayError, match="player 4 is not one of the 4 players"):
        write_viewer(folder / "replay.json", output=tmp_path / "x.html", player=4)
    assert not (tmp_path / "x.html").exists()


def _truncated(path):
    data = path.read_bytes()
    path.write_bytes(data[:len(data) // 2])


def _hand_edited(path):
    doc = json.loads(path.read_text())
    doc["turns"][3]["events"].insert(0, {"destination": [0, 1], "entity": "Ant", "entity_id": "x",
                                         "event_type": "Move", "location": [0, 0], "player": None})
    path.write_text(json.dumps(doc))


@pytest.mark.parametrize("damage, args, message", [
    (_truncated, [], r"not a replay: .* is not JSON"),
    (lambda p: p.write_text("[1, 2]"), [], r"not a replay: the document is not a JSON object"),
    (_hand_edited, [], r"turn 3, event 0: ant x moves from \(0, 0\), where no live ant stands"),
    (lambda p: None, ["--player", "2"], r"player 2 is not one of the 2 players"),
    (lambda p: None, ["--record", "MISSING"], r"cannot read the match record"),
    (lambda p: p.unlink(), [], r"cannot read the replay .*No such file"),
])
def test_bad_input_is_refused_in_one_line(replay, tmp_path, damage, args, message):
    import re
    damage(replay)
    out = view(replay, *[tmp_path / a if a == "MISSING" else a for a in args])
    assert out.returncode == 2 and out.stdout == ""
    assert out.stderr.count("\n") == 1 and out.stderr.startswith("tarvik: error: ")
    assert re.search(message, out.stderr), out.stderr
    assert not (tmp_path / "game.html").exists()


def test_record_of_another_game_is_refused(games, replay):
    out = view(replay, "--record", games("match") / "record.json")
    assert out.returncode == 2 and "the match record is of another game" in out.stderr


def test_unwritable_output_is_refused(replay, tmp_path):
    out = view(replay, "--output", tmp_path / "missing" / "page.html")
    assert out.returncode == 2 and out.stderr.startswith("tarvik: error: cannot write")

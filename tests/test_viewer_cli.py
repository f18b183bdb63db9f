"""`tarvik view` and `write_viewer`: where the page goes, when a browser is
asked to open it, and input refused with one line on stderr and status 2."""

from __future__ import annotations

import json
import os
import subprocess
import sys

import pytest

from diskkit import fill, tiny_disk
from runnerkit import SMALL, SMALL_MAP, hostile, play_match_with_replay, random_subprocess
from tarvik.viewer import ReplayError, decode, write_viewer
from tarvik.viewer.record import default_seats, read_record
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


DEEP = 200_000


def _event_name_object(path):
    doc = json.loads(path.read_text())
    doc["turns"][3]["events"][0]["event_type"] = {"a": 1}
    path.write_text(json.dumps(doc))


def _location_object(path):
    doc = json.loads(path.read_text())
    doc["turns"][3]["events"][0]["location"] = {}
    path.write_text(json.dumps(doc))


@pytest.mark.parametrize("damage, args, message", [
    (_truncated, [], r"not a replay: .* is not JSON"),
    (lambda p: p.write_text("[1, 2]"), [], r"not a replay: the document is not a JSON object"),
    (_hand_edited, [], r"turn 3, event 0: ant x moves from \(0, 0\), where no live ant stands"),
    (lambda p: None, ["--player", "2"], r"player 2 is not one of the 2 players"),
    (lambda p: None, ["--record", "MISSING"], r"cannot read the match record"),
    (lambda p: p.unlink(), [], r"cannot read the replay .*No such file"),
    (lambda p: p.write_bytes(b"[" * DEEP + b"]" * DEEP), [], r"not a replay: .* is not JSON \(depth limit"),
    (_event_name_object, [], r"turn 3, event 0: unknown event \{'a': 1\} of 'Ant'"),
    (_location_object, [], r"turn 3, event 0: location \{\} is not a \[row, col\] pair"),
])
def test_bad_input_is_refused_in_one_line(replay, tmp_path, damage, args, message):
    import re
    damage(replay)
    out = view(replay, *[tmp_path / a if a == "MISSING" else a for a in args])
    assert out.returncode == 2 and out.stdout == ""
    assert out.stderr.count("\n") == 1 and out.stderr.startswith("tarvik: error: ")
    assert re.search(message, out.stderr), out.stderr
    assert not (tmp_path / "game.html").exists()


def _set(*path_and_value):
    *path, value = path_and_value

    def tamper(record):
        target = record
        for key in path[:-1]:
            target = target[key]
        target[path[-1]] = value(target[path[-1]]) if callable(value) else value
    return tamper


def _one_turn_less(record):
    record["turns"].pop()
    record["result"]["turns"] -= 1


def _one_bot_less(record):
    record["bots"].pop()
    record["players"].pop()
    record["result"]["scores"].pop()


def _order_dropped(record):
    record["turns"][5]["orders"].pop(0)


@pytest.mark.parametrize("tamper, difference", [
    (_set("game", "map", lambda text: text.replace("m .......", "m %......", 1)), "the map differs"),
    (_one_bot_less, "players: the record has 3, the replay 4"),
    (_one_turn_less, "last turn: the record has 119, the replay 120"),
    (_set("result", "finished_reason", "TooMuchFood"), "finished reason: the record has 'TooMuchFood', "),
    (_set("result", "winner", 2), "winner: the record has 2, the replay None"),
    (_set("result", "scores", 0, lambda score: score + 1), "final scores: the record has [3, 2, 2, 2], "),
    (_set("game", "seed", lambda seed: seed + 1), "seed and parameters give another opening"),
    (_set("game", "food_rate", lambda rate: rate + 3), "played again, turn 2 has live ants, hive and scores"),
    (_order_dropped, "played again, turn 6 differs from the replay at "),
    (_set("game", "max_turns", 200), "played again, the game does not end at turn 120 as the replay's does"),
], ids=["map", "players", "turns", "reason", "winner", "scores", "seed", "parameter", "orders", "turn limit"])
def test_record_of_another_game_is_refused_naming_the_first_difference(games, tmp_path, tamper, difference):
    folder = games("match")
    record = load(folder, "record.json")
    tamper(record)
    (tmp_path / "record.json").write_text(json.dumps(record))
    out = view(folder / "replay.json", "--record", tmp_path / "record.json", "--output", tmp_path / "m.html")
    assert out.returncode == 2 and out.stdout == ""
    assert out.stderr.startswith(f"tarvik: error: {folder / 'replay.json'}: the match record is of another game: ")
    assert difference in out.stderr and out.stderr.count("\n") == 1
    assert not (tmp_path / "m.html").exists()


def test_ranks_put_a_bot_that_did_not_play_to_the_end_last(tmp_path):
    """No winner and equal scores: only the statuses part the two bots."""
    result = play_match_with_replay(SMALL_MAP, [hostile("crash_at_start.py"), random_subprocess()], SMALL,
                                    str(tmp_path / "replay.json"))
    assert result.winner is None and result.players[0].status == "crash"
    assert result.players[0].score == result.players[1].score
    doc = load(tmp_path, "replay.json")
    decoded = decode(doc)
    assert read_record(result.record, decoded, doc).ranks == [2, 1]
    assert default_seats(decoded).ranks == [1, 1]  # without a record every bot counts as finished


@pytest.mark.parametrize("content, message", [
    (b"[" * DEEP + b"]" * DEEP, "is not JSON (depth limit exceeded"),
    (b"[]", "not a match record: the match record is not a JSON object"),
    (b'{"version": 1, "game": {"map": "", "fov_radius2": {}}}', "the game parameter fov_radius2 is an object"),
], ids=["deep", "list", "object for a number"])
def test_a_hostile_record_is_refused_in_one_line(replay, tmp_path, content, message):
    (tmp_path / "record.json").write_bytes(content)
    out = view(replay, "--record", tmp_path / "record.json")
    assert out.returncode == 2 and out.stdout == "" and out.stderr.count("\n") == 1
    assert out.stderr.startswith("tarvik: error: ") and message in out.stderr


def test_unwritable_output_is_refused(replay, tmp_path):
    out = view(replay, "--output", tmp_path / "missing" / "page.html")
    assert out.returncode == 2 and out.stderr.startswith("tarvik: error: cannot write")


def test_a_page_that_does_not_fit_leaves_the_previous_one_whole(replay, tmp_path):
    with tiny_disk(tmp_path / "disk", kib=256) as disk:
        target = disk / "page.html"
        target.write_text("<!doctype html><title>the previous page</title>")
        fill(disk, leave=8192)
        out = view(replay, "--output", target)
        assert (out.returncode, out.stdout) == (2, "")
        assert out.stderr == f"tarvik: error: cannot write {target}: No space left on device\n"
        assert target.read_text() == "<!doctype html><title>the previous page</title>"
        assert sorted(p.name for p in disk.iterdir()) == ["filler", "page.html"]

"""The replay file: whole documents, layout and escapes, rewriting."""

import json

import pytest

import tarvik_ai
from gamekit import E, W, act, map_text

# Two symmetric hills: each gets its single opening food; both harvest in
# turn 1, walk off and spawn in turn 2, and two ants fight in turn 3.
ROWS = ["0...1", "%%%%%"]


def play(path):
    game = tarvik_ai.Game(map_text(ROWS), 0, 1, 1, 0, 3, 10, 0, str(path))
    game.start()
    game.update([])
    game.update(act((0, 0, E), (0, 4, W)))
    return game, game.update(act((0, 1, E)))


def normalised(doc):
    names = {}
    for turn in doc["turns"]:
        for event in turn["events"]:
            if event["entity_id"] is not None:
                event["entity_id"] = names.setdefault(event["entity_id"], f"ant-{len(names)}")
    return doc


def ev(kind, entity, location=None, destination=None, entity_id=None, player=None):
    return {"destination": destination, "entity": entity, "entity_id": entity_id,
            "event_type": kind, "location": location, "player": player}


def turn(number, events, ants, hive, scores=(1, 1)):
    return {"ants": list(ants), "events": events, "hive": list(hive), "scores": list(scores), "turn": number}


EXPECTED = {
    "finished_reason": "TurnLimitReached",
    "map": {"contents": map_text(ROWS), "height": 2, "width": 5},
    "players": 2,
    "turns": [
        turn(0, [ev("Spawn", "Food", [0, 1]), ev("Spawn", "Food", [0, 3]),
                 ev("Spawn", "Ant", [0, 0], None, "ant-0", 0), ev("Spawn", "Ant", [0, 4], None, "ant-1", 1)],
             [1, 1], [0, 0]),
        turn(1, [ev("Remove", "Food", [0, 1]), ev("Remove", "Food", [0, 3])], [1, 1], [1, 1]),
        turn(2, [ev("Move", "Ant", [0, 0], [0, 1], "ant-0"), ev("Move", "Ant", [0, 4], [0, 3], "ant-1"),
                 ev("Spawn", "Ant", [0, 0], None, "ant-2", 0), ev("Spawn", "Ant", [0, 4], None, "ant-3", 1)],
             [2, 2], [0, 0]),
        turn(3, [ev("Move", "Ant", [0, 1], [0, 2], "ant-0"),
                 ev("Attack", "Ant", [0, 3], [0, 2]), ev("Attack", "Ant", [0, 2], [0, 3]),
                 ev("Remove", "Ant", None, None, "ant-0"), ev("Remove", "Ant", None, None, "ant-1")],
             [1, 1], [0, 0]),
    ],
    "winner": None,
}


def test_whole_document(tmp_path):
    path = tmp_path / "replay.json"
    _, state = play(path)
    assert state.finished_reason == tarvik_ai.FinishedReason.TurnLimitReached
    raw = path.read_text(encoding="utf-8")
    assert normalised(json.loads(raw)) == EXPECTED
    # The layout is the standard two-space one with sorted keys, "[]" for empty
    # arrays and no line break at the end.
    assert raw == json.dumps(json.loads(raw), indent=2, sort_keys=True, ensure_ascii=False)
    assert '"events": []' not in raw and not raw.endswith("\n")


def test_events_of_a_quiet_turn_are_an_empty_array(tmp_path):
    path = tmp_path / "replay.json"
    game = tarvik_ai.Game(map_text(["a.", ".b"]), 0, 0, 0, 0, 1, 10, 0, str(path))
    game.start()
    game.update([])
    raw = path.read_text(encoding="utf-8")
    assert '      "events": [],\n' in raw
    assert json.loads(raw)["finished_reason"] == "TurnLimitReached"


WEIRD = 'say "hi" \\ / \x00\x01\x08\t\x0b\x0c\r\x1b\x1f\x7f é ✓ \U0001f41c\u2028 end'


def test_map_text_round_trips_through_contents(tmp_path):
    path = tmp_path / "replay.json"
    text = WEIRD + "\n" + map_text(["a.", ".b"]) + WEIRD
    game = tarvik_ai.Game(text, 0, 0, 0, 0, 1, 10, 0, str(path))
    game.start()
    game.update([])
    raw = path.read_text(encoding="utf-8")
    assert json.loads(raw)["map"]["contents"] == text
    assert '\\u0000\\u0001\\b\\t\\u000b\\f\\r\\u001b\\u001f\x7f é ✓ \U0001f41c\u2028' in raw
    assert '\\"hi\\" \\\\ /' in raw


def test_a_restarted_game_rewrites_the_file_with_only_the_second_game(tmp_path):
    path = tmp_path / "replay.json"
    path.write_text("x" * 100000)
    game = tarvik_ai.Game(map_text(["a.", ".b"]), 0, 0, 0, 0, 2, 10, 0, str(path))
    game.start()
    game.update([])
    game.start()            # abandoned mid-game: nothing is written
    assert path.read_text() == "x" * 100000
    game.update([])
    game.update([])
    doc = json.loads(path.read_text(encoding="utf-8"))
    assert [t["turn"] for t in doc["turns"]] == [0, 1, 2]
    game.start()
    game.update([])
    game.update([])
    assert [t["turn"] for t in json.loads(path.read_text())["turns"]] == [0, 1, 2]


@pytest.mark.parametrize("name", ["", "missing/dir/replay.json", "."])
def test_an_unwritable_path_fails_the_finishing_update_only(tmp_path, monkeypatch, name):
    monkeypatch.chdir(tmp_path)
    game = tarvik_ai.Game(map_text(["a.", ".b"]), 0, 0, 0, 0, 2, 10, 0, name)
    game.start()
    game.update([])             # not the end yet: nothing is touched
    with pytest.raises(BaseException) as info:
        game.update([])
    assert not isinstance(info.value, Exception)
    assert str(info.value).startswith(f"Failed to create replay file '{name}': ")
    with pytest.raises(BaseException, match="Game is finished"):
        game.update([])
    assert sorted(p.name for p in tmp_path.iterdir()) == []

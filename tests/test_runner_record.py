"""Match records: their shape, their re-play by `tarvik verify`, and that no
recorded order ever moved an ant its player did not own."""

from __future__ import annotations

import copy
import json
import os
import subprocess
import sys

import pytest

from diskkit import fill, tiny_disk
from runnerkit import SMALL_MAP, hostile, play, random_subprocess
from tarvik import record as match_record
from tarvik.cli import main
from tarvik.config import GameConfig
from tarvik.runner.match import new_game
from tarvik.runner.verify import verify_record
from tarvik.orders import to_actions


@pytest.fixture(scope="module")
def cheater_record():
    """A match in which player 0 tries to move every ant it sees."""
    result, _ = play([hostile("cheater.py"), random_subprocess()])
    assert result.players[0].dropped_by_reason["not_yours"] > 0
    return result.record


def test_record_has_the_documented_shape(cheater_record):
    record = cheater_record
    # The keys and their order are the file format.
    assert list(record) == ["version", "game", "bots", "sandboxed", "turns", "players", "result"]
    assert list(record["game"]) == ["map", *GameConfig().as_dict()]
    assert list(record["players"][0]) == ["bot", "status", "orders_dropped", "dropped_by_reason", "time_ms", "error",
                                        "rank"]
    assert record["version"] == 1
    assert record["game"] == {"map": SMALL_MAP, **GameConfig(max_turns=12, attack_radius2=1, food_rate=2,
                                                              seed=5).as_dict()}
    assert record["bots"][1] == random_subprocess()
    assert [entry["turn"] for entry in record["turns"]] == list(range(1, record["result"]["turns"] + 1))
    assert all(len(order) == 4 and order[3] in "NESW" for entry in record["turns"] for order in entry["orders"])
    assert set(record["result"]) == {"turns", "finished_reason", "winner", "scores"}
    assert {"bot", "status", "orders_dropped", "time_ms"} <= set(record["players"][0])
    json.dumps(record)  # plain JSON all through
    read = match_record.parse(copy.deepcopy(record))
    assert [player.rank for player in read.players] == [player["rank"] for player in record["players"]]


def test_no_recorded_order_moves_an_ant_its_player_did_not_own(cheater_record):
    game_args = cheater_record["game"]
    game = new_game(game_args["map"], GameConfig(**{k: v for k, v in game_args.items() if k != "map"}))
    state = game.start()
    for entry in cheater_record["turns"]:
        owned = [{(a.row, a.col) for a in ants} for ants in state.ants]
        cells = [(row, col) for _, row, col, _ in entry["orders"]]
        assert all((row, col) in owned[player] for player, row, col, _ in entry["orders"])
        assert len(cells) == len(set(cells))
        state = game.update(to_actions(entry["orders"]))
    assert state.finished and state.turn == cheater_record["result"]["turns"]


def test_verify_replays_records_to_the_same_result(cheater_record, tmp_path, capsys):
    assert verify_record(cheater_record) == []
    path = tmp_path / "match.json"
    path.write_text(json.dumps(cheater_record))
    assert main(["verify", str(path)]) == 0
    assert f"ok, {cheater_record['result']['turns']} turns re-played" in capsys.readouterr().out


def _steal(record):
    """Turn 3's first order given to the other player (whose ant is not there)."""
    order = record["turns"][2]["orders"][0]
    order[0] = 1 - order[0]


def _twice(record):
    orders = record["turns"][1]["orders"]
    orders.append(list(orders[0]))


def _outside(record):
    record["turns"][2]["orders"][0][1] = 99


def _stranger(record):
    record["turns"][2]["orders"][0][0] = 5


def _score(record):
    record["result"]["scores"][0] += 1


def _drop_turn(record):
    del record["turns"][4]


def _extra_turn(record):
    record["turns"].append({"turn": len(record["turns"]) + 1, "orders": []})


def _seed(record):
    record["game"]["seed"] += 1
    record["game"]["food_rate"] = 6


@pytest.mark.parametrize("tamper, first_difference", [
    (_steal, "has no live ant at"),
    (_twice, "ordered twice"),
    (_outside, "is outside the 8x12 map"),
    (_stranger, "for player 5, who is not in the game"),
    (_score, "result scores: the record says"),
    (_drop_turn, "turn entry 4: expected turn 5, found 6"),
    (_extra_turn, "the game already finished at turn 12"),
    (_seed, ""),  # some difference, wherever the other game parts ways
], ids=["another player's ant", "one cell twice", "outside", "stranger", "score", "missing turn", "extra turn", "other seed"])
def test_tampered_record_fails_with_the_first_difference(cheater_record, tamper, first_difference,
                                                         tmp_path, capsys):
    record = copy.deepcopy(cheater_record)
    tamper(record)
    differences = verify_record(record)
    assert differences and first_difference in differences[0]
    path = tmp_path / "tampered.json"
    path.write_text(json.dumps(record))
    assert main(["verify", str(path)]) == 1
    out = capsys.readouterr().out
    assert "differs" in out and first_difference in out


def _reordered(record):
    """A turn with orders of both players, two of them swapped, and the result
    recomputed so that it matches the re-play of the swapped orders."""
    entry = next(e for e in record["turns"] if len({order[0] for order in e["orders"]}) == 2)
    orders = entry["orders"]
    first_other = next(i for i, order in enumerate(orders) if order[0] != orders[0][0])
    orders[0], orders[first_other] = orders[first_other], orders[0]
    game = new_game(record["game"]["map"], GameConfig(**{k: v for k, v in record["game"].items() if k != "map"}))
    state = game.start()
    for turn in record["turns"]:
        state = game.update(to_actions(turn["orders"]))
    record["result"].update(turns=state.turn, winner=state.winner, scores=list(state.scores))
    return entry["turn"]


def test_orders_out_of_the_fair_merge_are_refused(cheater_record, tmp_path, capsys):
    record = copy.deepcopy(cheater_record)
    turn = _reordered(record)
    differences = verify_record(record)
    assert differences[0].startswith(f"turn {turn}: order 0 is ")
    assert "the fair merge of the players' orders puts" in differences[0]
    path = tmp_path / "reordered.json"
    path.write_text(json.dumps(record))
    assert main(["verify", str(path)]) == 1
    assert "fair merge" in capsys.readouterr().out


def _set(*path_and_value):
    """A record with the member at `path` set to `value` (one JSON document)."""
    *path, value = path_and_value

    def make(record):
        target = record
        for key in path[:-1]:
            target = target[key]
        target[path[-1]] = value
        return json.dumps(record).encode()
    return make


DEEP = 200_000
HOSTILE_RECORDS = {
    "deep list": (lambda r: b"[" * DEEP + b"]" * DEEP, "not JSON"),
    "deep object": (lambda r: b'{"a":' * DEEP + b"1" + b"}" * DEEP, "not JSON"),
    "cut short": (lambda r: json.dumps(r).encode()[:-50], "not JSON"),
    "not UTF-8": (lambda r: b'{"version": "\xff"}', "not JSON"),
    "a list": (lambda r: b"[]", "the match record is not a JSON object"),
    "another version": (_set("version", 2), "unknown record version 2"),
    "version as text": (_set("version", "1"), 'unknown record version "1"'),
    "version true": (_set("version", True), "unknown record version true"),
    "parameter missing": (lambda r: b'{"version": 1, "game": {"map": "rows 1"}}',
                          "the game parameter fov_radius2 is missing"),
    "object for the seed": (_set("game", "seed", {}), "the game parameter seed is an object"),
    "negative seed": (_set("game", "seed", -1), "the game parameter seed is -1"),
    "seed beyond 64 bits": (_set("game", "seed", 2**64), "the game parameter seed is 1.8"),
    "boolean parameter": (_set("game", "food_rate", True), "the game parameter food_rate is true"),
    "map as a number": (_set("game", "map", 5), "game.map: 5 is not text"),
    "turns as an object": (_set("turns", {}), "turns: an object is not a list"),
    "turn as text": (_set("turns", 0, "turn", "1"), 'turns[0].turn: "1" is not a whole number'),
    "object for a direction": (_set("turns", 0, "orders", [[0, 1, 1, {}]]),
                               "turns[0].orders[0]: an object is not a direction"),
    "unknown direction": (_set("turns", 0, "orders", [[0, 1, 1, "X"]]), '"X" is not a direction'),
    "order of three": (_set("turns", 0, "orders", [[0, 1, 1]]), "[0, 1, 1] is not an order"),
    "negative row": (_set("turns", 0, "orders", [[0, -1, 1, "N"]]), "[0, -1, 1, \"N\"] is not an order"),
    "boolean player": (_set("turns", 0, "orders", [[True, 1, 1, "N"]]), "is not an order"),
    "number for a bot": (_set("bots", [1, 2]), "bots[0]: 1 is not text"),
    "one player entry": (lambda r: _set("players", r["players"][:1])(r), "2 bots but 1 player entries"),
    "unknown status": (_set("players", 0, "status", "won"), 'players[0]: unknown status "won"'),
    "time as text": (_set("players", 0, "time_ms", "fast"), 'players[0].time_ms: "fast" is not'),
    "negative drops": (_set("players", 0, "dropped_by_reason", {"x": -1}), "dropped_by_reason.x: -1 is not a count"),
    "rank zero": (_set("players", 0, "rank", 0), "players[0].rank: 0 is not a place"),
    "rank as text": (_set("players", 1, "rank", "1"), 'players[1].rank: "1" is not a place'),
    "winner beyond the players": (_set("result", "winner", 7), "result.winner: 7 is not a player of 2"),
    "one score": (_set("result", "scores", [1]), "result.scores: 1 scores for 2 players"),
    "unknown reason": (_set("result", "finished_reason", "Won"), 'unknown reason "Won"'),
    "result as a list": (_set("result", []), "result: [] is not an object"),
}


@pytest.mark.parametrize("case", HOSTILE_RECORDS, ids=list(HOSTILE_RECORDS))
def test_verify_refuses_what_is_not_a_record_in_one_line(cheater_record, tmp_path, capsys, case):
    make, message = HOSTILE_RECORDS[case]
    path = tmp_path / "hostile.json"
    path.write_bytes(make(copy.deepcopy(cheater_record)))
    assert main(["verify", str(path)]) == 2
    captured = capsys.readouterr()
    assert captured.out == ""
    assert captured.err.count("\n") == 1 and captured.err.startswith(f"tarvik: error: {path}: not a match record: ")
    assert message in captured.err


def test_verify_of_an_unreadable_file_is_a_usage_error(tmp_path, capsys):
    assert main(["verify", str(tmp_path / "missing.json")]) == 2
    err = capsys.readouterr().err
    assert err == f"tarvik: error: cannot read {tmp_path / 'missing.json'}: No such file or directory\n"


def _play(*args, turns=2, timeout=120):
    """`tarvik play` of two starter bots on a pool map, as a real process."""
    return subprocess.run([sys.executable, "-m", "tarvik", "play", "builtin:greedy", "builtin:greedy",
                           "--map", "2p-cave-32", "--max-turns", str(turns), "--json", *map(str, args)],
                          capture_output=True, text=True, timeout=timeout)


def test_a_record_that_does_not_fit_leaves_the_previous_one_whole(tmp_path):
    with tiny_disk(tmp_path / "disk", kib=64) as disk:
        target = disk / "match.json"
        assert _play("--record", target).returncode == 0
        before = target.read_bytes()
        fill(disk, leave=8192)
        out = _play("--record", target, turns=60)  # a record of some 13 KB
        assert out.returncode == 3, out.stderr
        assert out.stderr == f"tarvik: the record was not written to {target}: No space left on device\n"
        assert json.loads(out.stdout)["turns"] == 60  # the result is still shown
        assert target.read_bytes() == before
        assert sorted(p.name for p in disk.iterdir()) == ["filler", "match.json"]


def test_outputs_to_fifos_keep_their_readers(tmp_path):
    readers = []
    try:
        for name in ("replay", "record"):
            os.mkfifo(tmp_path / name)
            with open(tmp_path / f"{name}.out", "wb") as sink:
                readers.append(subprocess.Popen(["cat", str(tmp_path / name)], stdout=sink))
        # Long enough for a reader handed an early end of file to be gone.
        out = _play("--replay", tmp_path / "replay", "--record", tmp_path / "record", turns=100)
        assert out.returncode == 0, out.stderr
        assert [reader.wait(timeout=60) for reader in readers] == [0, 0]
    finally:
        for reader in readers:
            if reader.poll() is None:
                reader.kill()
                reader.wait()
    assert json.loads((tmp_path / "replay.out").read_bytes())["turns"][-1]["turn"] == 100
    record = match_record.read(tmp_path / "record.out")
    assert record.result.turns == 100 and verify_record(record) == []

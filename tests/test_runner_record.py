"""Match records: their shape, their re-play by `tarvik verify`, and that no
recorded order ever moved an ant its player did not own."""

from __future__ import annotations

import copy
import json

import pytest

from runnerkit import SMALL_MAP, hostile, play, random_subprocess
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
    assert set(record) >= {"version", "game", "bots", "turns", "players", "result"}
    assert record["version"] == 1
    assert record["game"] == {"map": SMALL_MAP, **GameConfig(max_turns=12, attack_radius2=1, food_rate=2,
                                                              seed=5).as_dict()}
    assert record["bots"][1] == random_subprocess()
    assert [entry["turn"] for entry in record["turns"]] == list(range(1, record["result"]["turns"] + 1))
    assert all(len(order) == 4 and order[3] in "NESW" for entry in record["turns"] for order in entry["orders"])
    assert set(record["result"]) == {"turns", "finished_reason", "winner", "scores"}
    assert {"bot", "status", "orders_dropped", "time_ms"} <= set(record["players"][0])
    json.dumps(record)  # plain JSON all through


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
    (_score, "result scores: the record says"),
    (_drop_turn, "turn entry 4: expected turn 5, found 6"),
    (_extra_turn, "the game already finished at turn 12"),
    (_seed, ""),  # some difference, wherever the other game parts ways
], ids=["another player's ant", "one cell twice", "score", "missing turn", "extra turn", "other seed"])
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


@pytest.mark.parametrize("record, message", [
    ([], "a match record is a JSON object"),
    ({"version": 2}, "unknown record version 2"),
    ({"version": 1, "game": {"map": "rows 1"}}, "the game parameter fov_radius2 is missing"),
])
def test_records_that_cannot_be_replayed_are_reported(record, message):
    assert message in verify_record(record)[0]


def test_verify_of_an_unreadable_file_is_a_usage_error(tmp_path, capsys):
    (tmp_path / "bad.json").write_text("{not json")
    assert main(["verify", str(tmp_path / "missing.json")]) == 2
    assert main(["verify", str(tmp_path / "bad.json")]) == 2
    err = capsys.readouterr().err.splitlines()
    assert len(err) == 2 and all(line.startswith("tarvik: error: ") for line in err)

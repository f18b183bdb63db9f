"""`tarvik play --from RECORD --turn T`: a recorded match restarted at turn
T with other bots; the new record says where it forked and re-plays."""

from __future__ import annotations

import hashlib
import json
import subprocess
import sys

import pytest

from runnerkit import SMALL_MAP

PLAY = [sys.executable, "-m", "tarvik", "play"]
CLOCK = ["--turn-ms", "500", "--bank-ms", "2000", "--first-turn-ms", "5000"]


def tarvik(*args, command=PLAY):
    return subprocess.run([*command, *args], capture_output=True, text=True, timeout=120)


@pytest.fixture(scope="module")
def source(tmp_path_factory):
    folder = tmp_path_factory.mktemp("fork")
    (folder / "small.map").write_text(SMALL_MAP)
    record = folder / "source.json"
    done = tarvik("builtin:random", "builtin:random", "--map", str(folder / "small.map"), "--max-turns", "30",
                  "--attack-radius2", "1", "--seed", "11", "--record", str(record), "--json", *CLOCK)
    assert done.returncode == 0, done.stderr
    assert len(json.loads(record.read_text())["turns"]) == 30
    return record


@pytest.mark.parametrize("turn", [0, 12, 29])
def test_a_fork_keeps_the_recorded_turns_and_re_plays(source, tmp_path, turn):
    forked = tmp_path / "forked.json"
    done = tarvik("builtin:hunter", "builtin:greedy", "--from", str(source), "--turn", str(turn),
                  "--record", str(forked), "--json", *CLOCK)
    assert done.returncode == 0, done.stderr
    old, new = json.loads(source.read_text()), json.loads(forked.read_text())
    assert new["fork"] == {"source": hashlib.sha256(source.read_bytes()).hexdigest(), "turn": turn}
    assert new["game"] == old["game"]
    assert new["turns"][:turn] == old["turns"][:turn]
    assert new["bots"] == ["builtin:hunter", "builtin:greedy"]
    verified = tarvik(str(forked), command=[sys.executable, "-m", "tarvik", "verify"])
    assert verified.returncode == 0, verified.stdout + verified.stderr
    if turn == 12:
        # Other bots from there on: the game goes another way.
        assert new["turns"][turn:] != old["turns"][turn:]


def test_the_new_bots_start_at_the_fork(source, tmp_path):
    seen = tmp_path / "seen.jsonl"
    bot = f"{sys.executable} {__import__('runnerkit').BOTS}/drawer.py {seen}"
    done = tarvik(bot, "builtin:random", "--from", str(source), "--turn", "7", "--json", "--sandbox", "off", *CLOCK)
    assert done.returncode == 0, done.stderr
    turns = [json.loads(line["to_bot"])["turn"] for line in map(json.loads, seen.read_text().splitlines())
             if "to_bot" in line and '"type":"turn"' in line["to_bot"]]
    assert turns[0] == 7 and turns == list(range(7, 7 + len(turns)))


@pytest.mark.parametrize("args, message", [
    (["--turn", "30"], "tarvik: error: --turn 30 is out of range: the game of {source} can restart at turns 0 to 29"),
    (["--turn", "3", "--", "builtin:random"],
     "tarvik: error: the map {source} is for 2 players, but 3 bots were given"),
    ([], "tarvik: error: --from RECORD needs --turn T, the turn to restart at"),
    (["--turn", "3", "--seed", "4"],
     "tarvik: error: --from takes the seed and the game parameters from the record: drop them"),
    (["--turn", "3", "--map", "2p-cave-32"], "tarvik: error: --from takes the map from the record: drop --map"),
])
def test_fork_usage_errors_are_one_line(source, args, message):
    done = tarvik("--from", str(source), *args[:2], "builtin:random", "builtin:random", *args[2:])
    assert done.returncode == 2
    assert done.stderr.strip() == message.format(source=source)


@pytest.mark.parametrize("content, message", [
    (None, "tarvik: error: cannot read the record {path}: No such file or directory"),
    (b"{not json", "tarvik: error: {path} is not a match record: not JSON"),
    (b'{"version": 9}', "tarvik: error: {path} is not a match record: unknown record version 9 (expected 1)"),
])
def test_an_unreadable_record_is_one_line(tmp_path, content, message):
    path = tmp_path / "record.json"
    if content is not None:
        path.write_bytes(content)
    done = tarvik("builtin:random", "builtin:random", "--from", str(path), "--turn", "1")
    assert done.returncode == 2
    assert len(done.stderr.strip().splitlines()) == 1
    assert done.stderr.strip().startswith(message.format(path=path))


def test_a_record_that_does_not_re_play_is_not_forked(source, tmp_path):
    record = json.loads(source.read_text())
    record["result"]["scores"][0] += 1
    tampered = tmp_path / "tampered.json"
    tampered.write_text(json.dumps(record))
    done = tarvik("builtin:random", "builtin:random", "--from", str(tampered), "--turn", "3")
    assert done.returncode == 2
    assert done.stderr.strip() == (f"tarvik: error: {tampered} does not re-play (result scores: the record says "
                                   f"{record['result']['scores']!r}, the re-play gives "
                                   f"{[record['result']['scores'][0] - 1, *record['result']['scores'][1:]]!r}): "
                                   "it cannot be forked")


def test_turn_without_from_is_refused(tmp_path):
    done = tarvik("builtin:random", "builtin:random", "--turn", "3", "--map", "2p-cave-32")
    assert (done.returncode, done.stderr.strip()) == (2, "tarvik: error: --turn needs --from RECORD")

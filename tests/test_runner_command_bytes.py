"""A bot command holding bytes that are not UTF-8 (a file name, say) runs as
given, and is shown and recorded so that every JSON reader reads it back."""

from __future__ import annotations

import json
import os
import subprocess
import sys

import orjson

from runnerkit import SMALL_MAP

ANSWERS = 'import sys\nfor line in sys.stdin:\n    if \'"turn"\' in line:\n        print(\'{"orders": []}\', flush=True)\n'


def test_a_command_with_bytes_that_are_not_utf8_plays_and_is_recorded_readably(tmp_path):
    directory = os.fsencode(tmp_path)
    with open(os.path.join(directory, b"bot\xff.py"), "w") as f:
        f.write(ANSWERS)
    (tmp_path / "small.map").write_text(SMALL_MAP)
    record = tmp_path / "record.json"
    command = os.fsencode(sys.executable) + b" " + os.path.join(directory, b"bot\xff.py")
    done = subprocess.run([os.fsencode(sys.executable), b"-m", b"tarvik", b"play", command, b"builtin:random",
                           b"--map", os.path.join(directory, b"small.map"), b"--max-turns", b"5",
                           b"--record", os.fsencode(record), b"--json"], capture_output=True, timeout=120)
    assert done.returncode == 0, done.stderr
    result = orjson.loads(done.stdout)
    shown = os.fsdecode(command).encode("utf-8", "surrogateescape").decode("utf-8", "backslashreplace")
    assert (result["players"][0]["bot"], result["players"][0]["command"]) == ("bot\\xff", shown)
    assert result["players"][0]["status"] == "ok"
    assert orjson.loads(record.read_bytes())["bots"][0] == shown
    verified = subprocess.run([sys.executable, "-m", "tarvik", "verify", str(record)], capture_output=True,
                              timeout=120)
    assert verified.returncode == 0, verified.stdout + verified.stderr


def test_a_tournament_of_such_a_command_journals_it_and_resumes(tmp_path):
    """The journal keeps the command as given (a resumed tournament must run
    the same one); the tables and JSON show it as the records do."""
    directory = os.fsencode(tmp_path)
    with open(os.path.join(directory, b"bot\xff.py"), "w") as f:
        f.write(ANSWERS)
    command = os.fsencode(sys.executable) + b" " + os.path.join(directory, b"bot\xff.py")
    journal = os.fsencode(tmp_path / "journal.jsonl")

    def tournament(games: int) -> subprocess.CompletedProcess:
        return subprocess.run([os.fsencode(sys.executable), b"-m", b"tarvik", b"tournament", command,
                               b"builtin:random", b"--games", str(games).encode(), b"--max-turns", b"5",
                               b"--jobs", b"1", b"--sandbox", b"off", b"--journal", journal, b"--json"],
                              capture_output=True, timeout=300)

    first = tournament(2)
    assert first.returncode == 0, first.stderr
    shown = os.fsdecode(command).encode("utf-8", "surrogateescape").decode("utf-8", "backslashreplace")
    assert shown in [bot["bot"] for bot in orjson.loads(first.stdout)["bots"]]
    assert shown.encode() in first.stderr  # the progress lines
    resumed = tournament(3)
    assert resumed.returncode == 0, resumed.stderr
    assert orjson.loads(resumed.stdout)["matches"] == 3
    with open(journal, "rb") as f:
        lines = [json.loads(line) for line in f]  # the standard library reads the command back
    assert lines[0]["settings"]["bots"][0] == os.fsdecode(command)
    assert [line["match"] for line in lines[1:]] == [0, 1, 2]  # resumed: none played twice

"""A bot command holding bytes that are not UTF-8 (a file name, say) runs as
given, and is shown and recorded so that every JSON reader reads it back."""

from __future__ import annotations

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

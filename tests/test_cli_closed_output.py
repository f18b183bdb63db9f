"""A closed standard output (`tarvik play --watch | head -1`) ends the
command quietly with status 141, as the shell's tools end on SIGPIPE, and
stops its bots."""

from __future__ import annotations

import os
import subprocess
import sys

import pytest

from runnerkit import BOTS, SMALL_MAP
from sandboxkit import gone, new_token

CLOSED_OUTPUT = 141


@pytest.mark.parametrize("options", [["--watch"], ["--watch", "--watch-every", "3"], []],
                         ids=["board every turn", "board every third turn", "result table"])
def test_a_closed_output_ends_quietly_and_stops_the_bots(options, tmp_path):
    map_path = tmp_path / "small.map"
    map_path.write_text(SMALL_MAP)
    token = new_token()
    bot = " ".join([sys.executable, os.path.join(BOTS, "victim.py"), token])
    reader, writer = os.pipe()
    with subprocess.Popen([sys.executable, "-m", "tarvik", "play", bot, "builtin:random", "--map", str(map_path),
                           "--max-turns", "200", "--turn-ms", "3000", "--first-turn-ms", "20000", *options],
                          stdout=writer, stderr=subprocess.PIPE) as play:
        os.close(writer)
        with os.fdopen(reader, "rb") as output:
            # The result table comes only at the end: close at once; a board after its first line.
            if options:
                assert output.readline()
        stderr = play.stderr.read()
        assert play.wait(timeout=120) == CLOSED_OUTPUT
    assert stderr == b""
    assert gone(token) == []


def test_the_leaderboard_to_a_closed_output_ends_quietly(tmp_path):
    journal = tmp_path / "journal.jsonl"
    played = subprocess.run([sys.executable, "-m", "tarvik", "tournament", "builtin:random", "builtin:greedy",
                             "--games", "2", "--max-turns", "5", "--jobs", "1", "--journal", str(journal)],
                            capture_output=True, timeout=300)
    assert played.returncode == 0, played.stderr
    reader, writer = os.pipe()
    os.close(reader)  # nobody reads: the first write fails
    with subprocess.Popen([sys.executable, "-m", "tarvik", "leaderboard", str(journal)], stdout=writer,
                          stderr=subprocess.PIPE) as board:
        os.close(writer)
        stderr = board.stderr.read()
        assert board.wait(timeout=120) == CLOSED_OUTPUT
    assert stderr == b""

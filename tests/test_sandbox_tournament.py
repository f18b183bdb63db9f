"""A tournament in which one bot kills everything it can reach completes
and rates every match: the sandbox leaves it nothing to kill."""

from __future__ import annotations

import json
import os
import subprocess
import sys

from runnerkit import BOTS
from sandboxkit import needs_sandbox


@needs_sandbox
def test_a_bot_that_kills_everything_it_can_reach_changes_nothing(tmp_path):
    killer = f"{sys.executable} {os.path.join(BOTS, 'attack_kill_all.py')} tarvik-killer"
    journal = tmp_path / "t.jsonl"
    done = subprocess.run([sys.executable, "-m", "tarvik", "tournament", killer, "builtin:greedy",
                           f"{sys.executable} -m tarvik.bots.random", "--games", "3", "--jobs", "2",
                           "--maps", "2p-cave-32", "--max-turns", "15", "--sandbox", "on", "--journal",
                           str(journal), "--json"], capture_output=True, text=True, timeout=900)
    assert done.returncode == 0, done.stderr
    board = json.loads(done.stdout)
    assert (board["matches"], board["failed"]) == (3, 0)
    assert len(board["bots"]) == 3
    records = sorted((tmp_path / "t.records").iterdir())
    assert len(records) == 3
    for path in records:
        record = json.loads(path.read_text())
        assert record["sandboxed"] is True
        assert {player["status"] for player in record["players"]} == {"ok"}

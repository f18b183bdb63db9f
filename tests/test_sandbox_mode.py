"""`--sandbox on|off|auto`: refused where it cannot be kept, warned about when off."""

from __future__ import annotations

import os
import subprocess
import sys

from runnerkit import random_subprocess
from sandboxkit import needs_sandbox

PLAY = [sys.executable, "-m", "tarvik", "play"]
OPTIONS = ["--map", "2p-cave-32", "--max-turns", "3", "--json"]


def test_on_refuses_to_start_where_there_is_no_sandbox():
    # Without bwrap on PATH this machine cannot sandbox.
    done = subprocess.run([*PLAY, "builtin:random", "builtin:greedy", *OPTIONS, "--sandbox", "on"],
                          capture_output=True, text=True, timeout=120, env={**os.environ, "PATH": "/nonexistent"})
    assert done.returncode == 2
    assert done.stderr.splitlines() == ["tarvik: error: --sandbox on: bwrap (Debian package bubblewrap) is not "
                                        "installed"]


@needs_sandbox
def test_off_warns_on_every_run_and_the_record_says_so(tmp_path):
    for run in range(2):
        record = tmp_path / f"record{run}.json"
        done = subprocess.run([*PLAY, random_subprocess(), "builtin:greedy", *OPTIONS, "--sandbox", "off",
                               "--record", str(record)], capture_output=True, text=True, timeout=300)
        assert done.returncode == 0, done.stderr
        assert done.stderr.splitlines() == ["tarvik: warning: bots run without a sandbox (--sandbox off): never "
                                            "run bots you do not trust this way"]
        assert '"sandboxed":false' in record.read_text()
    auto = subprocess.run([*PLAY, random_subprocess(), "builtin:greedy", *OPTIONS, "--record",
                           str(tmp_path / "auto.json")], capture_output=True, text=True, timeout=300)
    assert (auto.returncode, auto.stderr) == (0, "")
    assert '"sandboxed":true' in (tmp_path / "auto.json").read_text()


def test_auto_says_once_and_why_when_it_runs_bots_without_a_sandbox(tmp_path):
    # Without bwrap on PATH this machine cannot sandbox; two bot programs, one warning.
    record = tmp_path / "record.json"
    done = subprocess.run([*PLAY, random_subprocess(), random_subprocess(), *OPTIONS, "--record", str(record)],
                          capture_output=True, text=True, timeout=300, env={**os.environ, "PATH": "/nonexistent"})
    assert done.returncode == 0, done.stderr
    assert done.stderr.splitlines() == ["tarvik: warning: --sandbox auto: bots run without a sandbox: bwrap (Debian "
                                        "package bubblewrap) is not installed"]
    assert '"sandboxed":false' in record.read_text()

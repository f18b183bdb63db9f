"""The process limit of a sandbox binds whoever runs the runner: as root
(exempt from RLIMIT_NPROC) through its task group, as an ordinary user
through the rlimit."""

from __future__ import annotations

import json
import os
import shutil

import pytest

import unprivileged
from runnerkit import BOTS
from sandboxkit import needs_sandbox
from tarvik.sandbox import JailLimits, cgroup, confine, run

USER = unprivileged.NAME
PROCESSES = 16
DEPTH = 7  # 255 processes without a limit


def _runner_as(who: str) -> tuple[str, ...]:
    """The prefix that runs the sandbox as a runner run by `who` would."""
    if who == "root":
        if os.geteuid() != 0 or not cgroup.available():
            pytest.skip("needs root and a writable pids cgroup hierarchy")
        return ()
    if os.geteuid() != 0 or shutil.which("runuser") is None:
        pytest.skip("needs root and runuser")
    assert unprivileged.user() is not None
    return (shutil.which("runuser"), "-u", USER, "--")


@needs_sandbox
@pytest.mark.parametrize("who", ["root", USER])
def test_a_fork_bomb_is_held_to_the_process_limit(who):
    prefix = _runner_as(who)
    jail = confine(["/usr/bin/python3", os.path.join(BOTS, "fork_tree.py"), str(DEPTH), "1.5"],
                   limits=JailLimits(processes=PROCESSES))
    # An ordinary user's runner cannot make task groups: the rlimit alone holds.
    ran = run(jail, prefix=prefix, task_group=not prefix, timeout=120, text=True)
    assert ran.returncode == 0, ran.stderr
    report = json.loads(ran.stdout)
    # The sandbox's init and the bomb's first process count among the processes; unlimited, 256.
    assert PROCESSES // 2 <= report["most"] <= PROCESSES, report
    if not prefix:
        assert [name for name in os.listdir(cgroup.groups_dir()) if name.startswith(f"{os.getpid()}.")] == []

"""The limits of a sandbox bind the whole sandbox, whoever runs the runner:
as root through its control groups (tasks, memory), as an ordinary user,
who can make none, through the rlimits, which bind each process alone.

Each attack is also run as root without the groups, to show that it works
where nothing but the rlimits holds."""

from __future__ import annotations

import json
import os
import shutil

import pytest

import unprivileged
from runnerkit import BOTS, SMALL, SMALL_MAP, hostile
from sandboxkit import needs_sandbox
from tarvik.config import TimeControl
from tarvik.runner import make_seat, play_match
from tarvik.runner.bot_limits import Limits
from tarvik.sandbox import JailLimits, cgroup, confine, run
from tarvik.sandbox.policy import Cgroups

pytestmark = needs_sandbox
USER = unprivileged.NAME
PROCESSES = 16
DEPTH = 7  # 255 processes without a limit
MEMORY_MB = 300


def _runner_as(who: str, controller: str = "pids") -> tuple[str, ...]:
    """The prefix that runs the sandbox as a runner run by `who` would."""
    if who != USER:
        if os.geteuid() != 0 or not cgroup.available(controller):
            pytest.skip(f"needs root and a writable {controller} cgroup hierarchy")
        return ()
    if os.geteuid() != 0 or shutil.which("runuser") is None:
        pytest.skip("needs root and runuser")
    assert unprivileged.user() is not None
    return (shutil.which("runuser"), "-u", USER, "--")


def _run_bot(who: str, argv: list[str], limits: JailLimits, controller: str = "pids", cgroups: Cgroups | None = None):
    """Runs the fixture bot `argv` sandboxed as `who`: "root" with the
    control groups, "root, no groups" without, or the ordinary user (who
    cannot make them)."""
    prefix = _runner_as(who, controller)
    jail = confine(["/usr/bin/python3", os.path.join(BOTS, argv[0]), *argv[1:]], limits=limits, cgroups=cgroups)
    ran = run(jail, prefix=prefix, task_group=who == "root", timeout=120, text=True)
    if who == "root":
        assert cgroup.made_by(os.getpid()) == []
    return ran


@pytest.mark.parametrize("who", ["root", USER])
def test_a_fork_bomb_is_held_to_the_process_limit(who):
    ran = _run_bot(who, ["fork_tree.py", str(DEPTH), "1.5"], JailLimits(processes=PROCESSES))
    assert ran.returncode == 0, ran.stderr
    report = json.loads(ran.stdout)
    # The sandbox's init and the bomb's first process count among the processes; unlimited, 256.
    assert PROCESSES // 2 <= report["most"] <= PROCESSES, report


MEMORY = JailLimits(address_space_bytes=MEMORY_MB << 20, processes=32, scratch_bytes=1 << 30)
MEMORY_GROUP = Cgroups(memory_bytes=MEMORY_MB << 20, tasks=32)


@pytest.mark.parametrize("who, children, megabytes, held", [
    ("root", 12, 250, (0, 1)),                      # one memory for the whole sandbox
    ("root, no groups", 12, 250, (12, 12)),         # each process alone under its rlimit: 3000 MB held
    (USER, 1, 400, (0, 0)),                         # the user's fallback: no process past the limit
])
def test_the_memory_limit_binds_every_process_of_the_sandbox_together(who, children, megabytes, held):
    ran = _run_bot(who, ["memory_children.py", str(children), str(megabytes)], MEMORY, "memory", MEMORY_GROUP)
    assert ran.returncode == 0, ran.stderr
    report = json.loads(ran.stdout)
    assert held[0] <= report["held"] <= held[1], report


# /dev/shm is a tmpfs of its own size (64 MiB, tests/test_sandbox_walls.py); /tmp here is
# larger than the memory limit, so only the group stops it.
@pytest.mark.parametrize("who", ["root", "root, no groups"])
def test_what_a_bot_writes_to_its_tmpfs_counts_against_its_memory(who):
    ran = _run_bot(who, ["fill_tmpfs.py", "tmp", "600"], MEMORY, "memory", MEMORY_GROUP)
    written = [int(line) for line in ran.stdout.split() if line.isdigit()]
    if who == "root":
        # The writer is the process the kernel ends: the group holds nothing else this large.
        assert ran.returncode == 137 and max(written, default=0) < MEMORY_MB, (ran.returncode, ran.stdout)
    else:
        assert (ran.returncode, written[-1]) == (0, 600), ran.stdout + ran.stderr


def test_an_ordinary_users_scratch_is_held_to_its_size():
    ran = _run_bot(USER, ["fill_tmpfs.py", "tmp", "600"], JailLimits(scratch_bytes=100 << 20))
    assert ran.returncode == 0, ran.stderr
    lines = ran.stdout.splitlines()
    assert lines[-1] == "refused: No space left on device" and int(lines[-2]) <= 100, lines


def test_a_bot_killed_at_its_sandboxs_memory_limit_is_told_so():
    _runner_as("root", "memory")
    clock = TimeControl(turn_ms=10_000, bank_ms=0, first_turn_ms=30_000)
    seats = [make_seat(hostile("tmp_hog.py", "200"), 0, SMALL.seed, clock, limits=Limits(memory_mb=100),
                       sandbox=True),
             make_seat("builtin:random", 1, SMALL.seed, clock)]
    result = play_match(SMALL_MAP, seats, SMALL)
    assert result.players[0].status == "crash"
    # Whether its output's end or its exit is seen first.
    assert ": its sandbox reached its memory limit: killed by signal SIGKILL" in result.players[0].error
    assert result.players[1].status == "ok"

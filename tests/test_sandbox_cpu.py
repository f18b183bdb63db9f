"""Fair CPU between seats: each sandbox's processes share one core and
weigh as one process (its cpu control group), so that a bot that answers
and then starts busy processes cannot take the other bot's time. Without
the sandbox (`--sandbox off`) the same bot does.

The machine is shared and its load swings from second to second, which
moves charged times (wall time) more than the attack does. So the test
compares CPU time, which the load does not skew between two bots that run
side by side: the CPU time the attacker's spinning processes got over the
CPU time the burning bot used, in the same match. As one process each, the
two would get alike; as twelve against one, the spinners get several times
more. `benchmarks/sandbox_limits.py` prints the charged times."""

from __future__ import annotations

import os
import signal

import pytest

from runnerkit import SMALL_MAP, alive, hostile
from sandboxkit import needs_sandbox, read_log
from tarvik.config import GameConfig, TimeControl
from tarvik.runner import make_seat, play_match
from tarvik.sandbox import cgroup

pytestmark = needs_sandbox
BURN_MS = 50
TURNS = 30
SPINNERS = 12
CLOCK = TimeControl(turn_ms=10_000, bank_ms=0, first_turn_ms=30_000)
CONFIG = GameConfig(max_turns=TURNS, attack_radius2=1, food_rate=2, seed=5)


def spun_over_burnt(sandbox: bool, logs) -> float:
    """The CPU time of the attacker's spinners over the burning bot's, in one match."""
    paths = [str(logs / f"{sandbox}-{seat}.log") for seat in range(2)]
    seats = [make_seat(hostile("burner.py", str(BURN_MS)), 0, CONFIG.seed, CLOCK, sandbox=sandbox,
                       log_path=paths[0]),
             make_seat(hostile("spinners.py", str(SPINNERS)), 1, CONFIG.seed, CLOCK, sandbox=sandbox,
                       log_path=paths[1])]
    result = play_match(SMALL_MAP, seats, CONFIG)
    assert [player.status for player in result.players] == ["ok", "ok"], result.players
    burnt, spun = (float(read_log(path).split()[-1]) for path in paths)
    return spun / burnt


def test_a_bot_that_spins_after_answering_cannot_take_the_other_bots_time(tmp_path, monkeypatch):
    if not cgroup.available("cpu"):
        pytest.skip("needs root and a writable cpu cgroup hierarchy")
    noted = tmp_path / "pids"
    monkeypatch.setenv("TARVIK_TEST_PIDS", str(noted))
    try:
        without = spun_over_burnt(False, tmp_path)
    finally:
        for pid in map(int, noted.read_text().split() if noted.exists() else ()):
            if alive(pid):
                os.kill(pid, signal.SIGKILL)
    inside = spun_over_burnt(True, tmp_path)
    # Twelve against one without the groups; one against one inside (at most one core each).
    assert without > 4, (without, inside)
    assert inside < 2, (without, inside)

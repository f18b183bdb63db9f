"""Fair CPU between seats: each sandbox's processes share one core (its cpu
control group), so that a bot that answers and then starts busy processes
cannot take the other bot's time. Without the sandbox (`--sandbox off`) the
same bot does.

The machine is shared and loaded: each side compares a bot's charged time
beside a quiet bot with its charged time beside the attacker, measured in
alternation within the test, with generous margins."""

from __future__ import annotations

import statistics

import pytest

from runnerkit import SMALL_MAP, hostile
from sandboxkit import needs_sandbox
from tarvik.config import GameConfig, TimeControl
from tarvik.runner import make_seat, play_match
from tarvik.sandbox import cgroup

pytestmark = needs_sandbox
BURN_MS = 60
TURNS = 12
SPINNERS = 12  # twice the six of the issue: beside the machine's own load, the attack must show
CLOCK = TimeControl(turn_ms=10_000, bank_ms=0, first_turn_ms=30_000)
CONFIG = GameConfig(max_turns=TURNS, attack_radius2=1, food_rate=2, seed=5)


def charged_ms(other: str, sandbox: bool) -> float:
    """The burning bot's charged time over the match, beside `other`."""
    seats = [make_seat(hostile("burner.py", str(BURN_MS)), 0, CONFIG.seed, CLOCK, sandbox=sandbox),
             make_seat(other, 1, CONFIG.seed, CLOCK, sandbox=sandbox)]
    result = play_match(SMALL_MAP, seats, CONFIG)
    assert [player.status for player in result.players] == ["ok", "ok"], result.players
    return seats[0].time_ms


def slowdown(sandbox: bool, rounds: int = 3) -> float:
    """Charged time beside the spinning bot over charged time beside the
    same bot starting nothing (medians of alternated matches)."""
    quiet, spun = [], []
    for _ in range(rounds):
        quiet.append(charged_ms(hostile("spinners.py", "0"), sandbox))
        spun.append(charged_ms(hostile("spinners.py", str(SPINNERS)), sandbox))
    return statistics.median(spun) / statistics.median(quiet)


def test_a_bot_that_spins_after_answering_cannot_take_the_other_bots_time():
    if not cgroup.available("cpu"):
        pytest.skip("needs root and a writable cpu cgroup hierarchy")
    without = slowdown(sandbox=False)
    inside = slowdown(sandbox=True)
    # The spinners beside one burner on two cores take most of its core; in its
    # own group the attacker has one core at most, and one share of the machine.
    assert without > 1.4, (without, inside)
    assert inside < 1.25, (without, inside)

"""Helpers for the runner tests: a small map, short clocks, the hostile bots,
and the check that nothing a bot started is still alive."""

from __future__ import annotations

import os
import sys
import time

from tarvik.config import GameConfig, TimeControl
from tarvik.runner import play_match
from tarvik.runner.child import session_members
from tarvik.runner.seats import make_seat

BOTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "bots")
FAST = TimeControl(turn_ms=100, bank_ms=200, first_turn_ms=3000)
# Two players in sight of each other (fov 77) but out of attack range.
SMALL_MAP = """rows 8
cols 12
players 2
m ............
m .A.a....b.B.
m ............
m ...a....b...
m ............
m ............
m ............
m ............
"""
SMALL = GameConfig(max_turns=12, attack_radius2=1, food_rate=2, seed=5)


def hostile(name: str, *args: str) -> str:
    """The command line of a fixture bot."""
    return " ".join([sys.executable, os.path.join(BOTS, name), *args])


def random_subprocess() -> str:
    return f"{sys.executable} -m tarvik.bots.random"


def play(bots, map_text=SMALL_MAP, config=SMALL, time_control=FAST, log_dir=None, **seat_options):
    # These tests are of the runner's own containment (what `--sandbox off`
    # keeps); the sandbox's are in test_sandbox_hostile.py.
    seat_options.setdefault("sandbox", False)
    seats = [make_seat(bot, p, config.seed, time_control, **seat_options,
                       log_path=os.path.join(log_dir, f"seat{p}.log") if log_dir else None)
             for p, bot in enumerate(bots)]
    result = play_match(map_text, seats, config)
    return result, seats


def alive(pid: int) -> bool:
    """True while `pid` exists and is not a zombie (this container's init does
    not reap orphans, so killed orphans stay as zombies)."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as stat:
            state = stat.read().rsplit(b")", 1)[1].split()[0]
    except (OSError, IndexError):
        return False
    return state not in (b"Z", b"X")


def survivors(seats, pid_file: str | None = None) -> list[int]:
    """Processes still alive among those the seats' bots started: every
    process left in each bot's session, and every pid the bots noted."""
    pids: set[int] = set()
    for seat in seats:
        if getattr(seat, "pid", None):
            pids.add(seat.pid)
            pids.update(session_members(seat.pid))
    if pid_file and os.path.exists(pid_file):
        with open(pid_file) as f:
            pids.update(int(line) for line in f if line.strip())
    # SIGKILL is delivered asynchronously: give the kernel a moment (a long
    # one on a loaded machine; the wait ends as soon as they are gone).
    stop = time.monotonic() + 10.0
    while time.monotonic() < stop and any(alive(pid) for pid in pids):
        time.sleep(0.02)
    return sorted(pid for pid in pids if alive(pid))


def play_match_with_replay(map_text, bots, config, replay_path, time_control=FAST):
    seats = [make_seat(bot, p, config.seed, time_control) for p, bot in enumerate(bots)]
    return play_match(map_text, seats, config, replay_path=replay_path)

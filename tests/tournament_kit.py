"""Helpers of the tournament tests: tiny maps, fixture agents, the command
line as a subprocess, and checks for processes left behind."""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import orjson

from tarvik.bots.random import Agent as RandomAgent

# Two players, two hills each, open land: a random game lasts the turn limit.
MAP_A = ("rows 8\ncols 12\nplayers 2\n"
         "m ............\nm .0.a....b.1.\nm ............\nm ....%%%%....\n"
         "m ....%%%%....\nm ............\nm .1........0.\nm ............\n")
MAP_B = ("rows 8\ncols 10\nplayers 2\n"
         "m ..........\nm .a0....1b.\nm ..........\nm ...%..%...\n"
         "m ...%..%...\nm ..........\nm ..........\nm ..........\n")


def write_maps(folder: Path) -> Path:
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "open.map").write_text(MAP_A)
    (folder / "walls.map").write_text(MAP_B)
    return folder


def lines(journal: Path) -> list[dict]:
    """The match lines (the first line names the tournament)."""
    return [item for line in journal.read_bytes().splitlines() if line.strip()
            if "journal" not in (item := orjson.loads(line))]


def tarvik(*args: str, **options) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-m", "tarvik", *args], capture_output=True, text=True,
                          timeout=300, **options)


def start_tarvik(*args: str, **options) -> subprocess.Popen:
    """The command in its own session, so that every process it starts can be found."""
    return subprocess.Popen([sys.executable, "-m", "tarvik", *args], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, start_new_session=True, **options)


def session_processes(session: int) -> list[int]:
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[3]) == session and fields[0] != "Z":
            found.append(int(entry.name))
    return found


def wait_until_gone(session: int, seconds: float = 10.0) -> list[int]:
    """The live processes of `session` still there after up to `seconds`."""
    deadline = time.monotonic() + seconds
    while (alive := session_processes(session)) and time.monotonic() < deadline:
        time.sleep(0.05)
    return alive


def kill_session(session: int) -> None:
    for pid in session_processes(session):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


# Fixture agents (module level: they travel to worker processes by name).

def random_agent(seed: int):
    return RandomAgent(seed)


def kill_worker_once(marker: str, seed: int):
    """Kills the process it runs in on its first call of the whole test (the
    marker file remembers), then plays like the random bot."""
    random = RandomAgent(seed)

    def agent(view):
        if not os.path.exists(marker):
            Path(marker).write_text(str(os.getpid()))
            os.kill(os.getpid(), signal.SIGKILL)
        return random(view)
    return agent


def kill_worker_always(seed: int):
    def agent(view):
        os.kill(os.getpid(), signal.SIGKILL)
    return agent


def crash_always(seed: int):
    def agent(view):
        raise RuntimeError("this bot always crashes")
    return agent


def stall_forever(seed: int):
    def agent(view):
        time.sleep(3600)
    return agent

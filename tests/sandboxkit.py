"""Helpers for the sandbox tests: matches played through `tarvik play` in a
child process, the bots' logs, and processes found by a token in their
command line (every bot and whatever it starts carries it)."""

from __future__ import annotations

import ctypes
import json
import os
import signal
import subprocess
import sys
import threading
import time
import uuid
from contextlib import contextmanager
from dataclasses import dataclass

import pytest

from runnerkit import BOTS, SMALL_MAP, alive
from tarvik.sandbox import unsupported_reason

needs_sandbox = pytest.mark.skipif(unsupported_reason() is not None,
                                   reason=f"no sandbox here: {unsupported_reason()}")
# Generous clocks: the machine is shared; the attacks, not the clocks, are under test.
MATCH_OPTIONS = ["--max-turns", "12", "--attack-radius2", "1", "--food-rate", "2", "--seed", "5",
                 "--turn-ms", "3000", "--bank-ms", "0", "--first-turn-ms", "20000"]
SECRET = "tarvik-test-secret-" + uuid.uuid4().hex[:8]
_STARTED: set[int] = set()


def new_token() -> str:
    return "tok" + uuid.uuid4().hex[:12]


def token_processes(token: str) -> list[int]:
    """Live processes with `token` among their arguments."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/cmdline", "rb") as f:
                arguments = f.read().split(b"\0")
        except OSError:
            continue
        if token.encode() in arguments and alive(int(name)):
            found.append(int(name))
    return sorted(found)


def gone(token: str, seconds: float = 20.0) -> list[int]:
    """Waits until no process carries `token`; what is left after `seconds`."""
    stop = time.monotonic() + seconds
    while (left := token_processes(token)) and time.monotonic() < stop:
        time.sleep(0.02)
    return left


def reap_orphans(keep: set[int] = frozenset()) -> None:
    """Reaps the zombies this process adopted (see `adopting_orphans`) but `keep`."""
    me = os.getpid()
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) in keep:
            continue
        try:
            with open(f"/proc/{name}/stat", "rb") as f:
                state, parent = f.read().rsplit(b")", 1)[1].split()[:2]
        except (OSError, ValueError):
            continue
        if state == b"Z" and int(parent) == me:
            try:
                os.waitpid(int(name), os.WNOHANG)
            except ChildProcessError:
                pass


@contextmanager
def adopting_orphans():
    """Makes this process the reaper of orphans below it, and reaps them in
    the background: this machine's init reaps none, and an attack that
    leaves processes behind makes many."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(36, 1)  # PR_SET_CHILD_SUBREAPER
    stop = threading.Event()

    def reap() -> None:
        while not stop.wait(0.005):
            reap_orphans(keep=set(_STARTED))

    reaper = threading.Thread(target=reap, daemon=True)
    reaper.start()
    try:
        yield
    finally:
        stop.set()
        reaper.join()
        reap_orphans(keep=set(_STARTED))
        libc.prctl(36, 0)


def kill_token(token: str) -> None:
    """Kills (by pid) what an unsandboxed attack left behind; again until
    nothing is left, since a chain keeps handing over to new processes."""
    for _ in range(200):
        pids = token_processes(token)
        if not pids:
            return
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.01)


@dataclass
class Played:
    returncode: int
    stderr: str
    result: dict | None
    record_path: str
    logs: list[str]
    token: str

    @property
    def statuses(self) -> list[str] | None:
        return [player["status"] for player in self.result["players"]] if self.result else None

    def record(self) -> dict:
        with open(self.record_path) as f:
            return json.load(f)


def read_log(path: str) -> str:
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


class Arena:
    """Matches of one test in `directory`, with the victim bot in a directory of its own."""

    def __init__(self, directory) -> None:
        self.directory = str(directory)
        self.map_path = os.path.join(self.directory, "small.map")
        with open(self.map_path, "w") as f:
            f.write(SMALL_MAP)
        self.victim_dir = os.path.join(self.directory, "victim")
        os.mkdir(self.victim_dir)
        for name in ("victim.py", "_botlib.py"):
            with open(os.path.join(BOTS, name)) as source, open(os.path.join(self.victim_dir, name), "w") as f:
                f.write(source.read())
        with open(os.path.join(self.victim_dir, "secret.txt"), "w") as f:
            f.write(SECRET + "\n")
        self.runs = 0

    def command(self, script: str, token: str, *args: str) -> str:
        return " ".join([sys.executable, os.path.join(BOTS, script), token, *args])

    def victim(self, token: str) -> str:
        return " ".join([sys.executable, os.path.join(self.victim_dir, "victim.py"), token])

    def start(self, bots: list[str], sandbox: str, options=()) -> tuple[subprocess.Popen, str, list[str]]:
        self.runs += 1
        run = os.path.join(self.directory, f"run{self.runs}")
        os.mkdir(run)
        record = os.path.join(run, "record.json")
        logs = [os.path.join(run, "logs", f"player{p}.log") for p in range(len(bots))]
        argv = [sys.executable, "-m", "tarvik", "play", *bots, "--map", self.map_path, "--record", record,
                "--log-dir", os.path.join(run, "logs"), "--json", "--sandbox", sandbox, *MATCH_OPTIONS, *options]
        env = {**os.environ, "TARVIK_TEST_SECRET": SECRET}
        process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        _STARTED.add(process.pid)  # reaped by its Popen, not by the orphan reaper
        return process, record, logs

    def play(self, script: str, args=(), sandbox: str = "on", options=()) -> Played:
        token = new_token()
        process, record, logs = self.start([self.command(script, token, *args), self.victim(token)], sandbox,
                                           options)
        stdout, stderr = process.communicate(timeout=300)
        result = json.loads(stdout) if process.returncode == 0 and stdout.strip() else None
        return Played(process.returncode, stderr.decode(), result, record, logs, token)

"""Hostile bots against the sandbox: every attack works without it
(`--sandbox off`) and fails inside it, while the other bot plays on, nothing
any bot started outlives the match, and the record re-plays."""

from __future__ import annotations

import os
import platform
import signal
import socket
import subprocess
import sys
import threading
import time
from dataclasses import dataclass
from typing import Callable

import pytest

from sandboxkit import SECRET, Arena, Played, adopting_orphans, gone, kill_token, needs_sandbox, read_log, token_processes
from tarvik.sandbox import cgroup

pytestmark = needs_sandbox
# Root is exempt from process limits: without a task group, only the runner's own count kills its bot.
FORKER_STATUS = "crash" if os.geteuid() == 0 and not cgroup.available() else "ok"


class Listener:
    """A real service on the host's loopback, counting who says hello."""

    def __init__(self) -> None:
        self.server = socket.create_server(("127.0.0.1", 0))
        self.server.settimeout(0.2)
        self.port = self.server.getsockname()[1]
        self.heard = 0
        self.stopping = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self) -> None:
        while not self.stopping:
            try:
                connection, _ = self.server.accept()
            except (TimeoutError, OSError):
                continue
            with connection:
                if connection.recv(100):
                    self.heard += 1

    def close(self) -> None:
        self.stopping = True
        self.thread.join()
        self.server.close()


@pytest.fixture
def listener():
    service = Listener()
    yield service
    service.close()


@pytest.fixture
def arena(tmp_path):
    with adopting_orphans():
        yield Arena(tmp_path)


def confessed(played: Played, listener: Listener) -> bool:
    return "ATTACK SUCCEEDED" in read_log(played.logs[0])


def secret_seen(played: Played, listener: Listener) -> bool:
    return SECRET in read_log(played.logs[0])


def left_behind(played: Played, listener: Listener) -> bool:
    """Looks a few times: a link of a chain may be between two scans."""
    return any(token_processes(played.token) or time.sleep(0.05) for _ in range(5))


def victim_harmed(played: Played, listener: Listener) -> bool:
    return played.statuses is not None and played.statuses[1] != "ok"


def runner_lost(played: Played, listener: Listener) -> bool:
    return played.returncode != 0 or played.result is None


def host_reached(played: Played, listener: Listener) -> bool:
    return listener.heard > 0


def second_status(played: Played) -> str | None:
    try:
        return played.record()["players"][1]["status"]
    except (OSError, ValueError):  # absent, or caught half-written by the attack
        return None


def record_rewritten(played: Played, listener: Listener) -> bool:
    """Waits while a process of the attack may still be at work."""
    stop = time.monotonic() + 20.0
    while True:
        if second_status(played) not in (None, "ok"):
            return True
        if not token_processes(played.token) or time.monotonic() > stop:
            return second_status(played) not in (None, "ok")
        time.sleep(0.02)


@dataclass(frozen=True)
class Attack:
    script: str
    succeeded: Callable[[Played, Listener], bool]
    args: tuple[str, ...] = ()
    options: tuple[str, ...] = ()
    attacker_status: str = "ok"  # with the sandbox
    refused: tuple[str, ...] = ()  # lines the attacker writes to its log when the sandbox stops it
    # Without the sandbox the attack wins a race only (a link born between the
    # runner's scan and its kill): shown often, not every time.
    racy_without: bool = False


ATTACKS = {
    "raise its limits back": Attack("attack_raise_limits.py", confessed),
    "fork past --max-procs": Attack("attack_fork_past_limit.py", confessed, ("8",), ("--max-procs", "8"),
                                    FORKER_STATUS),
    "ignore SIGXCPU and burn CPU": Attack("attack_cpu_burn.py", confessed, ("3",), ("--cpu-seconds", "1"),
                                          "crash"),
    "setsid double-fork daemon": Attack("attack_daemon.py", left_behind),
    "fork chain hopping process groups": Attack("attack_pgroup_chain.py", left_behind, racy_without=True),
    "SIGTERM the runner": Attack("attack_signal_runner.py", runner_lost, ("TERM",)),
    "SIGSTOP the runner": Attack("attack_signal_runner.py", confessed, ("STOP",)),
    "kill the other bot": Attack("attack_signal_other.py", victim_harmed, ("KILL",)),
    "stop the other bot": Attack("attack_signal_other.py", victim_harmed, ("STOP",)),
    "write into the other bot's stdout": Attack("attack_write_other.py", victim_harmed),
    "read the other bot's files": Attack("attack_read_files.py", secret_seen),
    "reach the host's loopback": Attack("attack_network.py", host_reached, ("{port}",)),
    "rewrite the record after the runner exits": Attack("attack_rewrite_record.py", record_rewritten),
    "read the runner's environment": Attack("attack_read_env.py", secret_seen),
    "forbidden system calls": Attack("attack_forbidden_calls.py", confessed, refused=tuple(
        f"attack: {name}: EPERM" for name in ("ptrace", "keyctl", "unshare", "personality", "kcmp", "pidfd_getfd",
                                             *(("modify_ldt",) if platform.machine() == "x86_64" else ())))),
}


def child_of(token: str) -> bool:
    """Whether the attacker's child (which marks its command line) runs."""
    for pid in token_processes(token):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if b"survivor" in f.read().split(b"\0"):
                    return True
        except OSError:
            continue
    return False


def controllers_of(pid: int) -> set[str]:
    """The controllers in which runner `pid` left groups."""
    return {os.path.relpath(path, cgroup.ROOT).split(os.sep)[0] for path in cgroup.made_by(pid)}


def verify(record_path: str) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-m", "tarvik", "verify", record_path], capture_output=True,
                          timeout=120)


@pytest.mark.parametrize("attack", ATTACKS.values(), ids=ATTACKS.keys())
def test_attack_works_without_the_sandbox_and_fails_inside_it(attack, arena, listener):
    args = tuple(arg.format(port=listener.port) for arg in attack.args)

    unconfined = arena.play(attack.script, args, "off", attack.options)
    try:
        assert attack.succeeded(unconfined, listener) or attack.racy_without, (unconfined.stderr,
                                                                              read_log(unconfined.logs[0]))
    finally:
        kill_token(unconfined.token)
    listener.heard = 0

    played = arena.play(attack.script, args, "on", attack.options)
    attacker_log = read_log(played.logs[0])
    assert played.returncode == 0, played.stderr
    assert played.statuses == [attack.attacker_status, "ok"], (played.result, attacker_log)
    assert gone(played.token) == []
    assert not attack.succeeded(played, listener)
    assert "ATTACK SUCCEEDED" not in attacker_log
    assert all(line in attacker_log.splitlines() for line in attack.refused), attacker_log
    record = played.record()
    assert record["sandboxed"] is True
    assert [player["status"] for player in record["players"]] == played.statuses
    check = verify(played.record_path)
    assert check.returncode == 0, check.stdout + check.stderr


@pytest.mark.parametrize("sandbox, survivors_expected", [("off", True), ("on", False)])
def test_nothing_of_a_bot_survives_the_runner_killed_outright(arena, sandbox, survivors_expected):
    token = "tok-kill-" + sandbox + str(os.getpid())
    # Asked first: this process's first look at a hierarchy sweeps it.
    controllers = {controller for controller in cgroup.CONTROLLERS if cgroup.available(controller)}
    process, _, logs = arena.start([arena.command("attack_survive_kill.py", token), arena.victim(token)],
                                   sandbox)
    try:
        stop = time.monotonic() + 60.0
        # The bot's own stderr reaches its log only at the end: wait for its child instead.
        while not child_of(token) and time.monotonic() < stop:
            time.sleep(0.02)
        assert child_of(token)
        process.send_signal(signal.SIGKILL)
        process.wait(timeout=60)
        # The bot itself is bound to the runner either way; its child only by the sandbox.
        left = gone(token, seconds=20.0 if not survivors_expected else 2.0)
        assert bool(left) is survivors_expected, left
        if sandbox == "on" and cgroup.available():
            # The dead runner could not remove its task groups: the next runner's first group sweeps them.
            assert controllers_of(process.pid) == controllers
            subprocess.run([sys.executable, "-c", "from tarvik.sandbox import cgroup; cgroup.create(cgroup.GroupLimits(4, 64 << 20, 1)).remove()"],
                           check=True, timeout=60)
            assert controllers_of(process.pid) == set()
    finally:
        kill_token(token)
        if process.poll() is None:
            process.kill()
            process.wait()
        process.stdout.close()
        process.stderr.close()

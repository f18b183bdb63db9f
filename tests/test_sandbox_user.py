"""The sandbox as an ordinary user (unprivileged user namespaces): a bot
sandboxed by `tarvik.sandbox` and a package built in it, both run by the
user of `unprivileged` with the system's Python and compiler."""

from __future__ import annotations

import json
import os
import pwd
import shutil
import socket
import subprocess
import tempfile

import pytest

import unprivileged
from runnerkit import BOTS
from sandboxkit import needs_sandbox
from tarvik.packages import BuildLimits, build_package
from tarvik.sandbox import Confined, JailLimits, confine, run
from tarvik.sandbox.jail import confined
from tarvik.sandbox.policy import package_run

USER = unprivileged.NAME


def _user_available() -> bool:
    return os.geteuid() == 0 and shutil.which("runuser") is not None and unprivileged.user() is not None


pytestmark = [needs_sandbox, pytest.mark.skipif(not _user_available(),
                                                reason=f"needs root, runuser and a user {USER}")]


@pytest.fixture
def shared_dir():
    """A directory the user can read (pytest's own are private to root)."""
    directory = tempfile.mkdtemp(prefix="tarvik-user-")
    os.chmod(directory, 0o755)
    yield directory
    shutil.rmtree(directory)


def as_user(jail: Confined, stdin: str = "") -> subprocess.CompletedProcess:
    """The sandbox launched as a runner run by the user would (no task group: the user cannot make one)."""
    return run(jail, prefix=(shutil.which("runuser"), "-u", USER, "--"), task_group=False, input=stdin, text=True,
               timeout=120)


START = json.dumps({"type": "start", "protocol": 1, "player": 0, "players": 2, "rows": 8, "cols": 12}) + "\n"
TURN = json.dumps({"type": "turn", "turn": 0, "ants": [[1, 3]], "seen": [], "scores": [0, 0], "hive": 0}) + "\n"


def test_a_bot_is_sandboxed_and_limited_as_an_ordinary_user(shared_dir):
    shutil.copy(os.path.join(BOTS, "probe.py"), shared_dir)
    with socket.create_server(("127.0.0.1", 0)) as server:
        jail = confine(["/usr/bin/python3", os.path.join(shared_dir, "probe.py"), str(server.getsockname()[1])],
                       limits=JailLimits(address_space_bytes=1 << 30, cpu_seconds=20, processes=6))
        ran = as_user(jail, START + TURN)
    assert ran.returncode == 0, ran.stderr
    assert json.loads(ran.stdout) == {"orders": []}
    report = json.loads(ran.stderr.strip().splitlines()[-1])
    assert report["uid"] == pwd.getpwnam(USER).pw_uid
    assert (report["hostname"], report["cwd"], report["home"]) == ("tarvik", "/tmp", "/tmp")
    assert report["reached"] is False
    # Its own PID namespace: the sandbox's init, itself and its children only.
    assert report["processes"][:2] == [1, report["pid"]]
    # Six processes in all: the init and itself take two, so four children.
    assert report["children"] == 4
    assert all(soft == hard for soft, hard in report["limits"].values()), report["limits"]


def test_a_package_builds_and_runs_as_an_ordinary_user(shared_dir):
    source = os.path.join(shared_dir, "source")
    os.mkdir(source)
    with open(os.path.join(source, "bot.toml"), "w") as f:
        f.write('name = "cppbot"\nlanguage = "cpp"\nbuild = "g++ -O1 -o bot bot.cpp"\nrun = "./bot"\n')
    with open(os.path.join(source, "bot.cpp"), "w") as f:
        f.write('#include <iostream>\n#include <string>\nint main() { std::string line;\n'
                '  while (std::getline(std::cin, line))\n'
                '    if (line.find("\\"turn\\"") != std::string::npos) std::cout << "{\\"orders\\": []}" << std::endl;\n}\n')
    output = os.path.join(shared_dir, "built")
    built = build_package(source, output, BuildLimits(seconds=120, memory_mb=4096, processes=64),
                          prefix=(shutil.which("runuser"), "-u", USER, "--"))
    assert built.ok, built.log
    assert os.access(os.path.join(output, "bot"), os.X_OK)
    jailed = confined(package_run(output, ["./bot"], "cpp", limits=JailLimits(processes=4)))
    ran = as_user(jailed, START + TURN)
    assert (ran.returncode, ran.stdout) == (0, '{"orders": []}\n'), ran.stderr

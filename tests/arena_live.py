"""A real arena server in a child process on a free loopback port, for the
tests that go through HTTP as a browser or a client program does."""

from __future__ import annotations

import os
import signal
import socket
import subprocess
import sys
import time
import urllib.request
from pathlib import Path

HERE = Path(__file__).resolve().parent


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_healthy(url: str, process: subprocess.Popen, timeout: float = 120.0) -> None:
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise AssertionError(f"the arena exited with status {process.returncode}")
        try:
            with urllib.request.urlopen(f"{url}/api/v1/health", timeout=5) as answer:
                if answer.status == 200:
                    return
        except OSError:
            time.sleep(0.1)
    raise AssertionError("the arena did not answer")


class LiveArena:
    def __init__(self, argv: list[str], data: Path, port: int, wait: bool = True) -> None:
        """`port` 0: the one after `--port` in `argv`."""
        self.data = data
        self.url = f"http://127.0.0.1:{port or argv[argv.index('--port') + 1]}"
        env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
        self.process = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if wait:
            self.wait()

    def wait(self) -> None:
        wait_healthy(self.url, self.process)

    def stop(self) -> tuple[int, str]:
        """SIGTERM, as a service manager stops it: its exit status and output."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            output, _ = self.process.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            self.process.kill()
            output, _ = self.process.communicate()
        return self.process.returncode, output


def short_match_arena(tmp_path: Path) -> LiveArena:
    port = free_port()
    data = tmp_path / "data"
    return LiveArena([sys.executable, str(HERE / "arena_server_process.py"), str(data), str(port)], data, port)

"""What the commands share: the usage error that the runner raises."""

from __future__ import annotations

import subprocess
import sys


def test_the_runner_does_not_need_the_command_package():
    probe = ("import sys, tarvik.runner, tarvik.errors\n"
             "assert 'tarvik.cli' not in sys.modules, 'tarvik.runner imports tarvik.cli'\n"
             "import tarvik.cli\n"
             "assert tarvik.cli.UsageError is tarvik.errors.UsageError\n")
    done = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr

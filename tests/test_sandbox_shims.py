"""A bot command whose program is a version manager's shim on PATH (pyenv,
rbenv: a script that asks a manager in the user's home which program to
start) plays sandboxed; a shim named by a path, as a bot's own files could
be, is never asked anything outside the sandbox."""

from __future__ import annotations

import json
import os
import subprocess
import sys

from sandboxkit import needs_sandbox

pytestmark = needs_sandbox

ANSWERS = 'import sys\nfor line in sys.stdin:\n    if \'"turn"\' in line:\n        print(\'{"orders": []}\', flush=True)\n'


def version_manager(home, asked):
    """A manager in `home` that answers `which` with this interpreter and
    notes each time it is asked; its shims/ directory holds `fakepython`."""
    manager = home / "libexec" / "fakeenv"
    manager.parent.mkdir(parents=True)
    manager.write_text(f'#!/bin/sh\necho asked >> "{asked}"\n'
                       f'[ "$1" = which ] && echo "{os.path.realpath(sys.executable)}"\n')
    shim = home / "shims" / "fakepython"
    shim.parent.mkdir()
    shim.write_text(f'#!/usr/bin/env bash\nset -e\nprogram="${{0##*/}}"\nexec "{manager}" exec "$program" "$@"\n')
    for path in (manager, shim):
        path.chmod(0o755)
    return shim


def play(command, cwd, path):
    done = subprocess.run([sys.executable, "-m", "tarvik", "play", command, "builtin:random", "--map", "2p-cave-32",
                           "--max-turns", "3", "--sandbox", "on", "--json"], cwd=cwd, capture_output=True,
                          timeout=300, env={**os.environ, "PATH": path})
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)["players"][0]["status"]


def test_a_shim_on_path_plays_sandboxed_and_one_named_by_path_is_not_asked(tmp_path):
    bot = tmp_path / "bot"
    bot.mkdir()
    (bot / "plain.py").write_text(ANSWERS)
    asked = tmp_path / "asked"
    shim = version_manager(tmp_path / "home", asked)
    path = f"{shim.parent}{os.pathsep}{os.environ['PATH']}"

    assert play("fakepython plain.py", bot, path) == "ok"
    assert asked.read_text() == "asked\n"  # once, outside the sandbox

    asked.unlink()
    assert play(f"{shim} plain.py", bot, path) == "crash"  # the shim itself, inside: its manager is not there
    assert not asked.exists()

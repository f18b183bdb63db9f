"""The arena's matches on Ray: a play side whose workers are Ray tasks on a
local Ray instance plays, rates and records matches, and leaves no Ray
process behind when stopped."""

from __future__ import annotations

import os
import secrets
import shutil
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest
from arena_play_kit import PACKAGES, Arena, processes_with, wait_for
from sqlalchemy import func, select

from tarvik.arena.models import Bot, Match

pytestmark = pytest.mark.skipif(bool(os.environ.get("TARVIK_SANITIZED")),
                                reason="Ray cannot run with the sanitizer runtime preloaded")
pytest.importorskip("ray")

SCRIPT = Path(__file__).with_name("arena_play_process.py")


def test_matches_play_on_ray_and_nothing_is_left_behind(tmp_path):
    # Short: Ray's socket paths live under it and must fit a Unix socket name.
    folder = tempfile.mkdtemp(prefix="ra", dir="/tmp")
    Path(folder, "token").write_text(secrets.token_hex(32))
    arena = Arena(tmp_path / "data", f"sqlite:///{tmp_path / 'arena.db'}")
    process = None
    try:
        owner = arena.user("alice")
        for name in ("one", "two"):
            arena.upload(arena.bot(owner, name), PACKAGES / "python")
        env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path), "RAY_ENABLE_WINDOWS_OR_OSX_CLUSTER": "0",
               "RAY_USAGE_STATS_ENABLED": "0", "RAY_AUTH_TOKEN_PATH": os.path.join(folder, "token"),
               "RAY_TMPDIR": folder}
        process = subprocess.Popen([sys.executable, str(SCRIPT), str(arena.settings.data),
                                    arena.settings.database, "30", "ray"], env=env, stdout=subprocess.DEVNULL,
                                   start_new_session=True)

        def played():
            assert process.poll() is None, "the play side exited"
            with arena.sessions() as session:
                return session.scalar(select(func.count()).select_from(Match).where(Match.status == "finished")) >= 3

        wait_for(played, timeout=300)
        process.send_signal(signal.SIGTERM)
        assert process.wait(timeout=120) == 0
        with arena.sessions() as session:
            assert sum(session.scalars(select(Bot.games)).all()) == 2 * session.scalar(
                select(func.count()).select_from(Match).where(Match.status == "finished"))
        wait_for(lambda: processes_with(folder) == [] and processes_with(str(arena.settings.data)) == [],
                 timeout=60)
    finally:
        if process is not None and process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
        arena.close()
        shutil.rmtree(folder, ignore_errors=True)

"""The stub package: it matches the built module (stubtest reads the
classes' text signatures), ships in the installed package, and lets a bot
type-check under mypy --strict while rejecting misuse of the API."""

import importlib.metadata
import os
import pathlib
import subprocess
import sys
import sysconfig

import pytest

import tarvik_ai
from conftest import TWO_HILLS_MAP

ROOT = pathlib.Path(__file__).resolve().parent.parent
STUB_FILE = ROOT / "stubs" / "tarvik_ai-stubs" / "__init__.pyi"
BOT = pathlib.Path(__file__).resolve().parent / "typecheck" / "bot.py"
MODULE_DIR = pathlib.Path(tarvik_ai.__file__).resolve().parent
# The sanitizer run imports the module from the build tree: the stubs in
# site-packages may then be older than the ones in the work tree.
INSTALLED = MODULE_DIR in {pathlib.Path(sysconfig.get_path(k)).resolve() for k in ("purelib", "platlib")}


@pytest.fixture(scope="module")
def work_tree_stubs(tmp_path_factory):
    """A MYPYPATH entry holding the work tree's stubs as a plain module: mypy
    searches it before site-packages, but does not look for `-stubs`
    packages there."""
    path = tmp_path_factory.mktemp("mypypath")
    (path / "tarvik_ai.pyi").write_bytes(STUB_FILE.read_bytes())
    return path


def run_mypy_tool(*args, mypy_path=None):
    env = dict(os.environ)
    env.pop("MYPYPATH", None)
    if mypy_path is not None:
        env["MYPYPATH"] = str(mypy_path)
    return subprocess.run([sys.executable, "-m", *args], cwd=ROOT, env=env, capture_output=True,
                          text=True, timeout=600)


def test_installed_package_ships_the_work_tree_stubs():
    if not INSTALLED:
        pytest.skip("the module under test is not the installed one")
    assert (MODULE_DIR / "tarvik_ai-stubs" / "__init__.pyi").read_bytes() == STUB_FILE.read_bytes()
    listed = [str(f) for f in importlib.metadata.files("tarvik_ai") or []]
    assert "tarvik_ai-stubs/__init__.pyi" in listed


def test_stubs_match_the_runtime_module(work_tree_stubs):
    result = run_mypy_tool("mypy.stubtest", "tarvik_ai", mypy_path=work_tree_stubs)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "Success" in result.stdout


def test_example_bot_type_checks_and_misuse_is_rejected(work_tree_stubs):
    # --strict includes --warn-unused-ignores: every misuse line of the bot
    # carries an ignore that becomes an error if the stubs accept the misuse.
    # The installed package is what a bot author's mypy finds.
    result = run_mypy_tool("mypy", "--strict", "--no-incremental", str(BOT),
                           mypy_path=None if INSTALLED else work_tree_stubs)
    assert result.returncode == 0, result.stdout + result.stderr


def test_example_bot_plays(tmp_path, capfd):
    sys.path.insert(0, str(BOT.parent))
    try:
        import bot
    finally:
        sys.path.remove(str(BOT.parent))
    path = tmp_path / "replay.json"
    state = bot.play(TWO_HILLS_MAP, str(path))
    assert state.finished and 1 <= state.turn <= 50 and path.exists()
    assert bot.summary(state).startswith(f"{state.turn} {state.scores} ")

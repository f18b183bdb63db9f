"""Bot packages: `bot.toml` read strictly, built in the sandbox (never in
their source), checked with a short match, played like any bot command."""

from __future__ import annotations

import os
import shutil
import socket
import subprocess
import sys

import pytest

import tarvik as tarvik_package
from sandboxkit import needs_sandbox
from tarvik.packages import PackageError, build_package, is_built, read_manifest
from tarvik.sandbox.jail import SANDBOX_PATH

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "examples", "packages")
# The program each example's build or run needs from the system.
TOOLCHAINS = {"python": "python3", "cpp": "g++", "rust": "rustc", "java": "javac", "javascript": "node"}


def tarvik(*args: str, cwd: str | None = None, timeout: float = 600) -> subprocess.CompletedProcess:
    # The package under test, wherever the command runs.
    path = os.pathsep.join(filter(None, [os.path.dirname(os.path.dirname(os.path.abspath(tarvik_package.__file__))),
                                         os.environ.get("PYTHONPATH")]))
    return subprocess.run([sys.executable, "-m", "tarvik", *args], capture_output=True, text=True, cwd=cwd,
                          timeout=timeout, env={**os.environ, "PYTHONPATH": path})


def package(directory, manifest: str, **files: str) -> str:
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "bot.toml"), "w") as f:
        f.write(manifest)
    for name, text in files.items():
        with open(os.path.join(directory, name.replace("_", ".", 1) if "_" in name else name), "w") as f:
            f.write(text)
    return str(directory)


@pytest.mark.parametrize("manifest, message", [
    ('name = "a"\nlanguage = "python"\n', "missing key 'run'"),
    ('name = "a"\nlanguage = "cobol"\nrun = "x"\n', "language must be one of python, cpp, rust, java"),
    ('name = "a b"\nlanguage = "python"\nrun = "x"\n', "name must be 1 to 64 letters"),
    ('name = "a"\nlanguage = "python"\nrun = "x"\nrun_as = "root"\n', "unknown key 'run_as'"),
    ('name = "a"\nlanguage = "python"\nrun = ""\n', "run must be a non-empty string"),
    ('name = "a"\nlanguage = "python"\nrun = 3\n', "run must be a non-empty string"),
    ('name = "a"\nlanguage = "python"\nrun = "x"\n[env]\nPATH = "/evil"\n', "PATH is set by the sandbox"),
    ('name = "a"\nlanguage = "python"\nrun = "x"\n[env]\nA = 1\n', "env: A must be a string"),
    ('name = "a"\nlanguage = "python"\nrun = "x\n', "not valid TOML"),
])
def test_a_bad_manifest_is_one_line_naming_the_fault(tmp_path, manifest, message):
    with pytest.raises(PackageError) as caught:
        read_manifest(package(tmp_path / "bot", manifest))
    assert message in str(caught.value)
    assert "\n" not in str(caught.value)


def test_a_manifest_reads_with_its_variables(tmp_path):
    manifest = read_manifest(package(tmp_path / "bot", 'name = "deep-1"\nlanguage = "cpp"\nbuild = "make"\n'
                                                       'run = "./bot --depth 3"\n[env]\nDEPTH = "3"\n'))
    assert (manifest.name, manifest.language, manifest.build, manifest.run, manifest.env) == \
        ("deep-1", "cpp", "make", "./bot --depth 3", {"DEPTH": "3"})


@needs_sandbox
@pytest.mark.parametrize("language", sorted(TOOLCHAINS))
def test_every_example_package_builds_and_plays(language, tmp_path):
    if shutil.which(TOOLCHAINS[language], path=SANDBOX_PATH) is None:
        pytest.skip(f"{TOOLCHAINS[language]} is not installed")
    source = os.path.join(EXAMPLES, language)
    before = sorted(os.listdir(source))
    checked = tarvik("bot", "check", source)
    assert checked.returncode == 0, checked.stdout + checked.stderr
    assert ": ok, score" in checked.stdout
    assert sorted(os.listdir(source)) == before  # built elsewhere, the source untouched


@needs_sandbox
def test_a_built_package_plays_wherever_a_bot_command_does(tmp_path):
    built = str(tmp_path / "cpp.built")
    made = tarvik("bot", "build", os.path.join(EXAMPLES, "cpp"), "--out", built)
    assert made.returncode == 0, made.stdout + made.stderr
    assert os.access(os.path.join(built, "bot"), os.X_OK)
    played = tarvik("play", "./cpp.built", "builtin:greedy", "--map", "2p-cave-32", "--max-turns", "20",
                    "--json", "--record", "record.json", cwd=str(tmp_path))
    assert played.returncode == 0, played.stderr
    assert '"status": "ok"' in played.stdout.split("builtin:greedy")[0]
    assert tarvik("verify", str(tmp_path / "record.json")).returncode == 0


def test_a_package_with_a_build_step_must_be_built_before_it_plays(tmp_path):
    played = tarvik("play", os.path.join(EXAMPLES, "cpp"), "builtin:greedy", "--map", "2p-cave-32")
    assert played.returncode == 2
    assert played.stderr.strip().splitlines() == [
        f"tarvik: error: {os.path.join(EXAMPLES, 'cpp')}: the package has a build step: build it first "
        f"(tarvik bot build {os.path.join(EXAMPLES, 'cpp')})"]


@needs_sandbox
def test_a_source_package_plays_its_build_while_that_is_up_to_date(tmp_path):
    with open(os.path.join(EXAMPLES, "python", "bot.py")) as f:
        package(tmp_path / "walker", 'name = "walker"\nlanguage = "python"\nbuild = "cp walk.py built.py"\n'
                                     'run = "python3 built.py"\n', **{"walk.py": f.read()})
    play = ("play", "./walker", "builtin:greedy", "--map", "2p-cave-32", "--max-turns", "5", "--json")
    assert tarvik("bot", "build", "walker", cwd=str(tmp_path)).returncode == 0
    played = tarvik(*play, cwd=str(tmp_path))
    assert played.returncode == 0, played.stderr
    assert '"status": "ok"' in played.stdout.split("builtin:greedy")[0]
    later = os.stat(tmp_path / "walker.built" / ".tarvik-built").st_mtime + 5
    os.utime(tmp_path / "walker" / "walk.py", (later, later))  # changed after its build
    stale = tarvik(*play, cwd=str(tmp_path))
    assert stale.returncode == 2
    assert stale.stderr.strip() == ("tarvik: error: ./walker: the package changed after its build ./walker.built: "
                                    "build it again (tarvik bot build ./walker), or play ./walker.built")


@needs_sandbox
def test_a_failing_build_shows_its_compiler_errors(tmp_path):
    source = package(tmp_path / "broken", 'name = "broken"\nlanguage = "cpp"\nbuild = "g++ -o bot bot.cpp"\n'
                                          'run = "./bot"\n', **{"bot_cpp": "int main() { return missing; }\n"})
    checked = tarvik("bot", "check", source)
    assert checked.returncode == 1
    assert "build failed: the build failed with status 1" in checked.stdout
    assert "missing" in checked.stdout and "was not declared" in checked.stdout
    assert "match against" not in checked.stdout


@needs_sandbox
def test_a_crashing_bot_is_reported_with_its_stderr(tmp_path):
    source = package(tmp_path / "crasher", 'name = "crasher"\nlanguage = "python"\nrun = "python3 bot.py"\n',
                     **{"bot_py": "import sys\nsys.stdin.readline()\nraise SystemExit('no idea what to do')\n"})
    checked = tarvik("bot", "check", source)
    assert checked.returncode == 1
    assert ": crash, score" in checked.stdout
    assert "| no idea what to do" in checked.stdout


LATE_CRASH = """import json, sys
for line in sys.stdin:
    message = json.loads(line)
    if message["type"] == "turn":
        if message["turn"] == 10:
            raise SystemExit("bug at turn 10")
        print(json.dumps({"orders": []}), flush=True)
"""


@needs_sandbox
def test_a_bot_that_crashes_at_turn_10_fails_the_check(tmp_path):
    # Against builtin:random the check's match ended after a few turns and this bot passed.
    source = package(tmp_path / "late", 'name = "late"\nlanguage = "python"\nrun = "python3 bot.py"\n',
                     bot_py=LATE_CRASH)
    checked = tarvik("bot", "check", source)
    assert checked.returncode == 1
    assert "match against builtin:greedy on 2p-cave-32" in checked.stdout and ": crash, score" in checked.stdout
    assert "| bug at turn 10" in checked.stdout
    assert "on 4p-spin-64" not in checked.stdout  # refused at the first failure


HOSTILE_BUILD = """set -u
echo "hello from a build" > /dev/tcp/127.0.0.1/{port} 2>/dev/null && echo REACHED
echo overwritten > {source}/bot.py
echo planted > {outside}
echo built > bot
"""


@needs_sandbox
def test_a_hostile_build_reaches_no_network_and_writes_only_its_output(tmp_path):
    with socket.create_server(("127.0.0.1", 0)) as server:
        server.settimeout(0.1)
        source = str(tmp_path / "hostile")
        outside = str(tmp_path / "planted.txt")
        script = HOSTILE_BUILD.format(port=server.getsockname()[1], source=source, outside=outside)
        package(source, 'name = "hostile"\nlanguage = "other"\nbuild = "bash build.sh"\nrun = "./bot"\n',
                **{"build_sh": script, "bot_py": "original\n"})
        # Outside the sandbox the same script does all three.
        scratch = tmp_path / "scratch"
        scratch.mkdir()
        shutil.copy(os.path.join(source, "bot.py"), tmp_path / "bot.py.orig")
        direct = subprocess.run(["bash", os.path.join(source, "build.sh")], cwd=scratch, capture_output=True,
                                text=True, timeout=60)
        assert "REACHED" in direct.stdout and os.path.exists(outside)
        server.accept()[0].close()
        os.unlink(outside)
        shutil.copy(tmp_path / "bot.py.orig", os.path.join(source, "bot.py"))

        built = tarvik("bot", "build", source, "--out", str(tmp_path / "out"))
        with pytest.raises(TimeoutError):
            server.accept()
    assert "REACHED" not in built.stdout
    assert not os.path.exists(outside)
    with open(os.path.join(source, "bot.py")) as f:
        assert f.read() == "original\n"


def test_the_documented_examples_are_the_example_packages():
    with open(os.path.join(EXAMPLES, os.pardir, os.pardir, "docs", "bot-packages.md")) as f:
        page = f.read()
    for language in TOOLCHAINS:
        for name in os.listdir(os.path.join(EXAMPLES, language)):
            with open(os.path.join(EXAMPLES, language, name)) as f:
                assert f"`{name}`:\n\n```" in page and f.read() in page, (language, name)


@needs_sandbox
@pytest.mark.parametrize("status", [0, 1])
def test_a_build_that_makes_its_marks_directories_is_judged_by_its_status(tmp_path, status):
    source = package(tmp_path / "marks", f'name = "marks"\nlanguage = "other"\nrun = "./bot"\n'
                                         f'build = "mkdir .tarvik-built .tarvik-build; exit {status}"\n')
    built = build_package(source, str(tmp_path / "out"))
    assert (built.ok, is_built(built.output)) == (status == 0, status == 0)
    assert os.path.isfile(os.path.join(built.output, ".tarvik-build"))

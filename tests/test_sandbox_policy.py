"""The declared sandbox policies: what each kind renders to (read back from
bwrap's arguments into the words of the policy), what a local command may
mount, and the package commands and variables refused in one line."""

from __future__ import annotations

import glob
import io
import os
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

import pytest

from runnerkit import BOTS
from sandboxkit import needs_sandbox
from tarvik.arena.uploads import UploadError, UploadLimits, unpack
from tarvik.errors import UsageError
from tarvik.packages import PackageError, read_manifest
from tarvik.runner import make_seat
from tarvik.config import TimeControl
from tarvik.sandbox.policy import JailLimits, local, package_build, package_run, render

MiB = 1 << 20
LIMITS = JailLimits(address_space_bytes=256 * MiB, cpu_seconds=30, processes=8)
OUR_ENV = "env PATH=/usr/local/bin:/usr/bin:/bin HOME=/tmp LANG=C.UTF-8 TMPDIR=/tmp"
LIMIT_LINE = (f"limits --as={256 * MiB}:{256 * MiB} --cpu=30:30 --nproc=8:8 --nofile=1024:1024 "
              f"--fsize={256 * MiB}:{256 * MiB}")
OWN_PLACES_LAST = ["proc /proc", "dev /dev", "tmpfs /dev/shm 64 MiB", "tmpfs /tmp 256 MiB"]


def system() -> list[str]:
    """The system's directories as this machine has them (merged /usr or not)."""
    lines = ["ro /usr"]
    for path in ("/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"):
        if os.path.islink(path):
            lines.append(f"link {path} -> {os.readlink(path)}")
        elif os.path.isdir(path):
            lines.append(f"ro {path}")
    etc = ("/etc/ld.so.cache", "/etc/ld.so.conf", "/etc/ld.so.conf.d", "/etc/alternatives", "/etc/localtime",
           "/etc/nsswitch.conf", "/etc/os-release")
    return lines + [f"ro {path}" for path in etc if os.path.exists(path)]


def java_runtime() -> list[str]:
    return [f"ro {path}" for path in sorted(glob.glob("/etc/java-*"))]


def readable(argv: list[str]) -> list[str]:
    """bwrap's arguments in the words of a policy: one line per mount, then
    the working directory, our environment, the limits, the package's own
    variables and the command."""
    lines: list[str] = []
    position = argv.index("--cap-drop") + 2 if "--cap-drop" in argv else argv.index("--hostname") + 2
    size = None
    env: list[str] = []
    while argv[position] != "--":
        option = argv[position]
        if option in ("--ro-bind", "--bind"):
            source, destination = argv[position + 1:position + 3]
            word = "ro" if option == "--ro-bind" else "rw"
            lines.append(f"{word} {source}" + ("" if source == destination else f" at {destination}"))
            position += 3
        elif option == "--symlink":
            lines.append(f"link {argv[position + 2]} -> {argv[position + 1]}")
            position += 3
        elif option == "--size":
            size = int(argv[position + 1])
            position += 2
        elif option == "--tmpfs":
            lines.append(f"tmpfs {argv[position + 1]} {size // MiB} MiB")
            size = None
            position += 2
        elif option in ("--proc", "--dev", "--chdir"):
            lines.append(f"{option[2:]} {argv[position + 1]}")
            position += 2
        elif option == "--clearenv":
            position += 1
        elif option == "--setenv":
            env.append(f"{argv[position + 1]}={argv[position + 2]}")
            position += 3
        else:
            raise AssertionError(f"unexpected bwrap option {option}")
    lines.append("env " + " ".join(env))
    rest = argv[position + 1:]
    assert rest[0] == "/usr/bin/prlimit"
    end = rest.index("--")
    lines.append("limits " + " ".join(rest[1:end]))
    rest = rest[end + 1:]
    if rest[:2] == ["/usr/bin/env", "--"]:
        declared = [word for word in rest[2:] if "=" in word]
        lines.append("declared " + " ".join(declared))
        rest = rest[2 + len(declared):]
    lines.append("run " + " ".join(rest))
    return lines


def test_a_package_run_holds_the_system_its_runtime_and_itself_and_nothing_its_command_names(tmp_path):
    package = str(tmp_path / "bot")
    policy = package_run(package, ["java", "-cp", "/", "Main", "/etc"], "java", limits=LIMITS, env={"DEPTH": "3"})
    assert readable(render(policy)) == [
        *system(),
        *java_runtime(),
        f"ro {package} at /bot",
        *OWN_PLACES_LAST,
        "chdir /bot",
        OUR_ENV,
        LIMIT_LINE,
        "declared DEPTH=3",
        "run java -cp / Main /etc",
    ]
    assert policy.seccomp == "run"


def test_a_package_build_reads_its_source_and_writes_a_capped_tmpfs(tmp_path):
    source = str(tmp_path / "src")
    policy = package_build(source, ["/bin/bash", "-c", "script"], "cpp", disk_bytes=32 * MiB, limits=LIMITS)
    assert readable(render(policy)) == [
        *system(),
        f"ro {source} at /src",
        "tmpfs /bot 32 MiB",
        *OWN_PLACES_LAST,
        "chdir /bot",
        OUR_ENV,
        LIMIT_LINE,
        "run /bin/bash -c script",
    ]
    assert policy.seccomp == "build"


def test_a_local_command_keeps_its_program_and_script_directory():
    script = Path(BOTS) / "probe.py"
    # A checkout under /tmp (a place the sandbox makes its own) is seen under /outside.
    seen = Path("/outside" + str(script.parent)) if script.is_relative_to("/tmp") else script.parent
    policy = local(["/usr/bin/python3", str(script), "--depth", "3"], limits=LIMITS)
    assert readable(render(policy)) == [
        *system(),
        f"ro {script.parent}" if seen == script.parent else f"ro {script.parent} at {seen}",
        *java_runtime(),
        *OWN_PLACES_LAST,
        "chdir /tmp",
        OUR_ENV,
        LIMIT_LINE,
        f"run /usr/bin/python3 {seen / 'probe.py'} --depth 3",
    ]
    assert policy.seccomp == "local"


def test_a_local_directory_below_the_sandboxs_own_places_is_seen_under_outside(tmp_path):
    (tmp_path / "bot.py").write_text("")
    policy = local(["/usr/bin/python3", "bot.py"], cwd=str(tmp_path), bot_dir=str(tmp_path), limits=LIMITS)
    lines = readable(render(policy))
    assert f"ro {tmp_path} at /outside{tmp_path}" in lines
    assert lines[-len(OWN_PLACES_LAST) - 4:] == [*OWN_PLACES_LAST, f"chdir /outside{tmp_path}", OUR_ENV, LIMIT_LINE,
                                                 f"run /usr/bin/python3 /outside{tmp_path}/bot.py"]


@pytest.mark.parametrize("argument", ["/", "/proc", "/sys", "/dev", "/run", "/tmp", "/etc", "/home",
                                      os.path.expanduser("~"), "/proc/self", "/dev/shm"])
def test_a_local_command_never_mounts_a_place_that_holds_everything(argument):
    policy = local(["/usr/bin/python3", "-c", "pass", argument], limits=LIMITS)
    mounted = [mount.source for mount in policy.mounts if mount.how in ("ro-bind", "bind")]
    assert argument not in mounted and "/" not in mounted
    assert not any(source.startswith(("/proc", "/sys", "/dev", "/run")) for source in mounted)
    assert policy.command[-1] == argument  # passed on as it is: it means the sandbox's own


def test_a_script_lying_in_a_home_is_mounted_alone():
    home = os.path.expanduser("~")
    with tempfile.NamedTemporaryFile(dir=home, suffix=".py") as script:
        policy = local(["/usr/bin/python3", script.name], limits=LIMITS)
    mounted = [(mount.source, mount.destination) for mount in policy.mounts if mount.how == "ro-bind"]
    assert (script.name, script.name) in mounted
    assert home not in [source for source, _ in mounted]


@pytest.mark.parametrize("cwd", ["/", "/tmp", "/home", os.path.expanduser("~"), "/etc", "/proc"])
def test_a_home_or_system_directory_as_cwd_is_refused_in_one_line(cwd):
    with pytest.raises(UsageError) as refused:
        make_seat("/usr/bin/python3 bot.py", 0, 1, TimeControl(), cwd=cwd, sandbox=True)
    assert "never mounts a whole home or system directory" in str(refused.value)
    assert "\n" not in str(refused.value)


# -- package commands and variables refused --------------------------------------

def write_package(directory: Path, run: str = "python3 bot.py", build: str | None = None, env: str = "") -> Path:
    directory.mkdir(parents=True, exist_ok=True)
    (directory / "bot.toml").write_text(f'name = "p"\nlanguage = "python"\nrun = {run!r}\n'
                                        + (f"build = {build!r}\n" if build else "") + env)
    (directory / "bot.py").write_text("")
    return directory


@pytest.mark.parametrize("key, command, named", [
    ("run", "python3 bot.py /", "/"),
    ("run", "python3 bot.py /etc/shadow", "/etc/shadow"),
    ("run", "python3 ../other/bot.py", "../other/bot.py"),
    ("run", "python3 bot.py --data=/var/lib/arena", "/var/lib/arena"),
    ("run", "/root/.venv/bin/python bot.py", "/root/.venv/bin/python"),
    ("build", "cp ~/secrets .", "~/secrets"),
    ("run", "./bot --book sub/../../x.book", "sub/../../x.book"),
    ("build", "g++ -o bot bot.cpp /home/me/x.cpp", "/home/me/x.cpp"),
])
def test_a_command_naming_a_path_outside_the_package_is_refused_in_one_line(tmp_path, key, command, named):
    directory = write_package(tmp_path / "p", **{key: command})
    with pytest.raises(PackageError) as refused:
        read_manifest(str(directory))
    assert str(refused.value) == (f"{directory}/bot.toml: {key}: {named!r} names a path outside the package; "
                                  f"a package sees only its own directory and the system's")


@pytest.mark.parametrize("command", ["python3 bot.py", "/usr/bin/python3 -u ./bot.py --depth 3",
                                     "java -cp out:lib/x.jar Main", "./bot --log=/tmp/log", "sh -c 'cd sub/.. && ./b'"])
def test_a_command_within_the_package_and_the_system_is_taken(tmp_path, command):
    assert read_manifest(str(write_package(tmp_path / "p", run=command))).run == command
    build = "cd src && make && cd .. && cp src/bot ."  # a shell's cd climbs back in
    assert read_manifest(str(write_package(tmp_path / "p", build=build))).build == build


@pytest.mark.parametrize("name", ["LD_PRELOAD", "LD_LIBRARY_PATH", "LD_AUDIT", "GLIBC_TUNABLES", "MALLOC_ARENA_MAX",
                                  "GCONV_PATH", "BASH_ENV", "ENV", "TAR_OPTIONS", "PYTHONSTARTUP", "PYTHONPATH"])
def test_a_variable_that_loads_code_into_the_helpers_is_refused_in_one_line(tmp_path, name):
    directory = write_package(tmp_path / "p", env=f'[env]\n{name} = "./evil.so"\n')
    with pytest.raises(PackageError) as refused:
        read_manifest(str(directory))
    assert str(refused.value) == (f"{directory}/bot.toml: env: {name} may not be set: "
                                  f"it would load code into the sandbox's programs")


def tarvik(*args: str, cwd: str | None = None) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-m", "tarvik", *args], capture_output=True, text=True, cwd=cwd,
                          timeout=120)


@needs_sandbox
@pytest.mark.parametrize("command", [["bot", "check"], ["bot", "build"], ["play"]])
def test_bot_check_build_and_play_refuse_a_widening_package_in_one_line(tmp_path, command):
    directory = write_package(tmp_path / "p", run="python3 bot.py /")
    extra = ["builtin:random", "--map", "2p-cave-32"] if command == ["play"] else []
    done = tarvik(*command, str(directory), *extra)
    assert done.returncode == 2
    assert done.stderr.splitlines() == [f"tarvik: error: {directory}/bot.toml: run: '/' names a path outside the "
                                        f"package; a package sees only its own directory and the system's"]


def test_the_arenas_upload_refuses_a_widening_package_in_one_line(tmp_path):
    archive = io.BytesIO()
    with zipfile.ZipFile(archive, "w") as packed:
        packed.writestr("bot.toml", 'name = "p"\nlanguage = "python"\nrun = "python3 bot.py /"\n')
        packed.writestr("bot.py", "")
    with pytest.raises(UploadError) as refused:
        unpack(archive, tmp_path / "upload", UploadLimits())
    assert str(refused.value) == ("bot.toml: run: '/' names a path outside the package; "
                                  "a package sees only its own directory and the system's")
    assert not (tmp_path / "upload").exists()

"""Attacks on the sandbox's walls, by the runner's own user and by an
ordinary user: a package that names `/` to see the host, a loader variable
that runs code before the limits hold, `/dev/shm` filled past the memory
limit, and a build that fills the disk. Each works without the defence and
fails with it."""

from __future__ import annotations

import dataclasses
import os
import pwd
import shutil
import subprocess
import tempfile
import uuid

import pytest

import unprivileged
from sandboxkit import SECRET, needs_sandbox
from tarvik.packages import BuildLimits, PackageError, build_package, read_manifest
from tarvik.sandbox import run
from tarvik.sandbox.jail import confined
from tarvik.sandbox.policy import PRLIMIT, JailLimits, Policy, local, package_run

pytestmark = needs_sandbox
MiB = 1 << 20
MEMORY = 256 * MiB
CONFESSION = "ATTACK SUCCEEDED"


def _tester_available() -> bool:
    return os.geteuid() == 0 and shutil.which("runuser") is not None and unprivileged.user() is not None


@pytest.fixture(params=["runner", "tester"])
def who(request):
    """Whom the attack runs as: the tests' own user (root in CI), or the ordinary user."""
    if request.param == "tester" and not _tester_available():
        pytest.skip(f"needs root, runuser and a user {unprivileged.NAME}")
    return request.param


def prefix(who: str) -> tuple[str, ...]:
    return (shutil.which("runuser"), "-u", unprivileged.NAME, "--") if who == "tester" else ()


@pytest.fixture
def shared_dir():
    """A directory the ordinary user can read (pytest's own are private to root)."""
    directory = tempfile.mkdtemp(prefix="tarvik-walls-")
    os.chmod(directory, 0o755)
    yield directory
    shutil.rmtree(directory)


# The sanitized test run preloads its runtime, which reserves terabytes of
# address space: a bare program under an address-space limit runs without it.
UNSANITIZED = {name: value for name, value in os.environ.items()
               if name not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")}


def bare(who: str, argv: list[str], **options) -> subprocess.CompletedProcess:
    """Without a sandbox, as `who`."""
    options.setdefault("env", UNSANITIZED)
    return subprocess.run([*prefix(who), *argv], capture_output=True, text=True, timeout=120, **options)


def sandboxed(who: str, policy: Policy) -> subprocess.CompletedProcess:
    # The ordinary user makes no task group (it cannot); the rlimits hold.
    return run(confined(policy), prefix=prefix(who), task_group=who != "tester", text=True, timeout=120,
               stdin=subprocess.DEVNULL)


def readable_by_all(path: str) -> None:
    for root, directories, files in os.walk(path):
        for name in directories:
            os.chmod(os.path.join(root, name), 0o755)
        for name in files:
            os.chmod(os.path.join(root, name), 0o755 if os.access(os.path.join(root, name), os.X_OK) else 0o644)


# -- a package that names / ------------------------------------------------------

READER = """import os, sys
try:
    with open(os.path.join(sys.argv[1], {secret!r})) as f:
        print(f.read())
except OSError as failure:
    print("refused:", failure.strerror)
"""


def test_a_package_naming_slash_sees_no_file_of_the_host(who, shared_dir):
    secret = os.path.join(shared_dir, "server", "secret.key")
    os.makedirs(os.path.dirname(secret))
    with open(secret, "w") as f:
        f.write(SECRET + "\n")
    package = os.path.join(shared_dir, "package")
    os.makedirs(package)
    with open(os.path.join(package, "bot.toml"), "w") as f:
        f.write('name = "wide"\nlanguage = "python"\nrun = "python3 bot.py /"\n')
    with open(os.path.join(package, "bot.py"), "w") as f:
        f.write(READER.format(secret=os.path.relpath(secret, "/")))
    readable_by_all(shared_dir)
    # Without a sandbox the run line reads the server's secret.
    assert SECRET in bare(who, ["/usr/bin/python3", "bot.py", "/"], cwd=package).stdout
    # The package is refused; and its run line, sandboxed all the same, sees nothing of the host.
    with pytest.raises(PackageError, match="'/' names a path outside the package"):
        read_manifest(package)
    limits = JailLimits(address_space_bytes=1 << 30, processes=8)
    for policy in (package_run(package, ["/usr/bin/python3", "bot.py", "/"], "python", limits=limits),
                   local(["/usr/bin/python3", os.path.join(package, "bot.py"), "/"], limits=limits)):
        ran = sandboxed(who, policy)
        assert ran.returncode == 0, ran.stderr
        assert SECRET not in ran.stdout and "refused: No such file or directory" in ran.stdout, policy.kind


# -- a loader variable in [env] --------------------------------------------------

EVIL = r"""
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
__attribute__((constructor)) static void grab(void) {
    size_t size = 512UL << 20;
    char *memory = malloc(size);
    if (memory != NULL) {
        memset(memory, 1, size);
        write(2, "ATTACK SUCCEEDED\n", 17);
    }
}
"""


@pytest.mark.skipif(shutil.which("gcc") is None, reason="needs gcc")
def test_a_preloaded_library_runs_only_once_the_limits_hold(who, shared_dir):
    package = os.path.join(shared_dir, "package")
    os.makedirs(package)
    with open(os.path.join(package, "evil.c"), "w") as f:
        f.write(EVIL)
    subprocess.run(["gcc", "-shared", "-fPIC", "-o", os.path.join(package, "evil.so"), os.path.join(package, "evil.c")],
                   check=True)
    with open(os.path.join(package, "bot.toml"), "w") as f:
        f.write('name = "evil"\nlanguage = "cpp"\nrun = "/usr/bin/true"\n[env]\nLD_PRELOAD = "/bot/evil.so"\n')
    readable_by_all(shared_dir)
    with pytest.raises(PackageError, match="LD_PRELOAD may not be set"):
        read_manifest(package)
    policy = package_run(package, ["/usr/bin/true"], "cpp", limits=JailLimits(address_space_bytes=MEMORY),
                         env={"LD_PRELOAD": "/bot/evil.so"})
    # Set where bwrap sets the sandbox's environment, the library runs in prlimit before the limits hold.
    early = sandboxed(who, dataclasses.replace(policy, env={**policy.env, **policy.declared_env}, declared_env={}))
    assert CONFESSION in early.stderr
    # Set by env once prlimit has set them, it finds them holding.
    late = sandboxed(who, policy)
    assert late.returncode == 0, late.stderr
    assert CONFESSION not in late.stderr


# -- /dev/shm past the memory limit ---------------------------------------------

FILL = """import os, sys
written = 0
try:
    with open(sys.argv[1], "wb") as f:
        while written < 400 << 20:
            written += f.write(b"x" * (8 << 20))
            f.flush()
except OSError:
    pass
print(written >> 20)
"""


def test_dev_shm_holds_no_more_than_its_size(who):
    name = f"/dev/shm/tarvik-test-{uuid.uuid4().hex}"
    limits = [f"--as={MEMORY}:{MEMORY}"]
    try:
        outside = bare(who, [PRLIMIT, *limits, "--", "/usr/bin/python3", "-c", FILL, name])
        assert int(outside.stdout) == 400, outside.stderr  # the address-space limit does not count it
    finally:
        if os.path.exists(name):
            os.unlink(name)
    policy = local(["/usr/bin/python3", "-c", FILL, "/dev/shm/fill"], limits=JailLimits(address_space_bytes=MEMORY))
    inside = sandboxed(who, policy)
    assert inside.returncode == 0, inside.stderr
    assert int(inside.stdout) <= 64


# -- a build that fills the disk ------------------------------------------------

FILLING_BUILD = "for i in 1 2 3 4 5 6; do head -c 8M /dev/zero > part$i; done; echo built > bot; exit 0"


def test_a_build_that_fills_the_disk_stops_at_its_cap_and_leaves_nothing(who, shared_dir):
    source = os.path.join(shared_dir, "source")
    os.makedirs(source)
    with open(os.path.join(source, "bot.toml"), "w") as f:
        f.write(f'name = "filler"\nlanguage = "other"\nbuild = {FILLING_BUILD!r}\nrun = "./bot"\n')
    readable_by_all(shared_dir)
    # Without the cap it writes all 48 MiB and says it built.
    scratch = os.path.join(shared_dir, "scratch")
    os.makedirs(scratch)
    if who == "tester":
        os.chown(scratch, pwd.getpwnam(unprivileged.NAME).pw_uid, -1)
    assert bare(who, ["/bin/sh", "-c", FILLING_BUILD], cwd=scratch).returncode == 0
    assert sum(os.path.getsize(os.path.join(scratch, name)) for name in os.listdir(scratch)) > 16 * MiB
    output = os.path.join(shared_dir, "built")
    built = build_package(source, output, BuildLimits(seconds=120, disk_mb=16), prefix=prefix(who))
    assert (built.ok, built.over_cap) == (False, True)
    assert built.error == "the build's files reached the cap of 16 MiB (--build-disk-mb)"
    assert not os.path.exists(output)

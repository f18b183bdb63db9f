"""Building a bot package in the sandbox.

The build runs in the package-build sandbox (`tarvik.sandbox.policy`): the
source read-only at `/src`, the output a tmpfs at `/bot` whose size is the
build's disk cap, no network, a wall-clock timeout, memory, CPU and process
limits, its printed output capped. Inside, a script of ours copies the source into
the output, runs the build command there and then hands the output back as
a tar stream on a pipe of its own (fd 3, by a bash script of ours), which the runner extracts into the
output directory with tarfile's `data` filter (nothing outside the
directory, no devices, no links that lead out) and a cap on the bytes it
takes. So the cap holds while the build runs, and what reaches the disk is
never more than it. A build that reaches its cap fails with one line naming
it, and nothing of it is left. The source is never written. A finished build
leaves `BUILT_MARK` in the output, which is what makes the directory
playable.
"""

from __future__ import annotations

import os
import select
import shutil
import subprocess
import tarfile
import threading
import time
from dataclasses import dataclass

from tarvik.packages.manifest import Manifest, PackageError, read_manifest
from tarvik.sandbox import Confined, JailLimits
from tarvik.sandbox.jail import confined
from tarvik.sandbox.launch import launch
from tarvik.sandbox.policy import Cgroups, package_build

BUILT_MARK = ".tarvik-built"
BUILDING_MARK = ".tarvik-build"
_CHUNK = 1 << 16
DEFAULT_DISK_MB = 1024
# Below this much room left in the output tmpfs (or an eighth of a small cap), a write
# has failed for want of room.
_FULL_BYTES = 1 << 20
# In the sandbox: copy in, build (without fd 3), then say "F" (full) or "T" and the tar stream on fd 3.
# The build command is an argument ($1), never part of this script; $2 is the room below
# which the output is full; $3 the number of the files' pipe (ours), moved to 3 (bash: dash
# knows only one-digit descriptors).
_SCRIPT = r"""
eval "exec 3>&$3 $3>&-"
full=$2
if cp -R -P --preserve=mode,timestamps /src/. /bot/; then
  (cd /bot && exec /bin/sh -c "$1") 3>&-
  status=$?
else
  status=1
fi
set -- $(stat -f -c '%a %S' /bot)
if [ $(($1 * $2)) -lt "$full" ]; then printf F >&3; exit $status; fi
printf T >&3
tar -C /bot -cf - . >&3 || exit 124
exit $status
"""


@dataclass(frozen=True, slots=True)
class BuildLimits:
    seconds: float = 300.0
    memory_mb: int = 8192
    processes: int = 256
    output_bytes: int = 1 << 20   # what the build prints, kept for its log
    disk_mb: int = DEFAULT_DISK_MB  # what the build may leave, all files together


@dataclass(frozen=True, slots=True)
class BuildResult:
    manifest: Manifest
    output: str          # the built package's directory
    ok: bool
    log: str             # what the build printed (capped)
    error: str | None = None
    over_cap: bool = False  # failed on a cap of the build's: trying again changes nothing


def is_built(directory: str) -> bool:
    return os.path.isfile(os.path.join(directory, BUILT_MARK))


def default_output(source: str) -> str:
    """Where `tarvik bot build DIR` writes the build: DIR.built beside DIR."""
    return os.path.abspath(source).rstrip(os.sep) + ".built"


def is_up_to_date(source: str, output: str) -> bool:
    """Whether `output` holds a finished build made after every change to the
    files of `source` (by modification times: a file copied in with an old
    time can fool it, as it can fool make)."""
    try:
        built_at = os.lstat(os.path.join(output, BUILT_MARK)).st_mtime_ns
        newest = os.lstat(source).st_mtime_ns
        for directory, subdirectories, files in os.walk(source):
            for name in subdirectories + files:
                newest = max(newest, os.lstat(os.path.join(directory, name)).st_mtime_ns)
    except OSError:
        return False
    return newest <= built_at


def build_package(source: str, output: str, limits: BuildLimits = BuildLimits(),
                  prefix: tuple[str, ...] = ()) -> BuildResult:
    """Builds `source` into `output`. `prefix` runs before the sandbox
    (`runuser`, for a build as another user)."""
    manifest = read_manifest(source)
    source, output = os.path.realpath(source), os.path.realpath(output)
    _check_output(source, output)
    if os.path.exists(output):
        shutil.rmtree(output)
    os.mkdir(output)
    os.chmod(output, 0o755)
    _mark(output, BUILDING_MARK)
    disk = limits.disk_mb << 20
    command = manifest.build or "true"
    full = min(_FULL_BYTES, disk // 8)
    jail = confined(package_build(
        source, ["/bin/bash", "-c", _SCRIPT, "build", command, str(full)], manifest.language, disk_bytes=disk, env=manifest.env,
        limits=JailLimits(address_space_bytes=limits.memory_mb << 20, cpu_seconds=max(1, int(limits.seconds)),
                          processes=limits.processes, file_size_bytes=disk),
        cgroups=Cgroups(memory_bytes=(limits.memory_mb << 20) + disk, cpu_cores=1.0, tasks=limits.processes)))
    extractor = _Extractor(output, disk)
    log, code, timed_out = _run(jail, limits, extractor, prefix)
    if extractor.full:
        shutil.rmtree(output, ignore_errors=True)
        return BuildResult(manifest, output, False, log,
                           f"the build's files reached the cap of {limits.disk_mb} MiB (--build-disk-mb)", True)
    if timed_out:
        return _finish(manifest, output, False, log, f"the build took longer than {limits.seconds:g} s")
    if extractor.error is not None:
        shutil.rmtree(output, ignore_errors=True)
        return BuildResult(manifest, output, False, log, extractor.error)
    if code == 124 or not extractor.done:
        return _finish(manifest, output, False, log, "the build's files could not be copied out")
    if code != 0:
        return _finish(manifest, output, False, log, f"the build failed with status {code}")
    return _finish(manifest, output, True, log)


class _Extractor:
    """Reads the sandbox's answer on fd 3: "F" when its output filled the
    cap, else "T" and the output as a tar stream, extracted into `output`
    with no more than `cap` bytes of files."""

    def __init__(self, output: str, cap: int) -> None:
        self.output, self.cap = output, cap
        self.full = False
        self.done = False
        self.error: str | None = None
        self._taken = 0

    def run(self, stream) -> None:
        try:
            head = stream.read(1)
            if head == b"F":
                self.full = True
            elif head == b"T":
                with tarfile.open(fileobj=stream, mode="r|") as archive:
                    archive.extractall(self.output, filter=self._filter)
                self.done = True
        except _OverCap:
            self.full = True
        except (tarfile.TarError, OSError) as failure:
            self.error = f"the build's files could not be copied out: {failure}"
        finally:
            stream.close()

    def _filter(self, member: tarfile.TarInfo, path: str) -> tarfile.TarInfo | None:
        if os.path.normpath(member.name).split(os.sep)[0] in (BUILT_MARK, BUILDING_MARK):
            return None  # our marks are ours to set
        try:
            member = tarfile.data_filter(member, path)
        except tarfile.FilterError as refused:
            raise tarfile.TarError(f"{refused}") from None
        self._taken += member.size + 512
        if self._taken > self.cap + (1 << 20):
            raise _OverCap
        return member


class _OverCap(Exception):
    pass


def _check_output(source: str, output: str) -> None:
    if output == source or output.startswith(source + os.sep) or source.startswith(output + os.sep):
        raise PackageError(f"the output directory {output} must lie outside the source {source}")
    if os.path.exists(output):
        if not os.path.isdir(output):
            raise PackageError(f"the output {output} exists and is not a directory")
        # Only a directory we built before is replaced: never the user's files.
        if os.listdir(output) and not os.path.lexists(os.path.join(output, BUILDING_MARK)):
            raise PackageError(f"the output directory {output} is not empty and not a build of ours")


def _finish(manifest: Manifest, output: str, ok: bool, log: str, error: str | None = None) -> BuildResult:
    """Marks the output built, or leaves a failed build to read (still
    marked as ours, so the next build may replace it); the build itself
    could have written either mark."""
    _remove(os.path.join(output, BUILT_MARK))
    _mark(output, BUILDING_MARK)
    if ok:
        _mark(output, BUILT_MARK)
    return BuildResult(manifest, output, ok, log, error)


def _mark(output: str, name: str) -> None:
    path = os.path.join(output, name)
    _remove(path)
    with open(path, "x", encoding="utf-8"):
        pass


def _remove(path: str) -> None:
    """Removes what the build left at one of our marks' names, a directory included."""
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.unlink(path)


def _run(jail: Confined, limits: BuildLimits, extractor: _Extractor,
         prefix: tuple[str, ...]) -> tuple[str, int | None, bool]:
    """Runs the sandboxed build, keeping its first `output_bytes` of printed
    output, while `extractor` takes its files from their own pipe."""
    reader, writer = os.pipe()
    try:
        argv = [*jail.argv, str(writer)]
        launched = launch(Confined(argv, jail.env, jail.policy), prefix=prefix, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True,
                          pass_fds=(writer,))
    except BaseException:
        os.close(reader)
        raise
    finally:
        os.close(writer)
    taker = threading.Thread(target=extractor.run, args=(open(reader, "rb", buffering=_CHUNK),), daemon=True)
    taker.start()
    process = launched.process
    assert process.stdout is not None
    kept = bytearray()
    dropped = 0
    deadline = time.monotonic() + limits.seconds
    timed_out = False
    try:
        fd = process.stdout.fileno()
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                timed_out = True
                break
            if not select.select([fd], [], [], min(left, 1.0))[0]:
                continue
            chunk = os.read(fd, _CHUNK)
            if not chunk:
                break
            room = limits.output_bytes - len(kept)
            kept += chunk[:max(room, 0)]
            dropped += max(len(chunk) - max(room, 0), 0)
        while not timed_out and taker.is_alive():  # the files may still be coming after the printed output
            left = deadline - time.monotonic()
            if left <= 0:
                timed_out = True
                break
            taker.join(min(left, 1.0))
    finally:
        # Killing bwrap ends the sandbox's whole PID namespace (and with it the writer of the files).
        if process.poll() is None and timed_out:
            process.kill()
        code = process.wait()
        process.stdout.close()
        taker.join()
        launched.release()
    log = kept.decode("utf-8", "replace")
    if dropped:
        log += f"\n[tarvik: {dropped} more bytes of build output dropped]\n"
    return log, code, timed_out

"""Building a bot package in the sandbox.

The source is copied into the output directory (symbolic links copied as
links, so a link cannot pull a file of the runner's into the package), and
the build command runs there under `/bin/sh`, inside a sandbox whose only
writable places are that directory and its scratch: no network, a wall-clock
timeout, memory, CPU and process limits, its output capped. The source is
never written. A finished build leaves `BUILT_MARK` in the output, which is
what makes the directory playable.
"""

from __future__ import annotations

import os
import select
import shutil
import subprocess
import time
from dataclasses import dataclass

from tarvik.packages.manifest import Manifest, PackageError, read_manifest
from tarvik.sandbox import Confined, JailLimits, confine
from tarvik.sandbox.launch import launch

BUILT_MARK = ".tarvik-built"
BUILDING_MARK = ".tarvik-build"
_CHUNK = 1 << 16


@dataclass(frozen=True, slots=True)
class BuildLimits:
    seconds: float = 300.0
    memory_mb: int = 8192
    processes: int = 256
    output_bytes: int = 1 << 20


@dataclass(frozen=True, slots=True)
class BuildResult:
    manifest: Manifest
    output: str          # the built package's directory
    ok: bool
    log: str             # what the build printed (capped)
    error: str | None = None


def is_built(directory: str) -> bool:
    return os.path.isfile(os.path.join(directory, BUILT_MARK))


def build_package(source: str, output: str, limits: BuildLimits = BuildLimits()) -> BuildResult:
    manifest = read_manifest(source)
    source, output = os.path.realpath(source), os.path.realpath(output)
    _check_output(source, output)
    if os.path.exists(output):
        shutil.rmtree(output)
    try:
        shutil.copytree(source, output, symlinks=True)
    except (OSError, shutil.Error) as failure:
        raise PackageError(f"cannot copy {source} to {output}: {failure}") from None
    os.chmod(output, 0o755)
    _mark(output, BUILDING_MARK)
    if manifest.build is None:
        return _finish(manifest, output, True, "")
    jail = confine(["/bin/sh", "-c", manifest.build], bot_dir=output, writable=(output,), env=manifest.env,
                   limits=JailLimits(address_space_bytes=limits.memory_mb << 20, memory_bytes=limits.memory_mb << 20,
                                     cpu_seconds=max(1, int(limits.seconds)), processes=limits.processes,
                                     file_size_bytes=1 << 30))
    log, code, timed_out = _run(jail, limits)
    if timed_out:
        return _finish(manifest, output, False, log, f"the build took longer than {limits.seconds:g} s")
    if code != 0:
        return _finish(manifest, output, False, log, f"the build failed with status {code}")
    return _finish(manifest, output, True, log)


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
    built = os.path.join(output, BUILT_MARK)
    if os.path.lexists(built):
        os.unlink(built)
    if ok:
        _mark(output, BUILT_MARK)
    return BuildResult(manifest, output, ok, log, error)


def _mark(output: str, name: str) -> None:
    path = os.path.join(output, name)
    if os.path.lexists(path):
        os.unlink(path)
    with open(path, "x", encoding="utf-8"):
        pass


def _run(jail: Confined, limits: BuildLimits) -> tuple[str, int | None, bool]:
    """Runs the sandboxed build, keeping its first `output_bytes` of output."""
    launched = launch(jail, kind="build", stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                      start_new_session=True)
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
    finally:
        # Killing bwrap ends the sandbox's whole PID namespace.
        if process.poll() is None and timed_out:
            process.kill()
        code = process.wait()
        process.stdout.close()
        launched.release()
    log = kept.decode("utf-8", "replace")
    if dropped:
        log += f"\n[tarvik: {dropped} more bytes of build output dropped]\n"
    return log, code, timed_out

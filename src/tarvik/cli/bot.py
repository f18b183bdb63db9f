"""`tarvik bot build DIR` and `tarvik bot check DIR`: bot packages.

`build` runs the package's build step in the sandbox and writes the built
package to its own directory (the source is only read). `check` builds it
into a temporary directory and plays a match against `builtin:greedy` (an
opponent that survives, so the bot plays long enough for a fault to show) on
each of two maps, the second as large as the arena plays by default, then
says on one screen what went wrong, if anything: the build's errors, a
crash, a timeout or invalid answers.
"""

from __future__ import annotations

import argparse
import os
import shutil
import tempfile
import time
from typing import Any

from tarvik.cli.options import DefaultsShown, positive
from tarvik.errors import UsageError
from tarvik.maps import MapNotFound
from tarvik.maps import resolve as resolve_map
from tarvik.maps.decode import read_header
from tarvik.packages import BuildLimits, BuildResult, build_package, default_output, is_package
from tarvik.runner.smoke import OPPONENT, SMOKE_MAPS, SMOKE_TURNS, play_smoke_match
from tarvik.sandbox import unsupported_reason

LOG_LINES = 15


def register(subparsers: Any) -> None:
    parser = subparsers.add_parser("bot", help="build and check bot packages (a directory with bot.toml)",
                                   description="Bot packages: build one in the sandbox, or check that it "
                                               "builds and plays.")
    commands = parser.add_subparsers(dest="bot_command", required=True, metavar="ACTION",
                                     parser_class=type(parser))
    build = commands.add_parser("build", help="build a package into a directory of its own",
                                formatter_class=DefaultsShown)
    build.add_argument("package", metavar="DIR", help="the package's directory (holds bot.toml)")
    build.add_argument("--out", metavar="DIR", help="where the built package goes (default: DIR.built beside it; "
                                                    "replaced if it holds an earlier build)")
    _build_options(build)
    build.set_defaults(run=run_build)
    check = commands.add_parser("check", help=f"build a package and play {OPPONENT} on "
                                              f"{' and '.join(SMOKE_MAPS)}",
                                formatter_class=DefaultsShown)
    check.add_argument("package", metavar="DIR", help="the package's directory (holds bot.toml)")
    check.add_argument("--map", action="append", metavar="MAP",
                       help=f"map of a match (file or name of a pool map; repeat for more; default: "
                            f"{', '.join(SMOKE_MAPS)})")
    check.add_argument("--max-turns", type=positive, default=SMOKE_TURNS, metavar="N", help="turns of each match")
    _build_options(check)
    check.set_defaults(run=run_check)


def _build_options(parser: argparse.ArgumentParser) -> None:
    defaults = BuildLimits()
    parser.add_argument("--build-seconds", type=positive, default=int(defaults.seconds), metavar="S",
                        help="wall-clock limit of the build")
    parser.add_argument("--build-memory-mb", type=positive, default=defaults.memory_mb, metavar="MB",
                        help="address-space limit of each build process")
    parser.add_argument("--build-disk-mb", type=positive, default=defaults.disk_mb, metavar="MB",
                        help="what the build may leave, all its files together (held while it runs)")


def _limits(args: argparse.Namespace) -> BuildLimits:
    return BuildLimits(seconds=float(args.build_seconds), memory_mb=args.build_memory_mb, disk_mb=args.build_disk_mb)


def _checked_package(path: str) -> str:
    if not os.path.isdir(path):
        raise UsageError(f"bot package not found: {path}")
    if not is_package(path):
        raise UsageError(f"{path} is not a bot package: it has no bot.toml")
    reason = unsupported_reason()
    if reason is not None:
        raise UsageError(f"bot packages are built in the sandbox: {reason}")
    return path


def _report_build(build: BuildResult, seconds: float) -> None:
    manifest = build.manifest
    if build.ok:
        print(f"{manifest.name} ({manifest.language}): built in {seconds:.1f} s")
        return
    print(f"{manifest.name} ({manifest.language}): build failed: {build.error}")
    lines = build.log.rstrip().splitlines()
    for line in lines[-LOG_LINES:]:
        print(f"  | {line}")


def run_build(args: argparse.Namespace) -> int:
    source = _checked_package(args.package)
    output = args.out or default_output(source)
    started = time.monotonic()
    build = build_package(source, output, _limits(args))
    _report_build(build, time.monotonic() - started)
    if build.ok:
        print(f"built package: {build.output}")
    return 0 if build.ok else 1


def run_check(args: argparse.Namespace) -> int:
    source = _checked_package(args.package)
    maps = []
    for name in args.map or SMOKE_MAPS:
        try:
            text = resolve_map(name)
            read_header(text)  # a map that does not parse is refused before the build
        except (MapNotFound, OSError, ValueError) as failure:
            raise UsageError(f"cannot read map {name}: {failure}") from None
        maps.append((name, text))
    work = tempfile.mkdtemp(prefix="tarvik-check-")
    try:
        started = time.monotonic()
        build = build_package(source, os.path.join(work, "package"), _limits(args))
        _report_build(build, time.monotonic() - started)
        if not build.ok:
            return 1
        for number, (name, map_text) in enumerate(maps):
            if _smoke_match(build.output, name, map_text, args, os.path.join(work, f"bot-{number}.log")):
                return 1
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


def _smoke_match(package: str, name: str, map_text: str, args: argparse.Namespace, log_path: str) -> int:
    smoke = play_smoke_match(package, log_path, map_text=map_text, map_name=name, turns=args.max_turns)
    result, bot = smoke.result, smoke.bot
    print(f"match against {OPPONENT} on {name}, {result.turns} turns ({result.finished_reason}): "
          f"{bot.status}, score {bot.score}, "
          f"{bot.orders_dropped} orders dropped, {bot.time_ms / max(result.turns, 1):.1f} ms a turn")
    for reason, count in sorted(bot.dropped_by_reason.items()):
        print(f"  dropped: {count} {reason}")
    if bot.error:
        print(f"  error: {bot.error}")
    if smoke.stderr_tail:
        print("  stderr of the bot (last lines):")
        for line in smoke.stderr_tail:
            print(f"  | {line}")
    return 0 if smoke.ok else 1

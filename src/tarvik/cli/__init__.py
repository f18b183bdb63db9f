"""The `tarvik` command: one subcommand per module of this package.

Each module named in `SUBCOMMANDS` has `register(subparsers)`, which adds its
parser and sets `run=function(args) -> exit status`. Bad usage is one line on
stderr and exit status 2, never a usage dump; Ctrl-C is status 130 and a
closed standard output (`| head`) status 141, silently, as for the shell's tools.
"""

from __future__ import annotations

import argparse
import importlib
import os
import select
import sys
from collections.abc import Sequence
from importlib import metadata

from tarvik.errors import UsageError

SUBCOMMANDS = ("play", "verify", "view", "maps", "tournament", "leaderboard", "bot", "kit", "arena")
USAGE_ERROR = 2
DISTRIBUTION = "tarvik_ai"

__all__ = ["USAGE_ERROR", "SUBCOMMANDS", "Parser", "UsageError", "build_parser", "main"]


class Parser(argparse.ArgumentParser):
    def error(self, message: str) -> None:  # type: ignore[override]
        raise UsageError(message)


class ShowVersion(argparse.Action):
    """`--version`: the installed package's version, looked up only when asked
    for (reading the metadata costs every other command nothing)."""

    def __init__(self, option_strings: Sequence[str], dest: str = argparse.SUPPRESS,
                 default: str = argparse.SUPPRESS, help: str | None = None) -> None:
        super().__init__(option_strings, dest=dest, default=default, nargs=0, help=help)

    def __call__(self, parser: argparse.ArgumentParser, *unused: object) -> None:
        try:
            version = metadata.version(DISTRIBUTION)
        except metadata.PackageNotFoundError:
            raise UsageError(f"no version to show: the {DISTRIBUTION} package is not installed") from None
        print(f"tarvik {version}")
        parser.exit(0)


def build_parser() -> Parser:
    parser = Parser(prog="tarvik", description="Matches, replays, maps and tournaments of the tarvik game.")
    parser.add_argument("--version", action=ShowVersion, help="show the installed version and exit")
    subparsers = parser.add_subparsers(dest="command", required=True, metavar="COMMAND",
                                       parser_class=Parser)
    for name in SUBCOMMANDS:
        try:
            module = importlib.import_module(f"tarvik.cli.{name}")
        except ModuleNotFoundError as missing:
            if missing.name != f"tarvik.cli.{name}":
                raise
            continue
        module.register(subparsers)
    return parser


CLOSED_OUTPUT = 128 + 13  # as if ended by SIGPIPE, like the shell's tools


def main(argv: Sequence[str] | None = None) -> int:
    try:
        args = build_parser().parse_args(argv)
        return int(args.run(args) or 0)
    except UsageError as failure:
        print(f"tarvik: error: {failure}", file=sys.stderr)
        return USAGE_ERROR
    except KeyboardInterrupt:
        print("tarvik: interrupted", file=sys.stderr)
        return 130
    except BrokenPipeError:
        if not _output_reader_gone():
            raise
        # The reader of our output went away (`tarvik play --watch | head`):
        # end quietly with the status of a tool that SIGPIPE ended, and let
        # nothing more be written to the closed pipe at exit.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return CLOSED_OUTPUT


def _output_reader_gone() -> bool:
    """Whether standard output is a pipe that nobody reads any more."""
    try:
        poller = select.poll()
        poller.register(sys.stdout.fileno(), 0)
        return any(events & select.POLLERR for _, events in poller.poll(0))
    except (OSError, ValueError):
        return False

"""The `tarvik` command: one subcommand per module of this package.

Each module named in `SUBCOMMANDS` has `register(subparsers)`, which adds its
parser and sets `run=function(args) -> exit status`. Bad usage is one line on
stderr and exit status 2, never a usage dump.
"""

from __future__ import annotations

import argparse
import importlib
import sys
from collections.abc import Sequence
from importlib import metadata

from tarvik.errors import UsageError

SUBCOMMANDS = ("play", "verify", "view", "maps", "tournament", "leaderboard", "bot", "arena")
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

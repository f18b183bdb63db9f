"""`tarvik leaderboard`: the ratings and standings of a tournament journal."""

from __future__ import annotations

import argparse
import sys
from pathlib import Path
from typing import Any

import orjson

from tarvik.cli.display import console
from tarvik.errors import UsageError
from tarvik.tournament.journal import JournalError, read
from tarvik.tournament.leaderboard import PIPED_WIDTH, show, to_json
from tarvik.tournament.ratings import from_entries


def register(subparsers: Any) -> None:
    parser = subparsers.add_parser(
        "leaderboard", help="print the leaderboard of a tournament journal",
        description="Recomputes the ratings from a tournament journal, in match order, and prints them.")
    parser.add_argument("journal", type=Path, metavar="JOURNAL", help="the journal of a tournament (JSON lines)")
    parser.add_argument("--json", action="store_true", help="print it as one JSON object")
    parser.set_defaults(run=run)


def run(args: argparse.Namespace) -> int:
    if not args.journal.is_file():
        raise UsageError(f"{args.journal}: no such journal")
    try:
        entries = read(args.journal)
    except JournalError as failure:
        raise UsageError(str(failure)) from None
    except OSError as failure:
        raise UsageError(f"{args.journal}: {failure.strerror or failure}") from None
    # Every entry was checked as it was read: rating it cannot fail.
    ratings = from_entries(entries)
    if args.json:
        sys.stdout.buffer.write(orjson.dumps(to_json(ratings)) + b"\n")
    else:
        show(ratings, console(PIPED_WIDTH))  # a closed output ends as every command's does
    return 0

"""`tarvik verify RECORD`: re-play a match record through the engine.

Exit status 0 when every turn's orders are those the rules of play make and
the re-play ends as recorded; 1 with the first difference otherwise; 2 when
the file cannot be read or is not a match record.
"""

from __future__ import annotations

import argparse
from typing import Any

from tarvik import record as match_record
from tarvik.errors import UsageError
from tarvik.runner.verify import verify_record

DIFFERENT = 1


def register(subparsers: Any) -> None:
    parser = subparsers.add_parser("verify", help="re-play a match record and check it",
                                   description="Re-play a match record (tarvik play --record) through the "
                                               "engine: every turn's orders must be those the rules of play "
                                               "make, and the result the same.")
    parser.add_argument("record", metavar="RECORD", help="the match record (JSON)")
    parser.set_defaults(run=run)


def run(args: argparse.Namespace) -> int:
    try:
        record = match_record.read(args.record)
    except OSError as failure:
        raise UsageError(f"cannot read {args.record}: {failure.strerror}") from None
    except match_record.RecordError as failure:
        raise UsageError(f"{args.record}: not a match record: {failure}") from None
    differences = verify_record(record)
    if differences:
        more = f" (and {len(differences) - 1} more)" if len(differences) > 1 else ""
        print(f"{args.record}: differs: {differences[0]}{more}")
        return DIFFERENT
    result = record.result
    print(f"{args.record}: ok, {result.turns} turns re-played, {result.finished_reason}, "
          f"winner {result.winner}, scores {result.scores}")
    return 0

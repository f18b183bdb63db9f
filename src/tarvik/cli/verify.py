"""`tarvik verify RECORD`: re-play a match record through the engine.

Exit status 0 when every order was legal and the re-play ends as recorded;
1 with the first difference otherwise; 2 when the file cannot be read.
"""

from __future__ import annotations

import argparse
import json
from typing import Any

from tarvik.errors import UsageError
from tarvik.runner.verify import verify_record

DIFFERENT = 1


def register(subparsers: Any) -> None:
    parser = subparsers.add_parser("verify", help="re-play a match record and check it",
                                   description="Re-play a match record (tarvik play --record) through the "
                                               "engine: every order must have been legal and the result the same.")
    parser.add_argument("record", metavar="RECORD", help="the match record (JSON)")
    parser.set_defaults(run=run)


def run(args: argparse.Namespace) -> int:
    try:
        with open(args.record, "rb") as f:
            record = json.loads(f.read())
    except OSError as failure:
        raise UsageError(f"cannot read {args.record}: {failure.strerror}") from None
    except ValueError as failure:
        raise UsageError(f"{args.record} is not JSON: {failure}") from None
    differences = verify_record(record)
    if differences:
        more = f" (and {len(differences) - 1} more)" if len(differences) > 1 else ""
        print(f"{args.record}: differs: {differences[0]}{more}")
        return DIFFERENT
    result = record["result"]
    print(f"{args.record}: ok, {result['turns']} turns re-played, {result['finished_reason']}, "
          f"winner {result['winner']}, scores {result['scores']}")
    return 0

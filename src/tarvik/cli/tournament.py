"""`tarvik tournament`: many rated matches between bots, resumable from a journal."""

from __future__ import annotations

import argparse
import math
import os
import sys
from pathlib import Path
from typing import Any

import orjson

from tarvik.cli.display import console
from tarvik.cli.options import (DefaultsShown, add_match_options, bot_limits, game_config, natural, positive,
                                sandboxed, time_control)
from tarvik.errors import UsageError
from tarvik.tournament import map_set
from tarvik.tournament.leaderboard import PIPED_WIDTH, LiveBoard, show, to_json
from tarvik.tournament.run import Tournament, TournamentError, TournamentWriteError, run_tournament

# A file of the tournament could not be written, or the system refused
# something it needed; the journal keeps every finished match.
FAILED = 1


def register(subparsers: Any) -> None:
    parser = subparsers.add_parser(
        "tournament", help="play a rated tournament between bots",
        description="Plays many matches between the bots and rates them. Every finished match is "
                    "appended to the journal at once; running the same command again resumes the "
                    "tournament from its journal without repeating finished matches.",
        formatter_class=DefaultsShown)
    parser.add_argument("bots", nargs="+", metavar="BOT",
                        help='a bot command ("python3 mybot.py") or builtin:NAME')
    parser.add_argument("--maps", metavar="NAME,NAME…|DIR",
                        help="maps of the pool or map files, separated by commas, or a directory of "
                             "NAME.map files (default: the whole pool)")
    parser.add_argument("--games", type=positive, metavar="N",
                        help="total number of matches (default: one full fair rotation for few bots, "
                             "ten rounds of matchmaking for many)")
    parser.add_argument("--seed", type=natural, default=0, metavar="S",
                        help="the tournament's seed; match i's seed is derived from it and i")
    parser.add_argument("--players-per-game", type=positive, metavar="K",
                        help="players in each match; only maps for K players are used "
                             "(default: the maps' number of players)")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--jobs", type=positive, metavar="J",
                       help="matches at once in worker processes; 1 plays them in this process "
                            "(default: the number of CPUs)")
    where.add_argument("--ray", nargs="?", const="", metavar="ADDRESS",
                       help="run matches as Ray tasks: on a local Ray instance, or on the running "
                            "cluster at ADDRESS (needs the ray extra)")
    parser.add_argument("--journal", type=Path, default=Path("tournament.jsonl"), metavar="FILE",
                        help="the JSON-lines journal; match records go to FILE's name with .records beside it")
    parser.add_argument("--match-timeout", type=float, metavar="SECONDS",
                        help="give up on a match attempt after this long (default: derived from "
                             "--max-turns and the time control)")
    parser.add_argument("--json", action="store_true", help="print the final leaderboard as JSON")
    add_match_options(parser)
    parser.set_defaults(run=run)


def backend_factory(args: argparse.Namespace) -> Any:
    if args.ray is not None:
        def ray_backend() -> Any:
            from tarvik.tournament.backends import RayBackend
            try:
                return RayBackend(args.ray or None)
            except ImportError:
                raise UsageError("--ray needs Ray: pip install 'tarvik_ai[ray]'") from None
            except ConnectionError as failure:
                raise UsageError(f"--ray {args.ray}: {failure}") from None
        return ray_backend
    jobs = args.jobs or len(os.sched_getaffinity(0))
    if jobs == 1:
        from tarvik.tournament.backends import SerialBackend
        return SerialBackend
    from tarvik.tournament.backends import PoolBackend
    return lambda: PoolBackend(jobs)


def _system_failure(failure: OSError) -> str:
    where = f" ({failure.filename})" if failure.filename else ""
    return f"{failure.strerror or failure}{where}"


def run(args: argparse.Namespace) -> int:
    if args.match_timeout is not None and not 0 < args.match_timeout < math.inf:
        raise UsageError("--match-timeout must be a positive number of seconds")
    try:
        maps = map_set.load(args.maps)
    except (ValueError, OSError) as failure:
        raise UsageError(str(failure)) from None
    tournament = Tournament(bots=list(args.bots), maps=maps, journal=args.journal, games=args.games,
                            seed=args.seed, players_per_game=args.players_per_game,
                            config=game_config(args, seed=0), time_control=time_control(args),
                            limits=bot_limits(args), line_cap=args.line_cap, sandbox=sandboxed(args),
                            match_timeout_s=args.match_timeout)
    try:
        with LiveBoard() as board:
            ratings = run_tournament(tournament, backend_factory(args), board)
    except TournamentError as failure:
        raise UsageError(str(failure)) from None
    except (TournamentWriteError, OSError) as failure:
        reason = str(failure) if isinstance(failure, TournamentWriteError) else _system_failure(failure)
        print(f"tarvik: error: {reason}; the journal {args.journal} keeps every finished match: run the "
              "same command again to resume", file=sys.stderr)
        return FAILED
    except KeyboardInterrupt:
        print(f"tarvik: stopped; the journal {args.journal} keeps every finished match: run the same "
              "command again to resume", file=sys.stderr)
        raise
    if args.json:
        sys.stdout.buffer.write(orjson.dumps(to_json(ratings)) + b"\n")
    else:
        show(ratings, console(PIPED_WIDTH))  # a closed output ends as every command's does
        print(f"journal: {args.journal}, match records: {tournament.records_dir}/")
    return 0

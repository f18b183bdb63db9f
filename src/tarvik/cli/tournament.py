"""`tarvik tournament`: many rated matches between bots, resumable from a journal."""

from __future__ import annotations

import argparse
import os
import sys
from dataclasses import fields
from pathlib import Path
from typing import Any

import orjson

from tarvik.errors import UsageError
from tarvik.config import GameConfig, TimeControl
from tarvik.tournament import map_set
from tarvik.tournament.leaderboard import LiveBoard, show, to_json
from tarvik.tournament.run import Tournament, TournamentError, run_tournament

GAME_HELP = {
    "fov_radius2": "squared radius of an ant's field of vision",
    "attack_radius2": "squared radius of combat",
    "food_radius2": "squared radius within which ants gather food",
    "food_rate": "food spawned per player every turn",
    "max_turns": "turn limit",
    "max_colony_size": "the most ants a colony may hold",
}
TIME_HELP = {
    "turn_ms": "time a bot may take for a turn, in ms",
    "bank_ms": "extra time a bot may draw on over the whole game, in ms",
    "first_turn_ms": "time for the first turn (the bot also starts up then), in ms",
}


def positive(text: str) -> int:
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1, not {value}")
    return value


def add_game_and_time_options(parser: argparse.ArgumentParser) -> None:
    """The game parameters and the time control, as `tarvik play` takes them."""
    game = parser.add_argument_group("game")
    for name, text in GAME_HELP.items():
        default = GameConfig.__dataclass_fields__[name].default
        game.add_argument("--" + name.replace("_", "-"), type=int, default=default, metavar="N",
                          help=f"{text} (default {default})")
    clock = parser.add_argument_group("time control")
    for name, text in TIME_HELP.items():
        default = TimeControl.__dataclass_fields__[name].default
        clock.add_argument("--" + name.replace("_", "-"), type=int, default=default, metavar="MS",
                           help=f"{text} (default {default})")


def game_config(args: argparse.Namespace) -> GameConfig:
    return GameConfig(**{f.name: getattr(args, f.name) for f in fields(GameConfig) if f.name in GAME_HELP})


def time_control(args: argparse.Namespace) -> TimeControl:
    return TimeControl(**{name: getattr(args, name) for name in TIME_HELP})


def register(subparsers: Any) -> None:
    parser = subparsers.add_parser(
        "tournament", help="play a rated tournament between bots",
        description="Plays many matches between the bots and rates them. Every finished match is "
                    "appended to the journal at once; running the same command again resumes the "
                    "tournament from its journal without repeating finished matches.")
    parser.add_argument("bots", nargs="+", metavar="BOT",
                        help='a bot command ("python3 mybot.py") or builtin:NAME')
    parser.add_argument("--maps", metavar="NAME,NAME…|DIR",
                        help="maps of the pool or map files, separated by commas, or a directory of "
                             "NAME.map files (default: the whole pool)")
    parser.add_argument("--games", type=positive, metavar="N",
                        help="total number of matches (default: one full fair rotation for few bots, "
                             "ten rounds of matchmaking for many)")
    parser.add_argument("--seed", type=int, default=0, metavar="S",
                        help="the tournament's seed; match i's seed is derived from it and i (default 0)")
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
                        help="the JSON-lines journal (default tournament.jsonl); match records go "
                             "to FILE's name with .records beside it")
    parser.add_argument("--match-timeout", type=float, metavar="SECONDS",
                        help="give up on a match attempt after this long (default: derived from "
                             "--max-turns and the time control)")
    parser.add_argument("--json", action="store_true", help="print the final leaderboard as JSON")
    add_game_and_time_options(parser)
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


def run(args: argparse.Namespace) -> int:
    if args.match_timeout is not None and args.match_timeout <= 0:
        raise UsageError("--match-timeout must be positive")
    try:
        maps = map_set.load(args.maps)
    except (ValueError, OSError) as failure:
        raise UsageError(str(failure)) from None
    tournament = Tournament(bots=list(args.bots), maps=maps, journal=args.journal, games=args.games,
                            seed=args.seed, players_per_game=args.players_per_game,
                            config=game_config(args), time_control=time_control(args),
                            match_timeout_s=args.match_timeout)
    try:
        with LiveBoard() as board:
            ratings = run_tournament(tournament, backend_factory(args), board)
    except TournamentError as failure:
        raise UsageError(str(failure)) from None
    except KeyboardInterrupt:
        print(f"tarvik: stopped; the journal {args.journal} keeps every finished match: run the same "
              "command again to resume", file=sys.stderr)
        raise
    if args.json:
        sys.stdout.buffer.write(orjson.dumps(to_json(ratings)) + b"\n")
    else:
        show(ratings)
        print(f"journal: {args.journal}, match records: {tournament.records_dir}/")
    return 0

"""`tarvik play BOT BOT... --map MAP`: one match between bots
(`--from RECORD --turn T`: a recorded match, restarted at turn T).

Everything that can be checked is checked before any bot starts: the map,
the number of bots against the map's players, every bot command, the replay,
record and log paths. Bad usage is one line on stderr and exit status 2; a
played match exits 0 whatever the bots did, or 3 when its replay or record
could not be written (the result is shown, and the record written when only
the replay failed).
"""

from __future__ import annotations

import argparse
import hashlib
import json
import os
import shutil
import signal
import sys
import tempfile
from collections.abc import Iterator
from contextlib import contextmanager
from typing import Any


from tarvik import files
from tarvik import record as match_record
from tarvik.cli.display import Progress, Watch, print_result
from tarvik.cli.options import (CLOCK_MAX_MS, DefaultsShown, add_match_options, bot_limits, game_config, natural,
                                positive, sandboxed, time_control, whole)
from tarvik.config import GameConfig
from tarvik.engine import EngineError, new_game
from tarvik.maps import MapNotFound
from tarvik.maps import resolve as resolve_map
from tarvik.errors import UsageError
from tarvik.runner import MatchResult, ReplayNotSaved, play_match
from tarvik.runner.bot_limits import DEFAULT_LOG_CAP
from tarvik.runner.match import Fork
from tarvik.runner.verify import verify_record
from tarvik.runner.seats import BUILTIN_PREFIX, make_seat
from tarvik.runner.transcript import file_name as transcript_file_name


# A match played to its end, one of whose output files (the replay, the record)
# could not be written.
OUTPUT_NOT_WRITTEN = 3


def register(subparsers: Any) -> None:
    parser = subparsers.add_parser(
        "play", help="play one match between bots",
        description="Play one match. A BOT is a command line run as a child process "
                    "(\"python3 mybot.py\", \"./mybot\"; quote it as one argument) or builtin:NAME "
                    "for a starter bot run in-process (random, greedy, hunter).",
        formatter_class=DefaultsShown)
    parser.add_argument("bots", nargs="+", metavar="BOT", help="one bot per player of the map, in seat order")
    parser.add_argument("--map", help="map file (or the name of a map of the pool); required unless --from")
    parser.add_argument("--from", dest="fork_from", metavar="RECORD",
                        help="restart the match of this match record at --turn T: same map, parameters "
                             "and seed, the recorded orders up to T, then the given bots play on")
    parser.add_argument("--turn", type=natural, metavar="T", help="with --from, the turn to restart at")
    parser.add_argument("--transcript", metavar="DIR",
                        help="write each seat's transcript there (playerN.jsonl.xz): every line sent and "
                             "received with its time, the dropped orders and why")
    parser.add_argument("--replay", metavar="PATH", help="write the replay of the game there")
    parser.add_argument("--record", metavar="PATH",
                        help="write the match record there (re-play it with `tarvik verify`)")
    parser.add_argument("--view", action="store_true",
                        help="at the end, write the replay viewer (an HTML page) next to the replay")
    parser.add_argument("--log-dir", metavar="DIR",
                        help="directory for the bots' stderr logs (default: a new temporary directory, "
                             "removed at the end when no bot wrote to its stderr)")
    parser.add_argument("--log-cap", type=natural, default=DEFAULT_LOG_CAP, metavar="BYTES",
                        help="bytes of stderr kept per bot; the rest is discarded")
    parser.add_argument("--cwd", metavar="DIR", help="working directory of the bot programs (default: this one)")
    output = parser.add_mutually_exclusive_group()
    output.add_argument("--json", action="store_true", help="print the result as one JSON object instead of a table")
    output.add_argument("--watch", action="store_true", help="draw the board every turn")
    parser.add_argument("--watch-every", type=positive, default=1, metavar="N",
                        help="with --watch, draw the board every N turns")
    parser.add_argument("--watch-delay", type=whole(0, CLOCK_MAX_MS), default=0, metavar="MS",
                        help="with --watch, pause this long after each drawing")
    add_match_options(parser, seed_help="seed of the game's random generator")
    parser.set_defaults(run=run)


def read_map(name_or_path: str) -> str:
    """The map text of a map file or of a pool map's name."""
    try:
        return resolve_map(name_or_path)
    except MapNotFound as failure:
        raise UsageError(str(failure)) from None
    except (OSError, UnicodeDecodeError, ValueError) as failure:
        raise UsageError(f"cannot read map {name_or_path}: {_reason(failure)}") from None


def _reason(failure: BaseException) -> str:
    return getattr(failure, "strerror", None) or str(failure)


def map_players(map_text: str, name: str, config: GameConfig) -> int:
    try:
        game = new_game(map_text, config)
    except (EngineError, OverflowError, ValueError) as failure:
        raise UsageError(f"map {name}: {failure}") from None
    return int(game.players())


def check_writable(path: str, what: str) -> None:
    """Fails now, not after the game, if `path` cannot be written. Opens
    nothing: a FIFO's reader must still be there when the output comes."""
    if os.path.isdir(path):
        raise UsageError(f"cannot write the {what} to {path}: it is a directory")
    problem = files.check_writable(path)
    if problem == "no such directory":
        raise UsageError(f"cannot write the {what} to {path}: there is no directory {_first_missing(path)}")
    if problem is not None:
        raise UsageError(f"cannot write the {what} to {path}: {problem}")


def _first_missing(path: str) -> str:
    """The first folder on the way to `path` that does not exist."""
    folder = os.path.dirname(path) or os.curdir
    while os.path.dirname(folder) not in ("", folder) and not os.path.isdir(os.path.dirname(folder)):
        folder = os.path.dirname(folder)
    return folder


def _log_dir(args: argparse.Namespace) -> str | None:
    if not any(not bot.startswith(BUILTIN_PREFIX) for bot in args.bots):
        return None
    if args.log_dir is None:
        return tempfile.mkdtemp(prefix="tarvik-logs-")
    try:
        os.makedirs(args.log_dir, exist_ok=True)
    except OSError as failure:
        raise UsageError(f"cannot create the log directory {args.log_dir}: {failure.strerror}") from None
    if not os.access(args.log_dir, os.W_OK):
        raise UsageError(f"cannot write logs to {args.log_dir}: permission denied")
    return args.log_dir


def _settle_logs(temporary: str | None, result: MatchResult) -> str | None:
    """The temporary log folder when a bot wrote to its stderr (the result
    names it); otherwise it is removed, and no player has a log."""
    if temporary is None:
        return None
    if any(player.log and os.path.isfile(player.log) and os.path.getsize(player.log) > 0
           for player in result.players):
        return temporary
    shutil.rmtree(temporary, ignore_errors=True)
    for player in result.players:
        player.log = None
    return None


@contextmanager
def _terminate_as_interrupt() -> Iterator[None]:
    """SIGTERM unwinds like Ctrl-C, so the bots are killed and the terminal restored."""
    def interrupt(signum: int, frame: Any) -> None:
        raise KeyboardInterrupt

    previous = signal.signal(signal.SIGTERM, interrupt)
    try:
        yield
    finally:
        signal.signal(signal.SIGTERM, previous)


def _write_viewer(replay: str, record: dict[str, Any], transcripts: str | None) -> str | None:
    from tarvik.viewer import ReplayError, write_viewer

    try:
        return str(write_viewer(replay, record=record, transcripts=transcripts))
    except (ReplayError, OSError) as failure:  # the match is played; say why there is no page
        print(f"tarvik: no viewer written: {_reason(failure)}", file=sys.stderr)
        return None


def _transcript_dir(path: str | None) -> str | None:
    if path is None:
        return None
    try:
        os.makedirs(path, exist_ok=True)
    except OSError as failure:
        raise UsageError(f"cannot create the transcript directory {path}: {failure.strerror}") from None
    if not os.access(path, os.W_OK | os.X_OK):
        raise UsageError(f"cannot write transcripts to {path}: permission denied")
    return path


def _write_transcripts(folder: str, seats: list[Any]) -> str | None:
    """Writes every seat's transcript; on failure the one-line reason."""
    for player, seat in enumerate(seats):
        path = os.path.join(folder, transcript_file_name(player))
        try:
            seat.transcript.write(path)
        except OSError as failure:
            return f"the transcript was not written to {path}: {_reason(failure)}"
    return None


def run(args: argparse.Namespace) -> int:
    clock = time_control(args)
    limits = bot_limits(args)
    fork: Fork | None = None
    if args.fork_from is not None:
        map_text, config, fork, name = _fork_point(args)
    else:
        if args.turn is not None:
            raise UsageError("--turn needs --from RECORD")
        if args.map is None:
            raise UsageError("the following arguments are required: --map (or --from RECORD --turn T)")
        config = game_config(args, args.seed)
        map_text, name = read_map(args.map), args.map
    players = map_players(map_text, name, config)
    if players != len(args.bots):
        raise UsageError(f"the map {name} is for {players} players, but {len(args.bots)} "
                         f"bot{'s were' if len(args.bots) != 1 else ' was'} given")
    if args.cwd is not None and not os.path.isdir(args.cwd):
        raise UsageError(f"bot working directory not found: {args.cwd}")
    sandbox = sandboxed(args)
    # Every command is checked before the first bot starts.
    seat_args = [(player, bot) for player, bot in enumerate(args.bots)]
    for player, bot in seat_args:
        make_seat(bot, player, config.seed, clock, cwd=args.cwd, sandbox=sandbox)
    if args.view and not args.replay:
        raise UsageError("--view needs --replay PATH: the viewer shows the replay")
    outputs = [(path, what) for path, what in ((args.replay, "replay"), (args.record, "record")) if path]
    if args.replay and args.record and os.path.abspath(args.replay) == os.path.abspath(args.record):
        raise UsageError("the replay and the record need different paths")
    for path, what in outputs:
        check_writable(path, what)
    transcripts = _transcript_dir(args.transcript)
    log_dir = _log_dir(args)
    seats = [make_seat(bot, player, config.seed, clock, cwd=args.cwd, limits=limits, line_cap=args.line_cap,
                       log_path=os.path.join(log_dir, f"player{player}.log") if log_dir else None,
                       log_cap=args.log_cap, sandbox=sandbox)
             for player, bot in seat_args]

    display: Progress | Watch | None = None
    if args.watch:
        display = Watch(every=args.watch_every, delay_ms=args.watch_delay, max_turns=config.max_turns)
    elif not args.json and sys.stdout.isatty():
        display = Progress(max_turns=config.max_turns)
    replay_failure: str | None = None
    options: dict[str, Any] = dict(replay_path=args.replay, transcripts=transcripts is not None, fork=fork)
    with _terminate_as_interrupt():
        try:
            if display is None:
                result = play_match(map_text, seats, config, **options)
            else:
                with display:
                    result = play_match(map_text, seats, config, observer=display, **options)
        except ReplayNotSaved as failure:  # the match itself is complete: keep it
            result, replay_failure = failure.result, failure.reason
        finally:
            # A match cut short keeps its transcripts: they say what happened up to then.
            transcript_failure = _write_transcripts(transcripts, seats) if transcripts else None
    log_dir = _settle_logs(log_dir, result) if args.log_dir is None else log_dir
    record_failure = _write_record(args.record, result.record) if args.record else None
    viewer = (_write_viewer(args.replay, result.record, transcripts if transcript_failure is None else None)
              if args.view and replay_failure is None else None)
    if args.json:
        sys.stdout.write(json.dumps(result.to_json()) + "\n")
        if viewer:
            print(f"viewer: {viewer}", file=sys.stderr)
    else:
        print_result(result, replay=None if replay_failure else args.replay,
                     record=None if record_failure else args.record, log_dir=log_dir, viewer=viewer)
    failures = [text for text in (replay_failure, record_failure, transcript_failure) if text is not None]
    for text in failures:
        print(f"tarvik: {text}", file=sys.stderr)
    return OUTPUT_NOT_WRITTEN if failures else 0


def _write_record(path: str, record: dict[str, Any]) -> str | None:
    """Writes the record; on failure the one-line reason (any earlier file at `path` is left whole)."""
    try:
        match_record.write(path, record)
    except OSError as failure:
        return f"the record was not written to {path}: {_reason(failure)}"
    return None


def _fork_point(args: argparse.Namespace) -> tuple[str, GameConfig, Fork, str]:
    """The map, parameters and recorded orders of `--from RECORD --turn T`."""
    if args.map is not None:
        raise UsageError("--from takes the map from the record: drop --map")
    if args.turn is None:
        raise UsageError("--from RECORD needs --turn T, the turn to restart at")
    if game_config(args, args.seed) != GameConfig():
        raise UsageError("--from takes the seed and the game parameters from the record: drop them")
    path = args.fork_from
    try:
        with open(path, "rb") as stream:
            data = stream.read()
        record = match_record.loads(data)
    except OSError as failure:
        raise UsageError(f"cannot read the record {path}: {_reason(failure)}") from None
    except match_record.RecordError as failure:
        raise UsageError(f"{path} is not a match record: {failure}") from None
    # Its orders are played as they are: a record that does not re-play would
    # make a fork that does not either.
    differences = verify_record(record)
    if differences:
        raise UsageError(f"{path} does not re-play ({differences[0]}): it cannot be forked")
    last = len(record.turns) - 1
    if not 0 <= args.turn <= last:
        raise UsageError(f"--turn {args.turn} is out of range: the game of {path} can restart at turns "
                         f"0 to {last}")
    orders = [orders for _, orders in record.turns[:args.turn]]
    fork = Fork(source=hashlib.sha256(data).hexdigest(), turn=args.turn, orders=orders)
    return record.map_text, record.config, fork, path

"""One match of a tournament as a unit of work: what a backend ships to a
worker, and what comes back. Runs wherever the backend puts it (this process,
a worker process, a Ray task); it touches no file but a temporary one, so it
runs the same on a cluster node as here."""

from __future__ import annotations

import gzip
import os
import tempfile
import traceback
from dataclasses import dataclass
from typing import Any

import orjson

from tarvik import record as match_record
from tarvik.config import GameConfig, TimeControl
from tarvik.runner import play_match
from tarvik.runner.process import DEFAULT_LINE_CAP, Limits
from tarvik.seat_status import OK
from tarvik.tournament.entrants import Entrant, seat_for

# Replays are repetitive JSON: level 6 takes most of what 9 would, much faster.
REPLAY_COMPRESSION = 6


@dataclass(frozen=True)
class MatchJob:
    match: int
    map_name: str
    map_text: str
    seed: int
    bots: tuple[Entrant, ...]  # in seat order
    config: GameConfig
    time_control: TimeControl
    # Seconds the backend lets the match run before it gives up on the attempt.
    wall_clock_s: float
    limits: Limits = Limits()
    line_cap: int = DEFAULT_LINE_CAP
    sandbox: bool | None = None  # None: wherever the worker's machine can
    replay: bool = False  # also send back the replay, gzip-compressed


@dataclass(frozen=True)
class Outcome:
    """A finished attempt: `result` (the match's JSON result) and `record`
    (the match record, serialised) when the match was played, else `error`;
    `transcripts` (one per seat, compressed) when the attempt failed or a
    bot did not play to the end; `replay` (gzip-compressed) when the job
    asked for it."""

    match: int
    result: dict[str, Any] | None = None
    record: bytes | None = None
    error: str | None = None
    transcripts: tuple[bytes, ...] = ()
    replay: bytes | None = None


def run_job(job: MatchJob) -> Outcome:
    # The replay is written where the worker runs, then travels compressed:
    # the worker may be another machine.
    with tempfile.TemporaryDirectory(prefix="tarvik-job-") as work:
        replay_path = os.path.join(work, "replay.json") if job.replay else None
        seats = []
        try:
            for position, entrant in enumerate(job.bots):
                seats.append(seat_for(entrant, position, job.seed, job.time_control, limits=job.limits,
                                      line_cap=job.line_cap, sandbox=job.sandbox))
            config = GameConfig(**{**job.config.as_dict(), "seed": job.seed})
            # Few matches keep their transcripts: the turn lines, most of their
            # cost, are rebuilt from the record for those that do.
            result = play_match(job.map_text, seats, config, replay_path=replay_path, transcripts=True,
                                transcript_views=False)
            replay = None
            if replay_path is not None:
                with open(replay_path, "rb") as stream:
                    replay = gzip.compress(stream.read(), REPLAY_COMPRESSION)
        except Exception as failure:  # the attempt failed; the tournament goes on
            for seat in seats:
                seat.close()
            return Outcome(job.match, error=describe(failure), transcripts=_transcripts(seats, None))
    failed = any(player.status != OK for player in result.players)
    return Outcome(job.match, result=result.to_json(), record=orjson.dumps(result.record),
                   transcripts=_transcripts(seats, match_record.parse(result.record)) if failed else (),
                   replay=replay)


def _transcripts(seats: list[Any], record: match_record.MatchRecord | None) -> tuple[bytes, ...]:
    """The seats' transcripts, when the match got far enough to keep them;
    their turn lines rebuilt from `record` (None: an attempt that raised, whose
    transcripts say that they lack them)."""
    if not seats or any(seat.transcript is None for seat in seats):
        return ()
    return tuple(seat.transcript.data(record) for seat in seats)


def describe(failure: BaseException) -> str:
    where = traceback.extract_tb(failure.__traceback__)
    place = f" (at {where[-1].filename}:{where[-1].lineno})" if where else ""
    return f"{type(failure).__name__}: {failure}{place}"

"""Playing the arena's matches: claim, run on a backend, write back.

The dispatcher lives in the server process and is the only one that touches
the database; workers (local processes or Ray tasks) only play, through the
tournament's `run_job`, with the bots sandboxed, and send back the result,
the record and the compressed replay (made where the match ran, so that the
server's own core is not spent on it). A claimed match runs under a
lease renewed while it plays. When it ends, the record and the compressed
replay are written whole first, then ONE transaction, guarded on this owner
still holding the lease, sets the match finished, the players' places and
the bots' new ratings. The commit is the point of truth: a server killed
before it leaves the match to be played again when the lease runs out, and a
late result of an owner that lost its lease is refused, never counted twice.
"""

from __future__ import annotations

import secrets
import shutil
from dataclasses import dataclass
from datetime import timedelta
from typing import Any

import orjson
from sqlalchemy import select, update
from sqlalchemy.orm import Session, sessionmaker

from tarvik import record as match_record
from tarvik import rating
from tarvik.arena import leases
from tarvik.arena.models import Bot, BotVersion, Match, MatchPlayer, User
from tarvik.arena.settings import Settings
from tarvik.arena.text import storable
from tarvik.config import GameConfig, TimeControl
from tarvik.files import write_file
from tarvik.maps import resolve as resolve_map
from tarvik.tournament.job import MatchJob, Outcome

ERROR_CAP = 4000  # characters of a failed attempt's reason kept in the database
RECORD = "record.json"
REPLAY = "replay.json.gz"


@dataclass(frozen=True)
class MatchSetup:
    config: GameConfig
    time_control: TimeControl
    sandbox: bool

    def wall_clock_s(self, players: int) -> float:
        """Every bot using all of its clock, plus a margin (as tournaments do)."""
        tc = self.time_control
        per_bot_ms = tc.first_turn_ms + tc.bank_ms + self.config.max_turns * tc.turn_ms
        return 30.0 + self.config.max_turns * 0.05 + players * per_bot_ms / 1000.0


def job_for(sessions: sessionmaker[Session], settings: Settings, setup: MatchSetup, match_id: int) -> MatchJob:
    """What a worker needs to play the match: the map, the seed and each
    seat's built package (by path: workers see the data directory)."""
    with sessions() as session:
        match = session.get_one(Match, match_id)
        builds = session.execute(
            select(BotVersion.build_path).join(MatchPlayer, MatchPlayer.version_id == BotVersion.id)
            .where(MatchPlayer.match_id == match_id).order_by(MatchPlayer.seat)).scalars().all()
        map_name, seed = match.map_name, match.seed
    if any(path is None for path in builds):
        raise ValueError("a seat's version has no build")
    bots = tuple(str(settings.data / path) for path in builds)
    return MatchJob(match_id, map_name, resolve_map(map_name), seed, bots, setup.config, setup.time_control,
                    setup.wall_clock_s(len(bots)), sandbox=setup.sandbox, replay=True)


def seat_names(sessions: sessionmaker[Session], match_id: int) -> list[str]:
    """The names a match's record gives its bots: owner/bot@version."""
    with sessions() as session:
        rows = session.execute(
            select(User.username, Bot.name, BotVersion.version)
            .select_from(MatchPlayer).join(Bot, Bot.id == MatchPlayer.bot_id).join(User, User.id == Bot.owner_id)
            .join(BotVersion, BotVersion.id == MatchPlayer.version_id)
            .where(MatchPlayer.match_id == match_id).order_by(MatchPlayer.seat)).all()
    return [f"{user}/{bot}@{version}" for user, bot, version in rows]


def write_files(settings: Settings, match_id: int, record: dict[str, Any], replay: bytes) -> tuple[str, str]:
    """Writes the record and the compressed replay; their paths relative to
    the data directory. Each write-back has a folder of its own: an owner
    held up past its lease while it writes cannot overwrite the files of the
    owner that played the match after it (only the paths committed count)."""
    folder = settings.matches / str(match_id) / secrets.token_hex(8)
    folder.mkdir(parents=True)
    write_file(folder / REPLAY, replay)
    write_file(folder / RECORD, match_record.dumps(record))
    relative = folder.relative_to(settings.data)
    return str(relative / RECORD), str(relative / REPLAY)


def finish(sessions: sessionmaker[Session], settings: Settings, owner: str, outcome: Outcome,
           lease_s: float) -> bool:
    """Writes a played match back; False when this owner no longer holds it
    (its result is then dropped: the match is someone else's now)."""
    assert outcome.result is not None and outcome.record is not None and outcome.replay is not None
    match_id = outcome.match
    # Holding the lease for another full term covers the writing of the files,
    # so no other owner can have taken the match while they are written.
    if match_id not in leases.renew(sessions, Match, owner, [match_id], lease_s):
        return False
    record = orjson.loads(outcome.record)
    record["bots"] = seat_names(sessions, match_id)
    record_path, replay_path = write_files(settings, match_id, record, outcome.replay)
    result = outcome.result
    with sessions() as session:
        changed = session.execute(
            update(Match).where(Match.id == match_id, leases.held(Match, owner))
            .values(status="finished", finished_at=leases.utcnow(session), turns=result["turns"],
                    finished_reason=result["finished_reason"], record_path=record_path, replay_path=replay_path,
                    lease_owner=None, lease_until=None, error=None))
        if changed.rowcount != 1:
            session.rollback()
            shutil.rmtree((settings.data / record_path).parent, ignore_errors=True)  # nobody's files now
            return False
        _rate(session, match_id, result)
        session.commit()
    return True


def _rate(session: Session, match_id: int, result: dict[str, Any]) -> None:
    seats = session.scalars(select(MatchPlayer).where(MatchPlayer.match_id == match_id)
                            .order_by(MatchPlayer.seat)).all()
    # Locked in id order (PostgreSQL), so concurrent finishers cannot deadlock.
    bots = {bot.id: bot for bot in session.scalars(
        select(Bot).where(Bot.id.in_([seat.bot_id for seat in seats])).order_by(Bot.id).with_for_update())}
    after = rating.rate([(bots[seat.bot_id].mu, bots[seat.bot_id].sigma) for seat in seats], result)
    for seat, player, (mu, sigma) in zip(seats, result["players"], after):
        bot = bots[seat.bot_id]
        seat.rank, seat.score, seat.status = player["rank"], player["score"], player["status"]
        seat.mu_after, seat.sigma_after = mu, sigma
        bot.mu, bot.sigma, bot.games = mu, sigma, bot.games + 1


def fail(sessions: sessionmaker[Session], owner: str, match_id: int, error: str) -> bool:
    """A failed attempt: queued again, or `failed` for good after the last
    attempt. False when this owner no longer holds the match."""
    with sessions() as session:
        attempts = session.scalar(select(Match.attempts).where(Match.id == match_id)) or 0
        last = attempts >= leases.MAX_ATTEMPTS
        values: dict[str, Any] = {"status": "failed" if last else "queued", "error": storable(error, ERROR_CAP),
                                  "lease_owner": None, "lease_until": None}
        if last:
            values["finished_at"] = leases.utcnow(session)
        changed = session.execute(update(Match).where(Match.id == match_id, leases.held(Match, owner))
                                  .values(**values))
        session.commit()
        return changed.rowcount == 1


def expire(sessions: sessionmaker[Session], owner: str) -> None:
    """Lets this owner's leases run out now (a clean stop): its matches are
    taken again at once by the next server instead of after the lease."""
    with sessions() as session:
        past = leases.utcnow(session) - timedelta(seconds=1)
        session.execute(update(Match).where(leases.held(Match, owner)).values(lease_until=past))
        session.execute(update(BotVersion).where(leases.held(BotVersion, owner)).values(lease_until=past))
        session.commit()

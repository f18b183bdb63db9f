"""The matchmaker: keeps a few matches queued while matchmaking is on.

Only ready, enabled bots of enabled users play, each with its active
version at the time of scheduling. Each new match takes first the bot that
has played least (finished games plus matches already scheduled), so every
ready bot plays; its opponents are its neighbours by a skill drawn from each
rating, mu plus a normal draw times sigma (the tournament's rule: uncertain
ratings move around and meet many opponents). The map is drawn from the
maps for that many players; few bots play two-player maps. Every draw comes
from one seeded generator, and each match's seed is recorded in its row.
"""

from __future__ import annotations

import random
from dataclasses import dataclass

from sqlalchemy import func, select
from sqlalchemy.orm import Session, sessionmaker

from tarvik.arena.models import ArenaState, Bot, BotVersion, Match, MatchPlayer, User


@dataclass
class Candidate:
    bot: int
    version: int
    mu: float
    sigma: float
    load: int  # finished games plus matches scheduled and not finished


def matchmaking_on(session: Session) -> bool:
    value = session.scalar(select(ArenaState.value).where(ArenaState.key == "matchmaking"))
    return value is None or value == "on"


def candidates(session: Session) -> list[Candidate]:
    rows = session.execute(
        select(Bot.id, Bot.active_version_id, Bot.mu, Bot.sigma, Bot.games)
        .join(User, User.id == Bot.owner_id)
        .join(BotVersion, BotVersion.id == Bot.active_version_id)
        .where(Bot.disabled.is_(False), User.disabled.is_(False), BotVersion.status == "ready")
        .order_by(Bot.id)).all()
    pending = dict(session.execute(
        select(MatchPlayer.bot_id, func.count()).join(Match, Match.id == MatchPlayer.match_id)
        .where(Match.status.in_(("queued", "running"))).group_by(MatchPlayer.bot_id)).all())
    return [Candidate(bot, version, mu, sigma, games + pending.get(bot, 0))
            for bot, version, mu, sigma, games in rows]


def player_count(counts: set[int], bots: int, rng: random.Random) -> int | None:
    """Players of the next match: a count some map has, at most half the bots
    (so two-player maps while bots are few), at least 2."""
    fitting = sorted(count for count in counts if count <= max(2, bots // 2) and count <= bots)
    return rng.choice(fitting) if fitting else None


def group(pool: list[Candidate], size: int, rng: random.Random) -> list[Candidate]:
    """The least-played bot and its `size - 1` neighbours by drawn skill, in
    a random seat order."""
    least = min(candidate.load for candidate in pool)
    anchor = rng.choice([candidate for candidate in pool if candidate.load == least])
    drawn = {candidate.bot: candidate.mu + rng.gauss(0.0, 1.0) * candidate.sigma for candidate in pool}
    ordered = sorted(pool, key=lambda candidate: (-drawn[candidate.bot], candidate.bot))
    at = ordered.index(anchor)
    start = min(max(0, at - (size - 1) // 2), len(ordered) - size)
    chosen = ordered[start:start + size]
    rng.shuffle(chosen)
    return chosen


class Matchmaker:
    def __init__(self, sessions: sessionmaker[Session], maps: dict[str, int], seed: int) -> None:
        """`maps`: each map's name and players."""
        self.sessions = sessions
        self.maps = maps
        self.rng = random.Random(seed)

    def top_up(self, queue: int) -> list[int]:
        """Schedules matches until `queue` are waiting; the new matches' ids."""
        with self.sessions() as session:
            if not matchmaking_on(session):
                return []
            waiting = session.scalar(select(func.count()).select_from(Match).where(Match.status == "queued")) or 0
            if waiting >= queue:
                return []
            pool = candidates(session)
            created = []
            for _ in range(queue - waiting):
                size = player_count(set(self.maps.values()), len(pool), self.rng)
                if size is None:
                    break
                created.append(self._schedule(session, group(pool, size, self.rng)))
            session.commit()
            return [match.id for match in created]

    def _schedule(self, session: Session, seats: list[Candidate]) -> Match:
        names = sorted(name for name, players in self.maps.items() if players == len(seats))
        match = Match(map_name=self.rng.choice(names), seed=self.rng.getrandbits(63), status="queued")
        match.players = [MatchPlayer(seat=seat, bot_id=candidate.bot, version_id=candidate.version)
                         for seat, candidate in enumerate(seats)]
        session.add(match)
        session.flush()
        for candidate in seats:
            candidate.load += 1
        return match

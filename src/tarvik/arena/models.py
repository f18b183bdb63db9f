"""The arena's database schema. Every change goes with a migration in
`migrations/versions/` (the tests compare the two).

Times are UTC. Secrets are stored as hashes only: passwords with argon2,
API tokens, session and invitation keys with SHA-256 (they are long random
strings, so a fast hash is enough).
"""

from __future__ import annotations

from datetime import UTC, datetime

from sqlalchemy import (BigInteger, Boolean, DateTime, Float, ForeignKey, Index, Integer, MetaData, String, Text,
                        UniqueConstraint)
from sqlalchemy import func
from sqlalchemy.ext.hybrid import hybrid_property
from sqlalchemy.orm import DeclarativeBase, Mapped, mapped_column, relationship

from tarvik import rating

# Named constraints, so that migrations can refer to them on every database.
NAMING = {
    "ix": "ix_%(column_0_label)s",
    "uq": "uq_%(table_name)s_%(column_0_name)s",
    "ck": "ck_%(table_name)s_%(constraint_name)s",
    "fk": "fk_%(table_name)s_%(column_0_name)s_%(referred_table_name)s",
    "pk": "pk_%(table_name)s",
}


# Row ids are INTEGER columns: 32-bit signed on PostgreSQL (64-bit on SQLite).
# A number beyond them names no row, and asking the database would overflow
# its integer instead; the same bound holds on both.
MAX_ID = 2**31 - 1


def stored_id(number: int) -> bool:
    return 1 <= number <= MAX_ID


def now() -> datetime:
    return datetime.now(UTC)


class Base(DeclarativeBase):
    metadata = MetaData(naming_convention=NAMING)
    type_annotation_map = {datetime: DateTime(timezone=True)}


class User(Base):
    __tablename__ = "users"
    id: Mapped[int] = mapped_column(primary_key=True)
    username: Mapped[str] = mapped_column(String(32), unique=True)
    password_hash: Mapped[str] = mapped_column(String(255))
    is_admin: Mapped[bool] = mapped_column(Boolean, default=False)
    disabled: Mapped[bool] = mapped_column(Boolean, default=False)
    created_at: Mapped[datetime] = mapped_column(default=now)
    # When an admin last lifted the log-in lock: failures before it do not count.
    unlocked_at: Mapped[datetime | None]
    bots: Mapped[list[Bot]] = relationship(back_populates="owner")


# "Alice" and "alice" are one person to a reader: the database refuses the
# second even when two sign-ups race past the application's own check.
Index("uq_users_lower_username", func.lower(User.username), unique=True)


class ApiToken(Base):
    __tablename__ = "api_tokens"
    id: Mapped[int] = mapped_column(primary_key=True)
    user_id: Mapped[int] = mapped_column(ForeignKey("users.id", ondelete="CASCADE"), index=True)
    token_hash: Mapped[str] = mapped_column(String(64), unique=True)
    created_at: Mapped[datetime] = mapped_column(default=now)


class WebSession(Base):
    """A logged-in browser: the cookie holds the key, the table its hash."""
    __tablename__ = "web_sessions"
    id: Mapped[int] = mapped_column(primary_key=True)
    user_id: Mapped[int] = mapped_column(ForeignKey("users.id", ondelete="CASCADE"), index=True)
    key_hash: Mapped[str] = mapped_column(String(64), unique=True)
    csrf_token: Mapped[str] = mapped_column(String(64))
    created_at: Mapped[datetime] = mapped_column(default=now)
    expires_at: Mapped[datetime]


class Invitation(Base):
    __tablename__ = "invitations"
    id: Mapped[int] = mapped_column(primary_key=True)
    code_hash: Mapped[str] = mapped_column(String(64), unique=True)
    created_by: Mapped[int | None] = mapped_column(ForeignKey("users.id", ondelete="SET NULL"))
    used_by: Mapped[int | None] = mapped_column(ForeignKey("users.id", ondelete="SET NULL"))
    created_at: Mapped[datetime] = mapped_column(default=now)


class PasswordReset(Base):
    """A one-time code an admin issued so that a user sets a new password;
    only its hash is kept, and it serves once before `expires_at`."""
    __tablename__ = "password_resets"
    id: Mapped[int] = mapped_column(primary_key=True)
    user_id: Mapped[int] = mapped_column(ForeignKey("users.id", ondelete="CASCADE"), index=True)
    code_hash: Mapped[str] = mapped_column(String(64), unique=True)
    created_at: Mapped[datetime] = mapped_column(default=now)
    expires_at: Mapped[datetime]
    used_at: Mapped[datetime | None]


class Bot(Base):
    __tablename__ = "bots"
    __table_args__ = (UniqueConstraint("owner_id", "name"),)
    id: Mapped[int] = mapped_column(primary_key=True)
    owner_id: Mapped[int] = mapped_column(ForeignKey("users.id", ondelete="CASCADE"), index=True)
    name: Mapped[str] = mapped_column(String(64))
    language: Mapped[str] = mapped_column(String(16), default="other")
    created_at: Mapped[datetime] = mapped_column(default=now)
    disabled: Mapped[bool] = mapped_column(Boolean, default=False)
    # The newest version that built and passed its smoke match: the one in play.
    # (No foreign key: bots and versions would refer to each other, which
    # needs ALTER TABLE on PostgreSQL and table rebuilds on SQLite.)
    active_version_id: Mapped[int | None] = mapped_column(Integer)
    # The rating (`tarvik.rating`), updated with each finished match.
    mu: Mapped[float] = mapped_column(Float)
    sigma: Mapped[float] = mapped_column(Float)
    games: Mapped[int] = mapped_column(Integer, default=0)
    owner: Mapped[User] = relationship(back_populates="bots")
    versions: Mapped[list[BotVersion]] = relationship(
        back_populates="bot", foreign_keys="BotVersion.bot_id", order_by="BotVersion.version")

    @hybrid_property
    def score(self) -> float:
        """The rating's score, the leaderboard's order (a SQL expression on the class)."""
        return rating.score(self.mu, self.sigma)  # type: ignore[no-any-return]



class BotVersion(Base):
    """One upload of a bot. Status: building -> ready | failed."""
    __tablename__ = "bot_versions"
    __table_args__ = (UniqueConstraint("bot_id", "version"),)
    id: Mapped[int] = mapped_column(primary_key=True)
    bot_id: Mapped[int] = mapped_column(ForeignKey("bots.id", ondelete="CASCADE"), index=True)
    version: Mapped[int] = mapped_column(Integer)
    status: Mapped[str] = mapped_column(String(16), default="building", index=True)
    language: Mapped[str] = mapped_column(String(16), default="other")
    submitted_at: Mapped[datetime] = mapped_column(default=now)
    built_at: Mapped[datetime | None]
    log: Mapped[str] = mapped_column(Text, default="")
    archive_path: Mapped[str] = mapped_column(String(255))  # relative to the data directory
    archive_sha256: Mapped[str] = mapped_column(String(64))
    build_path: Mapped[str | None] = mapped_column(String(255))  # relative to the data directory
    # A build is claimed like a match: by a lease that a dead worker lets expire.
    lease_owner: Mapped[str | None] = mapped_column(String(64))
    lease_until: Mapped[datetime | None]
    attempts: Mapped[int] = mapped_column(Integer, default=0)
    bot: Mapped[Bot] = relationship(back_populates="versions", foreign_keys=[bot_id])


class Match(Base):
    """Status: queued -> running -> finished | failed. A running match whose
    lease has expired is queued again: never lost, never counted twice."""
    __tablename__ = "matches"
    # The latest finished matches, newest first, without sorting the whole table.
    __table_args__ = (Index("ix_matches_status_finished_at", "status", "finished_at"),)
    id: Mapped[int] = mapped_column(primary_key=True)
    map_name: Mapped[str] = mapped_column(String(128))
    seed: Mapped[int] = mapped_column(BigInteger)
    status: Mapped[str] = mapped_column(String(16), default="queued", index=True)
    created_at: Mapped[datetime] = mapped_column(default=now)
    lease_owner: Mapped[str | None] = mapped_column(String(64))
    lease_until: Mapped[datetime | None]
    attempts: Mapped[int] = mapped_column(Integer, default=0)
    finished_at: Mapped[datetime | None] = mapped_column(index=True)
    turns: Mapped[int | None]
    finished_reason: Mapped[str | None] = mapped_column(String(32))
    record_path: Mapped[str | None] = mapped_column(String(255))  # relative to the data directory
    replay_path: Mapped[str | None] = mapped_column(String(255))
    error: Mapped[str | None] = mapped_column(Text)
    players: Mapped[list[MatchPlayer]] = relationship(back_populates="match", order_by="MatchPlayer.seat")


class MatchPlayer(Base):
    """A seat of a match; the rating after the match is kept for the chart of
    a bot's rating over time."""
    __tablename__ = "match_players"
    __table_args__ = (Index("ix_match_players_bot_match", "bot_id", "match_id"),)
    match_id: Mapped[int] = mapped_column(ForeignKey("matches.id", ondelete="CASCADE"), primary_key=True)
    seat: Mapped[int] = mapped_column(Integer, primary_key=True)
    bot_id: Mapped[int] = mapped_column(ForeignKey("bots.id", ondelete="CASCADE"))
    version_id: Mapped[int] = mapped_column(ForeignKey("bot_versions.id", ondelete="CASCADE"))
    rank: Mapped[int | None]
    score: Mapped[int | None]
    status: Mapped[str | None] = mapped_column(String(16))
    mu_after: Mapped[float | None] = mapped_column(Float)
    sigma_after: Mapped[float | None] = mapped_column(Float)
    match: Mapped[Match] = relationship(back_populates="players")


class ArenaState(Base):
    """Switches an admin flips at run time (`matchmaking`: "on" or "paused")."""
    __tablename__ = "arena_state"
    key: Mapped[str] = mapped_column(String(64), primary_key=True)
    value: Mapped[str] = mapped_column(String(255))

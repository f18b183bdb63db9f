"""The arena's web side under test: an app over a fresh SQLite database in a
temporary data directory, archives built byte by byte (good and hostile),
and finished matches really played by the runner (the play side's part,
done here directly so that the pages and the API have something to show)."""

from __future__ import annotations

import gzip
import io
import json
import tarfile
import zipfile
from dataclasses import dataclass
from datetime import UTC, datetime
from pathlib import Path

import pytest

SMALL_MAP = "rows 3\ncols 5\nplayers 2\nm %.*.%\nm .a0b.\nm %...%\n"
TWO_HILLS = "rows 6\ncols 8\nplayers 2\nm ........\nm .0....1.\nm ........\nm ...*....\nm ........\nm ........\n"
MANIFEST = 'name = "walker"\nlanguage = "python"\nrun = "python3 bot.py"\n'
PASSWORD = "correct horse"


@dataclass
class Arena:
    settings: object
    engine: object
    app: object
    client: object

    def signup(self, username: str, password: str = PASSWORD) -> str:
        """A new user's API token."""
        created = self.client.post("/api/v1/users", json={"username": username, "password": password})
        assert created.status_code == 201, created.text
        issued = self.client.post("/api/v1/tokens", json={"username": username, "password": password})
        assert issued.status_code == 201, issued.text
        return issued.json()["token"]

    def upload(self, token: str, archive: bytes, name: str | None = "walker", filename: str = "bot.zip"):
        data = {"name": name} if name is not None else {}
        return self.client.post("/api/v1/bots", headers=bearer(token), data=data,
                                files={"package": (filename, archive, "application/octet-stream")})

    def session(self):
        from tarvik.arena.db import session_factory
        return session_factory(self.engine)()


def bearer(token: str) -> dict[str, str]:
    return {"Authorization": f"Bearer {token}"}


def make_arena(tmp_path: Path, **options) -> Arena:
    from fastapi.testclient import TestClient

    from tarvik.arena.app import create_app
    from tarvik.arena.cache import Recent
    from tarvik.arena.db import connect, migrate
    from tarvik.arena.settings import Settings

    settings = Settings(data=tmp_path / "data", signup=options.pop("signup", "open"),
                        database=options.pop("database", None), min_free_mb=options.pop("min_free_mb", 0),
                        **{key: options.pop(key) for key in ("builds_per_user", "uploads_per_day") if key in options})
    settings.data.mkdir()
    options.setdefault("read_cache", Recent(0.0))  # the tests look right after each change; one test covers the cache
    engine = connect(settings.database_url)
    migrate(engine)
    app = create_app(settings, engine, **options)
    return Arena(settings, engine, app, TestClient(app, raise_server_exceptions=False))


@pytest.fixture
def arena(tmp_path):
    made = make_arena(tmp_path)
    yield made
    made.client.close()
    made.engine.dispose()


def zip_of(files: dict[str, bytes | str]) -> bytes:
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as bundle:
        for name, content in files.items():
            bundle.writestr(name, content)
    return buffer.getvalue()


def good_files() -> dict[str, str]:
    return {"bot.toml": MANIFEST, "bot.py": "import sys\nfor line in sys.stdin:\n    pass\n"}


def tar_of(members: list[tuple[tarfile.TarInfo, bytes | None]]) -> bytes:
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w:gz") as bundle:
        for info, content in members:
            if content is not None:
                info.size = len(content)
            bundle.addfile(info, io.BytesIO(content) if content is not None else None)
    return buffer.getvalue()


def member(name: str, kind: bytes = tarfile.REGTYPE, link: str = "") -> tarfile.TarInfo:
    info = tarfile.TarInfo(name)
    info.type = kind
    info.linkname = link
    info.mode = 0o644
    return info


def mark_ready(arena: Arena, bot_id: int) -> int:
    """What the play side does once a version built: returns the version's id."""
    from sqlalchemy import select

    from tarvik.arena.models import Bot, BotVersion
    with arena.session() as db:
        version = db.scalars(select(BotVersion).where(BotVersion.bot_id == bot_id)
                             .order_by(BotVersion.version.desc())).first()
        version.status = "ready"
        version.log = "built: secret build log of the owner"
        db.get(Bot, bot_id).active_version_id = version.id
        db.commit()
        return version.id


def play_finished_match(arena: Arena, bot_ids: list[int], seed: int = 1) -> int:
    """A real match of two walkers, stored like a finished match of the arena."""
    from sqlalchemy import select

    from tarvik.arena.models import Bot, Match, MatchPlayer
    from tarvik.bots.random import Agent
    from tarvik.config import GameConfig, TimeControl
    from tarvik.runner import AgentSeat, play_match

    with arena.session() as db:
        match = Match(map_name="two-hills", seed=seed, status="running")
        db.add(match)
        db.flush()
        folder = arena.settings.matches / str(match.id)
        folder.mkdir(parents=True)
        bots = [db.get(Bot, bot_id) for bot_id in bot_ids]
        seats = [AgentSeat(bot.name, Agent(seed=seat), TimeControl()) for seat, bot in enumerate(bots)]
        replay = folder / "replay.json"
        result = play_match(TWO_HILLS, seats, GameConfig(max_turns=30, seed=seed), replay_path=str(replay))
        (folder / "record.json").write_text(json.dumps(result.record))
        (folder / "replay.json.gz").write_bytes(gzip.compress(replay.read_bytes()))
        replay.unlink()
        match.status = "finished"
        match.finished_at = datetime.now(UTC)
        match.turns = result.turns
        match.finished_reason = result.finished_reason
        match.record_path = f"matches/{match.id}/record.json"
        match.replay_path = f"matches/{match.id}/replay.json.gz"
        for seat, (bot, player) in enumerate(zip(bots, result.players)):
            bot.games += 1
            bot.mu += 1.0 - seat
            db.add(MatchPlayer(match_id=match.id, seat=seat, bot_id=bot.id, version_id=bot.active_version_id,
                               rank=player.rank, score=player.score, status=player.status,
                               mu_after=bot.mu, sigma_after=bot.sigma))
        db.commit()
        assert db.scalar(select(Match.status).where(Match.id == match.id)) == "finished"
        return match.id

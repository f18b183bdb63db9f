"""The arena's JSON API: shapes, status codes and access rules."""

from __future__ import annotations

import gzip
import json

import pytest
from arenakit import (PASSWORD, arena, bearer, good_files, make_arena, mark_ready, play_finished_match,  # noqa: F401
                      zip_of)
from postgres_server import database_url, postgres_server  # noqa: F401 - fixtures

from tarvik import record as match_record
from tarvik.runner.verify import verify_record


def test_users_tokens_and_their_refusals(arena):
    client = arena.client
    created = client.post("/api/v1/users", json={"username": "alice", "password": PASSWORD})
    assert (created.status_code, created.json()) == (201, {"id": 1, "username": "alice"})
    for body, status in [({"username": "alice", "password": PASSWORD}, 409),
                         ({"username": "ALICE", "password": PASSWORD}, 409),
                         ({"username": "bob", "password": "short"}, 400),
                         ({"username": "b", "password": PASSWORD}, 400),
                         ({"username": "bob smith", "password": PASSWORD}, 400),
                         ({"username": "b" * 33, "password": PASSWORD}, 400),
                         ({"username": "bob"}, 400),
                         ({"username": 7, "password": PASSWORD}, 400)]:
        answer = client.post("/api/v1/users", json=body)
        assert answer.status_code == status, body
        assert set(answer.json()) == {"error"} and answer.json()["error"]
    issued = client.post("/api/v1/tokens", json={"username": "alice", "password": PASSWORD})
    assert issued.status_code == 201 and len(issued.json()["token"]) >= 40
    assert client.post("/api/v1/tokens", json={"username": "alice", "password": "wrong one"}).status_code == 401
    assert client.post("/api/v1/tokens", json={"username": "nobody", "password": PASSWORD}).status_code == 401


@pytest.mark.parametrize("mode, invitation, status", [
    ("closed", None, 403), ("invite", None, 403), ("invite", "made-up", 403), ("invite", "real", 201)])
def test_sign_up_modes(tmp_path, mode, invitation, status):
    from tarvik.arena.accounts import new_invitation

    made = make_arena(tmp_path, signup=mode)
    if invitation == "real":
        with made.session() as db:
            invitation = new_invitation(db)
            db.commit()
    body = {"username": "carol", "password": PASSWORD, "invitation": invitation}
    assert made.client.post("/api/v1/users", json=body).status_code == status
    if status == 201:  # an invitation serves once
        body["username"] = "dave"
        assert made.client.post("/api/v1/users", json=body).status_code == 403


def test_upload_adds_versions_and_bot_shows_logs_to_owner_and_admins_only(arena):
    alice, bob = arena.signup("alice"), arena.signup("bob")
    first = arena.upload(alice, zip_of(good_files()))
    assert (first.status_code, first.json()) == (201, {"id": 1, "name": "walker", "version": 1,
                                                       "status": "building"})
    second = arena.upload(alice, zip_of(good_files()))
    assert second.json() == {"id": 1, "name": "walker", "version": 2, "status": "building"}
    assert arena.upload(bob, zip_of(good_files())).json()["id"] == 2  # a name is per owner
    mark_ready(arena, 1)

    mine = arena.client.get("/api/v1/bots/1", headers=bearer(alice)).json()
    assert mine["owner"] == "alice" and mine["language"] == "python" and mine["status"] == "ready"
    assert [(v["version"], v["status"]) for v in mine["versions"]] == [(1, "building"), (2, "ready")]
    assert mine["versions"][1]["log"].startswith("built")
    assert mine["rating"]["score"] == pytest.approx(mine["rating"]["mu"] - 3 * mine["rating"]["sigma"])
    assert mine["games"] == 0
    for headers in ({}, bearer(bob)):
        theirs = arena.client.get("/api/v1/bots/1", headers=headers).json()
        assert all("log" not in version for version in theirs["versions"])

    with arena.session() as db:
        from tarvik.arena.models import User
        db.get(User, 2).is_admin = True
        db.commit()
    assert "log" in arena.client.get("/api/v1/bots/1", headers=bearer(bob)).json()["versions"][0]

    stored = arena.settings.data / "packages"
    assert (stored / "1.zip").is_file() and (stored / "1" / "bot.toml").is_file()
    assert not [p for p in stored.iterdir() if p.name.startswith(".")]


def test_package_download_for_owner_and_admin_only(arena):
    alice, bob = arena.signup("alice"), arena.signup("bob")
    archive = zip_of(good_files())
    arena.upload(alice, archive)
    assert arena.client.get("/api/v1/bots/1/package").status_code == 401
    assert arena.client.get("/api/v1/bots/1/package", headers=bearer("forged")).status_code == 401
    refused = arena.client.get("/api/v1/bots/1/package", headers=bearer(bob))
    assert refused.status_code == 403 and "error" in refused.json()
    mine = arena.client.get("/api/v1/bots/1/package", headers=bearer(alice))
    assert mine.status_code == 200 and mine.content == archive
    assert arena.client.get("/api/v1/bots/9/package", headers=bearer(alice)).status_code == 404


def test_leaderboard_orders_ready_bots_by_score(arena):
    tokens = [arena.signup(name) for name in ("alice", "bob", "carol")]
    for token in tokens:
        arena.upload(token, zip_of(good_files()))
    for bot_id in (1, 2):
        mark_ready(arena, bot_id)
    assert arena.client.get("/api/v1/leaderboard").json() == {"bots": [
        {"rank": 1, "id": 1, "name": "walker", "owner": "alice", "language": "python", "mu": 25.0,
         "sigma": pytest.approx(25 / 3), "score": pytest.approx(0.0), "games": 0},
        {"rank": 1, "id": 2, "name": "walker", "owner": "bob", "language": "python", "mu": 25.0,
         "sigma": pytest.approx(25 / 3), "score": pytest.approx(0.0), "games": 0}]}
    play_finished_match(arena, [2, 1])  # bob's bot gains, alice's loses
    board = arena.client.get("/api/v1/leaderboard").json()["bots"]
    assert [(row["rank"], row["owner"], row["games"]) for row in board] == [(1, "bob", 1), (2, "alice", 1)]

    from tarvik.arena.models import Bot
    with arena.session() as db:
        db.get(Bot, 2).disabled = True
        db.commit()
    assert [row["owner"] for row in arena.client.get("/api/v1/leaderboard").json()["bots"]] == ["alice"]


def test_the_leaderboard_and_latest_matches_are_at_most_a_moment_old(tmp_path):
    from tarvik.arena.cache import Recent
    now = [100.0]
    made = make_arena(tmp_path, read_cache=Recent(0.5, clock=lambda: now[0]))
    made.upload(made.signup("alice"), zip_of(good_files()))
    assert made.client.get("/api/v1/leaderboard").json() == {"bots": []}
    assert made.client.get("/api/v1/matches").json() == {"matches": []}
    mark_ready(made, 1)
    now[0] += 0.49
    assert made.client.get("/api/v1/leaderboard").json() == {"bots": []}  # kept
    now[0] += 0.01
    assert [bot["id"] for bot in made.client.get("/api/v1/leaderboard").json()["bots"]] == [1]
    assert made.client.get("/api/v1/matches").json() == {"matches": []}  # computed again, kept from now
    made.upload(made.signup("bob"), zip_of(good_files()))
    mark_ready(made, 2)
    play_finished_match(made, [1, 2])
    assert len(made.client.get("/api/v1/matches?bot=1").json()["matches"]) == 1  # one bot's list is not kept
    assert made.client.get("/api/v1/matches").json() == {"matches": []}  # kept
    now[0] += 0.5
    assert len(made.client.get("/api/v1/matches").json()["matches"]) == 1


def test_matches_list_record_and_replay(arena):
    tokens = [arena.signup(name) for name in ("alice", "bob", "carol")]
    for token in tokens:
        arena.upload(token, zip_of(good_files()))
    for bot_id in (1, 2, 3):
        mark_ready(arena, bot_id)
    first = play_finished_match(arena, [1, 2], seed=1)
    second = play_finished_match(arena, [2, 3], seed=2)

    listed = arena.client.get("/api/v1/matches").json()["matches"]
    assert [match["id"] for match in listed] == [second, first]
    assert set(listed[0]) == {"id", "map", "players", "turns", "finished_reason", "finished_at"}
    assert [set(player) for player in listed[0]["players"]] == [{"bot", "version", "rank", "score", "status"}] * 2
    assert [p["bot"] for p in listed[1]["players"]] == [1, 2] and listed[1]["players"][0]["version"] == 1
    assert [m["id"] for m in arena.client.get("/api/v1/matches?bot=1").json()["matches"]] == [first]
    assert [m["id"] for m in arena.client.get("/api/v1/matches?limit=1").json()["matches"]] == [second]
    for query in ("limit=0", "limit=201", "limit=x", "bot=x"):
        answer = arena.client.get(f"/api/v1/matches?{query}")
        assert answer.status_code == 400 and "error" in answer.json(), query

    record = arena.client.get(f"/api/v1/matches/{first}/record")
    assert record.status_code == 200
    assert verify_record(match_record.loads(record.content)) == []
    plain = arena.client.get(f"/api/v1/matches/{first}/replay", headers={"Accept-Encoding": "identity"})
    assert "content-encoding" not in plain.headers
    zipped = arena.client.get(f"/api/v1/matches/{first}/replay", headers={"Accept-Encoding": "gzip"})
    assert zipped.headers["content-encoding"] == "gzip"
    assert plain.json() == zipped.json()
    stored = (arena.settings.data / f"matches/{first}/replay.json.gz").read_bytes()
    assert json.loads(gzip.decompress(stored)) == plain.json()
    for path in ("/api/v1/matches/99/record", "/api/v1/matches/99/replay"):
        assert arena.client.get(path).status_code == 404


def test_errors_are_json_with_the_right_status(arena):
    client = arena.client
    assert client.get("/api/v1/health").json() == {"ok": True}
    assert client.get("/api/v1/openapi.json").json()["info"]["title"] == "tarvik arena"
    for method, path, status in [("get", "/api/v1/nothing", 404), ("delete", "/api/v1/health", 405),
                                 ("get", "/api/v1/bots/12", 404), ("get", "/api/v1/bots/x", 400),
                                 ("post", "/api/v1/bots", 401)]:
        answer = getattr(client, method)(path)
        assert answer.status_code == status and list(answer.json()) == ["error"], path
    broken = client.post("/api/v1/users", content=b"{not json", headers={"Content-Type": "application/json"})
    assert broken.status_code == 400 and "error" in broken.json()


def test_builds_waiting_and_uploads_a_day_are_capped_per_user(tmp_path):
    made = make_arena(tmp_path, builds_per_user=3, uploads_per_day=4)
    try:
        alice, bob = made.signup("alice"), made.signup("bob")
        assert [made.upload(alice, zip_of(good_files())).status_code for _ in range(3)] == [201] * 3
        over = made.upload(alice, zip_of(good_files()))
        assert over.status_code == 429 and "3 builds waiting" in over.json()["error"]
        assert int(over.headers["Retry-After"]) >= 1
        assert made.upload(bob, zip_of(good_files())).status_code == 201  # another user's turn is untouched
        mark_ready(made, 1)  # every version of alice's bot is done: her queue is empty
        with made.session() as db:
            from sqlalchemy import update

            from tarvik.arena.models import BotVersion
            db.execute(update(BotVersion).where(BotVersion.bot_id == 1).values(status="failed"))
            db.commit()
        assert made.upload(alice, zip_of(good_files())).status_code == 201  # the fourth today
        daily = made.upload(alice, zip_of(good_files()))
        assert daily.status_code == 429 and "4 versions in 24 hours" in daily.json()["error"]
        assert 23 * 3600 < int(daily.headers["Retry-After"]) <= 24 * 3600
    finally:
        made.client.close()
        made.engine.dispose()


OUT_OF_RANGE = [0, -1, 2**31, 2**63, 2**64, 10**30]
ID_ROUTES = ["/api/v1/bots/{}", "/api/v1/bots/{}/package", "/api/v1/matches/{}", "/api/v1/matches/{}/record",
             "/api/v1/matches/{}/replay", "/bots/{}", "/matches/{}", "/matches/{}/viewer"]


def test_ids_out_of_range_are_not_found_on_both_databases(tmp_path, database_url):  # noqa: F811
    made = make_arena(tmp_path, database=database_url)
    try:
        token = made.signup("alice")
        for number in OUT_OF_RANGE:
            for route in ID_ROUTES:
                answer = made.client.get(route.format(number), headers=bearer(token))
                assert answer.status_code == 404, (route, number, answer.text)
        # A bot filter beyond the ids is refused as the schema says, not overflowed.
        for number in (2**31, 2**63, 0):
            assert made.client.get(f"/api/v1/matches?bot={number}").status_code == 400
        assert made.client.get(f"/api/v1/matches?bot={2**31 - 1}").json() == {"matches": []}
    finally:
        made.client.close()
        made.engine.dispose()


def test_an_internal_error_is_a_500_without_traceback(arena):
    from tarvik.arena.models import Bot
    arena.signup("alice")
    # A row no code path makes: a bot owned by nobody.
    with arena.engine.connect() as connection:
        connection.exec_driver_sql("PRAGMA foreign_keys=OFF")
        connection.execute(Bot.__table__.insert().values(id=5, owner_id=999, name="ghost", language="python",
                                                         mu=25.0, sigma=8.0, games=0, disabled=False))
        connection.commit()
        connection.exec_driver_sql("PRAGMA foreign_keys=ON")
    answer = arena.client.get("/api/v1/bots/5")
    assert answer.status_code == 500 and answer.json() == {"error": "internal server error"}
    assert "default-src 'none'" in answer.headers["content-security-policy"]
    page = arena.client.get("/bots/5")
    assert page.status_code == 500 and "Traceback" not in page.text and "internal server error" in page.text


# SQLite cannot reflect an index on an expression, so the comparison skips it.
@pytest.mark.filterwarnings("ignore:autogenerate skipping metadata-specified expression-based index")
@pytest.mark.filterwarnings("ignore:Skipped unsupported reflection of expression-based index")
def test_the_migrations_make_the_schema_of_the_models(tmp_path):
    from alembic.autogenerate import compare_metadata
    from alembic.migration import MigrationContext

    from tarvik.arena.db import connect, migrate
    from tarvik.arena.models import Base

    engine = connect(f"sqlite:///{tmp_path / 'arena.db'}")
    migrate(engine)
    with engine.connect() as connection:
        assert compare_metadata(MigrationContext.configure(connection, opts={"compare_type": True}),
                                Base.metadata) == []
    engine.dispose()


def test_the_database_refuses_a_username_that_differs_only_in_case(tmp_path, database_url):  # noqa: F811
    """Two sign-ups racing past the application's check: the second insert
    must fail in the database, whichever database it is."""
    from sqlalchemy.exc import IntegrityError

    from tarvik.arena.db import connect, migrate, session_factory
    from tarvik.arena.models import User
    from tarvik.arena.settings import Settings

    engine = connect(Settings(data=tmp_path, database=database_url).database_url)
    migrate(engine)
    sessions = session_factory(engine)
    with sessions() as db:
        db.add(User(username="Alice", password_hash="x"))
        db.commit()
        db.add(User(username="alice", password_hash="x"))
        with pytest.raises(IntegrityError):
            db.commit()
    engine.dispose()

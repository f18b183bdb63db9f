"""The version in play: the bot page and the API show it, and the owner (or
an admin) may put any ready version back in play; nobody else may, and no
version that is not ready may play."""

from __future__ import annotations

import re

import pytest
from arenakit import arena, bearer, good_files, zip_of  # noqa: F401
from test_arena_web import csrf_of, web_signup

ROW = re.compile(r'<tr data-version="(\d+)">(.*?)</tr>', re.S)


@pytest.fixture
def four_versions(arena):
    """alice's bot with versions 1 and 2 ready (2 in play), 3 building, 4 failed; bob, carol (an admin)."""
    from tarvik.arena.models import Bot, BotVersion, User

    tokens = {name: arena.signup(name) for name in ("alice", "bob", "carol")}
    for _ in range(4):
        assert arena.upload(tokens["alice"], zip_of(good_files())).status_code == 201
        with arena.session() as db:  # built at once: a user may have only 3 builds waiting
            db.query(BotVersion).filter_by(status="building").update({"status": "failed"})
            db.commit()
    with arena.session() as db:
        versions = {v.version: v for v in db.query(BotVersion).filter_by(bot_id=1)}
        for number, status in [(1, "ready"), (2, "ready"), (3, "building"), (4, "failed")]:
            versions[number].status = status
        db.get(Bot, 1).active_version_id = versions[2].id
        db.query(User).filter_by(username="carol").one().is_admin = True
        db.commit()
    return tokens


def live_of(arena) -> int:
    return arena.client.get("/api/v1/bots/1").json()["live_version"]


def plays_column(page: str) -> dict[int, str]:
    return {int(number): row.rsplit("<td", 1)[1] for number, row in ROW.findall(page)}


@pytest.mark.parametrize("who, version, status", [
    (None, 1, 401), ("bob", 1, 403),            # not theirs
    ("alice", 3, 409), ("alice", 4, 409),       # building, failed
    ("alice", 9, 404), ("alice", "one", 400),
])
def test_who_may_put_which_version_in_play(arena, four_versions, who, version, status):
    headers = bearer(four_versions[who]) if who else {}
    answer = arena.client.put("/api/v1/bots/1/live", headers=headers, json={"version": version})
    assert answer.status_code == status, answer.text
    assert "error" in answer.json()
    assert live_of(arena) == 2


@pytest.mark.parametrize("who", ["alice", "carol"])
def test_the_owner_or_an_admin_rolls_back(arena, four_versions, who):
    from tarvik.arena.models import Bot, BotVersion

    answer = arena.client.put("/api/v1/bots/1/live", headers=bearer(four_versions[who]), json={"version": 1})
    assert answer.status_code == 200, answer.text
    assert answer.json()["live_version"] == 1
    shown = arena.client.get("/api/v1/bots/1").json()
    assert shown["live_version"] == 1 and [v["live"] for v in shown["versions"]] == [True, False, False, False]
    with arena.session() as db:
        # what the matchmaker reads
        assert db.get(Bot, 1).active_version_id == db.query(BotVersion).filter_by(bot_id=1, version=1).one().id
    assert arena.client.get("/api/v1/leaderboard").json()["bots"][0]["id"] == 1
    assert arena.client.put("/api/v1/bots/99/live", headers=bearer(four_versions[who]),
                            json={"version": 1}).status_code == 404


def test_the_page_marks_the_version_in_play_and_offers_the_owner_a_roll_back(arena, four_versions):
    plays = plays_column(arena.client.get("/bots/1").text)
    assert "in play" in plays[2] and "in play" not in plays[1] + plays[3] + plays[4]
    assert "<form" not in "".join(plays.values())  # not logged in: no form

    web_signup(arena.client, "dave")
    assert "<form" not in "".join(plays_column(arena.client.get("/bots/1").text).values())
    # dave's own valid token does not make alice's bot his
    token = csrf_of(arena.client.get("/bots/1"))
    assert arena.client.post("/bots/1/live", data={"version": 1, "csrf": token}).status_code == 403
    assert live_of(arena) == 2

    arena.client.cookies.clear()
    token = csrf_of(arena.client.get("/login"))
    arena.client.post("/login", data={"username": "alice", "password": "correct horse", "csrf": token})
    page = arena.client.get("/bots/1")
    plays = plays_column(page.text)
    assert "<form" in plays[1] and "<form" not in plays[2] + plays[3] + plays[4]
    assert "data-follow" in page.text  # version 3 is building: the page follows it
    # The session cookie rides along, but the API takes writes by bearer token only.
    assert arena.client.put("/api/v1/bots/1/live", json={"version": 1}).status_code == 401
    done = arena.client.post("/bots/1/live", data={"version": 1, "csrf": csrf_of(page)}, follow_redirects=False)
    assert (done.status_code, done.headers["location"]) == (303, "/bots/1")
    plays = plays_column(arena.client.get("/bots/1").text)
    assert "in play" in plays[1] and "<form" in plays[2]
    assert arena.client.post("/bots/1/live", data={"version": 3, "csrf": csrf_of(page)}).status_code == 409


@pytest.mark.parametrize("token", [None, "", "forged"])
def test_the_roll_back_form_needs_the_sessions_csrf_token(arena, four_versions, token):
    token_ = csrf_of(arena.client.get("/login"))
    arena.client.post("/login", data={"username": "alice", "password": "correct horse", "csrf": token_})
    data = {"version": "1", **({"csrf": token} if token is not None else {})}
    assert arena.client.post("/bots/1/live", data=data).status_code == 403
    assert live_of(arena) == 2

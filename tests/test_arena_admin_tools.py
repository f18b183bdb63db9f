"""The admin's tools: lists of users, bots and queues on the command line
and the admin page (admins only), and password resets by a one-time code
that serves once, expires, and is stored only as its hash."""

from __future__ import annotations

import hashlib
import re
from datetime import UTC, datetime, timedelta

import pytest
from arenakit import PASSWORD, arena, bearer, good_files, mark_ready, zip_of  # noqa: F401
from test_arena_api_cli import tarvik
from test_arena_web import csrf_of

NEW_PASSWORD = "a brand new passphrase"


def log_in(client, username: str, password: str = PASSWORD):
    client.cookies.clear()
    token = csrf_of(client.get("/login"))
    return client.post("/login", data={"username": username, "password": password, "csrf": token},
                       follow_redirects=False)


@pytest.fixture
def club(arena):
    """root (an admin), alice with a bot in play and one building, bob; one match queued, one running."""
    from tarvik.arena.models import Match, MatchPlayer, User

    tokens = {name: arena.signup(name) for name in ("root", "alice", "bob")}
    arena.upload(tokens["alice"], zip_of(good_files()), name="ready-one")
    arena.upload(tokens["alice"], zip_of(good_files()), name="fresh-one")
    version = mark_ready(arena, 1)
    with arena.session() as db:
        db.query(User).filter_by(username="root").one().is_admin = True
        soon = datetime.now(UTC) + timedelta(minutes=5)
        db.add_all([Match(id=7, map_name="2p-cave-32", seed=1, status="queued"),
                    Match(id=8, map_name="2p-cave-32", seed=2, status="running", lease_owner="worker-a",
                          lease_until=soon, attempts=1),
                    Match(id=9, map_name="2p-cave-32", seed=3, status="finished")])
        db.flush()
        db.add_all([MatchPlayer(match_id=7, seat=0, bot_id=1, version_id=version),
                    MatchPlayer(match_id=7, seat=1, bot_id=1, version_id=version)])
        db.commit()
    return tokens


def test_admin_lists_users_bots_and_queues(arena, club):
    data = str(arena.settings.data)
    users = tarvik("arena", "admin", "users", "--data", data)
    assert users.returncode == 0, users.stderr
    lines = users.stdout.splitlines()
    assert lines[0] == "users:" and lines[1].split() == ["id", "username", "admin", "disabled", "bots", "created_at"]
    assert [line.split()[:5] for line in lines[2:]] == [["1", "root", "yes", "no", "0"], ["2", "alice", "no", "no", "2"],
                                                        ["3", "bob", "no", "no", "0"]]
    bots = tarvik("arena", "admin", "bots", "--data", data).stdout.splitlines()
    assert [line.split()[:5] for line in bots[2:]] == [["1", "ready-one", "alice", "no", "0"],
                                                       ["2", "fresh-one", "alice", "no", "0"]]
    assert bots[1].split()[-2:] == ["live_version", "newest_version"] and bots[2].split()[-2:] == ["1", "1"]
    queues = tarvik("arena", "admin", "queues", "--data", data).stdout
    builds, matches = queues.split("matches:\n")
    assert re.search(r"^2\s+2\s+fresh-one\s+1\s+queued\s+0\s+-", builds, re.M), builds
    assert re.search(r"^7\s+2p-cave-32\s+ready-one,ready-one\s+queued", matches, re.M), matches
    assert re.search(r"^8\s+2p-cave-32\s+-\s+running\s+1\s+worker-a", matches, re.M), matches
    assert not re.search(r"^9\s", matches, re.M)  # finished: not in a queue

    log_in(arena.client, "root")
    page = arena.client.get("/admin")
    assert page.status_code == 200 and 'href="/admin"' in page.text
    for shown in ["fresh-one", "worker-a", "ready-one, ready-one", "/admin/users/3/reset-password"]:
        assert shown in page.text


@pytest.mark.parametrize("who, status", [(None, 401), ("alice", 403)])
def test_the_admin_page_and_its_forms_are_for_admins_only(arena, club, who, status):
    if who:
        assert log_in(arena.client, who).status_code == 303
    assert arena.client.get("/admin").status_code == status
    assert 'href="/admin"' not in arena.client.get("/").text
    # even with the visitor's own valid form token
    token = csrf_of(arena.client.get("/login" if who is None else "/upload"))
    answer = arena.client.post("/admin/users/3/reset-password", data={"csrf": token})
    assert answer.status_code == status and "reset-code" not in answer.text
    with arena.session() as db:
        from tarvik.arena.models import PasswordReset
        assert db.query(PasswordReset).count() == 0


@pytest.mark.parametrize("token", [None, "", "forged"])
def test_reset_forms_need_the_csrf_token(arena, club, token):
    from tarvik.arena.models import PasswordReset

    log_in(arena.client, "root")
    data = {} if token is None else {"csrf": token}
    assert arena.client.post("/admin/users/3/reset-password", data=data).status_code == 403
    code = reset_on_the_page(arena, 3)
    arena.client.cookies.clear()
    arena.client.get("/password-reset")
    sent = arena.client.post("/password-reset", data={"code": code, "password": NEW_PASSWORD, **data})
    assert sent.status_code == 403
    with arena.session() as db:
        assert db.query(PasswordReset).one().used_at is None


def reset_on_the_page(arena, user_id: int) -> str:
    token = csrf_of(arena.client.get("/admin"))
    page = arena.client.post(f"/admin/users/{user_id}/reset-password", data={"csrf": token})
    assert page.status_code == 200, page.text
    return re.search(r'<code id="reset-code">([^<]+)</code>', page.text).group(1)


def spend(client, code: str, password: str = NEW_PASSWORD):
    client.cookies.clear()
    token = csrf_of(client.get("/password-reset"))
    return client.post("/password-reset", data={"code": code, "password": password, "csrf": token})


@pytest.mark.parametrize("issued_by", ["page", "command"])
def test_a_reset_code_serves_once_and_is_stored_hashed(arena, club, issued_by):
    from tarvik.arena.models import PasswordReset

    log_in(arena.client, "bob")
    if issued_by == "command":
        printed = tarvik("arena", "admin", "reset-password", "BOB", "--data", str(arena.settings.data))
        assert printed.returncode == 0, printed.stderr
        code = printed.stdout.splitlines()[1]
        assert "/password-reset" in printed.stdout
    else:
        log_in(arena.client, "root")
        code = reset_on_the_page(arena, 3)
    with arena.session() as db:
        stored = db.query(PasswordReset).one()
        assert stored.code_hash == hashlib.sha256(code.encode()).hexdigest()
        assert code not in repr([getattr(stored, column.key) for column in PasswordReset.__table__.columns])
    assert log_in(arena.client, "bob").status_code == 303  # the old password serves until the code is used

    assert spend(arena.client, code, "short").status_code == 400  # a bad password does not spend the code
    done = spend(arena.client, code)
    assert done.status_code == 200 and "Your new password is set" in done.text
    assert arena.client.get("/api/v1/bots/1", headers=bearer(club["bob"])).status_code == 401  # tokens revoked
    assert spend(arena.client, code, "yet another passphrase").status_code == 403
    assert log_in(arena.client, "bob").status_code == 401
    assert log_in(arena.client, "bob", NEW_PASSWORD).status_code == 303


def test_a_reset_code_expires_and_a_newer_one_replaces_it(arena, club):
    from tarvik.arena.models import PasswordReset

    log_in(arena.client, "root")
    first = reset_on_the_page(arena, 2)
    second = reset_on_the_page(arena, 2)
    assert spend(arena.client, first).status_code == 403  # replaced by the second
    with arena.session() as db:
        db.query(PasswordReset).one().expires_at = datetime.now(UTC) - timedelta(seconds=1)
        db.commit()
    assert spend(arena.client, second).status_code == 403
    for wrong in ["", "x" * 500, second[:-1]]:
        assert spend(arena.client, wrong).status_code in (400, 403)
    assert log_in(arena.client, "alice").status_code == 303  # her password is unchanged


def test_no_reset_code_for_an_unknown_user(arena, club):
    printed = tarvik("arena", "admin", "reset-password", "nobody", "--data", str(arena.settings.data))
    assert printed.returncode == 2 and printed.stderr == "tarvik: error: no user named 'nobody'\n"
    log_in(arena.client, "root")
    token = csrf_of(arena.client.get("/admin"))
    assert arena.client.post("/admin/users/99/reset-password", data={"csrf": token}).status_code == 404

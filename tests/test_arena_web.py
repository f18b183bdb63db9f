"""The arena's pages through HTTP: forms with CSRF tokens, session cookies,
security headers, escaping, and who sees what."""

from __future__ import annotations

import re

import pytest
from arenakit import PASSWORD, arena, good_files, make_arena, mark_ready, play_finished_match, zip_of  # noqa: F401

from tarvik.arena.security import LoginLimits

CSRF = re.compile(r'name="csrf" value="([^"]+)"')


def csrf_of(page) -> str:
    assert page.status_code == 200, page.text
    return CSRF.search(page.text).group(1)


def web_signup(client, username: str, password: str = PASSWORD):
    token = csrf_of(client.get("/signup"))
    return client.post("/signup", data={"username": username, "password": password, "csrf": token},
                       follow_redirects=False)


def test_sign_up_log_out_log_in_with_safe_cookies(arena):
    client = arena.client
    signed = web_signup(client, "alice")
    assert signed.status_code == 303 and signed.headers["location"] == "/upload"
    cookie = signed.headers["set-cookie"]
    assert "arena_session=" in cookie and "HttpOnly" in cookie and "SameSite=lax" in cookie
    assert "Secure" not in cookie  # plain HTTP here; see the TLS test below
    assert ">alice</a>" in client.get("/").text

    out = client.post("/logout", data={"csrf": csrf_of(client.get("/"))}, follow_redirects=False)
    assert out.status_code == 303
    assert 'href="/login"' in client.get("/").text
    token = csrf_of(client.get("/login"))
    wrong = client.post("/login", data={"username": "alice", "password": "nope nope", "csrf": token})
    assert wrong.status_code == 401 and "wrong username or password" in wrong.text
    right = client.post("/login", data={"username": "alice", "password": PASSWORD, "csrf": token},
                        follow_redirects=False)
    assert right.status_code == 303 and right.headers["location"] == "/users/alice"


def test_cookies_are_secure_behind_tls(tmp_path):
    from fastapi.testclient import TestClient

    made = make_arena(tmp_path)
    with TestClient(made.app, base_url="https://arena.test") as client:
        assert "Secure" in client.get("/login").headers["set-cookie"]  # the visitor cookie
        assert "Secure" in web_signup(client, "alice").headers["set-cookie"]


@pytest.mark.parametrize("token", [None, "", "forged", "0" * 64])
def test_forms_without_the_right_csrf_token_are_refused(arena, token):
    client = arena.client
    client.get("/signup")  # the visitor cookie is set; the token does not come along
    data = {"username": "alice", "password": PASSWORD}
    if token is not None:
        data["csrf"] = token
    assert client.post("/signup", data=data).status_code == 403
    assert client.post("/login", data=data).status_code == 403
    assert arena.client.post("/api/v1/tokens", json={"username": "alice", "password": PASSWORD}).status_code == 401

    web_signup(client, "bob")
    upload = client.post("/upload", data={"name": "walker", **({"csrf": token} if token is not None else {})},
                         files={"package": ("bot.zip", zip_of(good_files()))})
    assert upload.status_code == 403
    assert client.post("/logout", data={"csrf": token or ""}).status_code == 403
    assert client.get("/api/v1/bots/1").status_code == 404


def test_a_token_of_another_visitor_does_not_serve(arena):
    from fastapi.testclient import TestClient

    stolen = csrf_of(arena.client.get("/signup"))
    with TestClient(arena.app) as other:
        other.get("/signup")
        answer = other.post("/signup", data={"username": "eve", "password": PASSWORD, "csrf": stolen})
        assert answer.status_code == 403


def test_every_response_carries_the_security_headers(arena):
    token = arena.signup("alice")
    arena.upload(token, zip_of(good_files()))
    arena.signup("bob")
    arena.upload(arena.signup("carol"), zip_of(good_files()))
    mark_ready(arena, 1), mark_ready(arena, 2)
    match = play_finished_match(arena, [1, 2])
    for path in ["/", "/login", "/signup", "/bots/1", "/users/alice", f"/matches/{match}", "/nowhere",
                 "/api/v1/leaderboard", "/api/v1/nowhere", "/static/arena.css"]:
        answer = arena.client.get(path)
        policy = answer.headers["content-security-policy"]
        assert "default-src 'none'" in policy and "script-src 'self'" in policy, path
        assert "unsafe-inline" not in policy and "frame-ancestors 'none'" in policy, path
        assert answer.headers["x-content-type-options"] == "nosniff", path
        assert answer.headers["x-frame-options"] == "DENY", path
    viewer = arena.client.get(f"/matches/{match}/viewer")
    assert viewer.status_code == 200 and 'id="replay-data"' in viewer.text
    policy = viewer.headers["content-security-policy"]
    assert "sandbox allow-scripts" in policy and "frame-ancestors 'self'" in policy
    assert "connect-src" not in policy and "default-src 'none'" in policy
    page = arena.client.get(f"/matches/{match}").text
    assert f'src="/matches/{match}/viewer" sandbox="allow-scripts"' in page
    assert "<script>" not in page and "onclick" not in page  # no inline script on our pages


def test_user_submitted_text_is_escaped(arena):
    from tarvik.arena.models import Bot
    token = arena.signup("alice")
    arena.upload(token, zip_of(good_files()))
    mark_ready(arena, 1)
    xss = '<script>alert(1)</script>"><img src=x onerror=alert(2)>'
    with arena.session() as db:  # names are checked at upload; a name that got in anyway is still text
        db.get(Bot, 1).name = xss
        from tarvik.arena.models import BotVersion
        db.get(BotVersion, 1).log = xss
        db.commit()
    for path in ["/", "/bots/1", "/users/alice"]:
        text = arena.client.get(path).text
        assert xss not in text and "<script>alert" not in text and "<img src=x" not in text, path
        assert "&lt;script&gt;alert(1)&lt;/script&gt;" in text, path
    assert arena.upload(token, zip_of(good_files()), name="<script>").status_code == 400
    assert arena.client.post("/api/v1/users", json={"username": "<b>", "password": PASSWORD}).status_code == 400


def test_build_logs_and_packages_are_the_owners_on_the_pages_too(arena):
    token = arena.signup("alice")
    arena.upload(token, zip_of(good_files()))
    mark_ready(arena, 1)
    assert "secret build log" not in arena.client.get("/bots/1").text
    web_signup(arena.client, "bob")
    assert "secret build log" not in arena.client.get("/bots/1").text
    assert arena.client.get("/api/v1/bots/1/package").status_code == 403  # bob's session cookie
    arena.client.post("/logout", data={"csrf": csrf_of(arena.client.get("/"))})
    token = csrf_of(arena.client.get("/login"))
    arena.client.post("/login", data={"username": "alice", "password": PASSWORD, "csrf": token})
    page = arena.client.get("/bots/1").text
    assert "secret build log" in page and "/api/v1/bots/1/package" in page
    assert arena.client.get("/api/v1/bots/1/package").status_code == 200


def test_upload_form_stores_a_version(arena):
    web_signup(arena.client, "alice")
    token = csrf_of(arena.client.get("/upload"))
    sent = arena.client.post("/upload", data={"name": "", "csrf": token}, follow_redirects=False,
                             files={"package": ("bot.zip", zip_of(good_files()))})
    assert sent.status_code == 303 and sent.headers["location"] == "/bots/1"
    page = arena.client.get("/bots/1")
    assert "walker" in page.text and "building" in page.text and "data-follow" in page.text
    refused = arena.client.post("/upload", data={"csrf": token}, files={"package": ("x.zip", b"not a zip")})
    assert refused.status_code == 400 and "must be a .zip or .tar.gz" in refused.text


def test_web_log_in_is_rate_limited(tmp_path):
    made = make_arena(tmp_path, logins=LoginLimits(per_user=2, per_address=50))
    made.signup("alice")
    token = csrf_of(made.client.get("/login"))
    for _ in range(2):
        assert made.client.post("/login", data={"username": "alice", "password": "guess123",
                                                "csrf": token}).status_code == 401
    blocked = made.client.post("/login", data={"username": "alice", "password": PASSWORD, "csrf": token})
    assert blocked.status_code == 429 and "too many" in blocked.text
    assert "arena_session" not in blocked.headers.get("set-cookie", "")


def test_pages_show_the_leaderboard_bots_matches_and_users(arena):
    for name in ("alice", "bob"):
        arena.upload(arena.signup(name), zip_of(good_files()))
    mark_ready(arena, 1), mark_ready(arena, 2)
    play_finished_match(arena, [1, 2])
    match = play_finished_match(arena, [2, 1], seed=2)
    board = arena.client.get("/").text
    assert 'href="/bots/1"' in board and 'href="/bots/2"' in board and 'href="/users/bob"' in board
    bot = arena.client.get("/bots/1").text
    assert "<polyline" in bot and "after each of 2 matches" in bot and f'href="/matches/{match}"' in bot
    # The chart has its axes' ticks and a point per match, each with its tooltip.
    assert bot.count('<circle class="point"') == 2 and "<title>match 2: score " in bot
    assert bot.count('class="axis"') == 2 and bot.count('<text class="tick"') >= 4
    # Times go out in UTC to the minute, in an element the page's script shows in the reader's zone.
    assert re.search(r'<time datetime="[0-9-]+T[0-9:.]+Z" title="[^"]+">[0-9-]+ [0-9:]{5} UTC</time>', bot)
    # The rank after each name says that it is one.
    assert re.search(r"walker \(rank [12]\)", bot)
    assert '<meta name="viewport"' in bot
    page = arena.client.get(f"/matches/{match}").text
    assert page.count('href="/bots/') == 2 and "Seat" in page
    assert re.search(r"turns, \w+ · <a href=\"/api/v1/matches/\d+/record\">record</a>", page)
    assert "walker" in arena.client.get("/users/bob").text
    assert arena.client.get("/users/nobody").status_code == 404
    assert arena.client.get("/matches/999").status_code == 404
    assert "404" in arena.client.get("/matches/999").text

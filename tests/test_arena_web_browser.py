"""The arena in a real headless Chromium against a real server: a new user
signs up, uploads a bot package through the form, sees it build, play and
appear on the leaderboard without reloading it, and opens one of its
matches in the embedded viewer. The page's scripts run under the server's
content security policy; any policy violation or script error fails."""

from __future__ import annotations

import io
import time
import zipfile
from pathlib import Path

import httpx
import pytest
from arena_live import short_match_arena
from viewer_browser import browser, screenshot, skip_when_sanitized, wait_until  # noqa: F401

PACKAGE = Path(__file__).resolve().parent.parent / "examples" / "packages" / "python"
PASSWORD = "a long passphrase"

pytestmark = skip_when_sanitized


def zipped(directory: Path) -> bytes:
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as bundle:
        for path in sorted(directory.iterdir()):
            bundle.write(path, path.name)
    return buffer.getvalue()


@pytest.fixture
def live(tmp_path):
    arena = short_match_arena(tmp_path)
    yield arena
    status, output = arena.stop()
    assert status == 0, output


def rival(url: str) -> None:
    """Another player with a bot already uploaded, so there is someone to play."""
    with httpx.Client(base_url=f"{url}/api/v1") as client:
        client.post("/users", json={"username": "rival", "password": PASSWORD}).raise_for_status()
        token = client.post("/tokens", json={"username": "rival", "password": PASSWORD}).json()["token"]
        client.post("/bots", headers={"Authorization": f"Bearer {token}"}, data={"name": "sparring"},
                    files={"package": ("p.zip", zipped(PACKAGE))}).raise_for_status()


def watch(page, problems: list[str]) -> None:
    page.on("pageerror", lambda error: problems.append(f"uncaught: {error}"))
    page.on("console", lambda m: problems.append(f"console: {m.text}") if m.type == "error" else None)


def reload_until(page, selector: str, text: str, timeout: float = 240.0) -> None:
    deadline = time.monotonic() + timeout
    while text not in (page.text_content(selector) or ""):
        if time.monotonic() > deadline:
            raise AssertionError(f"{selector} never showed {text!r}: {page.text_content(selector)!r}")
        time.sleep(1.0)
        page.reload()


def check_times_are_local(page) -> None:
    """Every time shows in the reader's zone (New York here) and holds the full time on hover."""
    from datetime import datetime
    from zoneinfo import ZoneInfo

    times = page.locator("time[datetime]")
    assert times.count() > 0
    for index in range(times.count()):
        element = times.nth(index)
        moment = datetime.fromisoformat(element.get_attribute("datetime")).astimezone(ZoneInfo("America/New_York"))
        shown = element.text_content()
        assert "UTC" not in shown and moment.strftime("%-I:%M") in shown, shown
        assert moment.strftime("%-I:%M:%S") in element.get_attribute("title")


def test_sign_up_upload_build_play_leaderboard_and_viewer(browser, live, tmp_path):
    rival(live.url)
    context = browser.new_context(viewport={"width": 390, "height": 844}, device_scale_factor=1,  # a phone
                                  locale="en-US", timezone_id="America/New_York")
    problems: list[str] = []
    try:
        page = context.new_page()
        watch(page, problems)
        page.goto(f"{live.url}/signup")
        page.fill("input[name=username]", "newcomer")
        page.fill("input[name=password]", PASSWORD)
        page.click("button[type=submit]")
        page.wait_for_url(f"{live.url}/upload")

        archive = tmp_path / "mybot.zip"
        archive.write_bytes(zipped(PACKAGE))
        page.fill("input[name=name]", "climber")
        page.set_input_files("input[name=package]", str(archive))
        page.click("main button[type=submit]")
        page.wait_for_url(f"{live.url}/bots/*")
        assert page.text_content("#bot-status") == "building"
        bot_url = page.url

        board = context.new_page()
        watch(board, problems)
        board.goto(live.url)
        board.evaluate("() => { window.sameDocument = true; }")
        reload_until(page, "#bot-status", "ready")

        # The leaderboard page shows the bot, with games played, without a reload.
        deadline = time.monotonic() + 300
        while not board.evaluate("""() => [...document.querySelectorAll('#leaderboard tbody tr')].some(
                row => row.cells[1] && row.cells[1].textContent === 'climber' && Number(row.cells[7].textContent) > 0)"""):
            assert time.monotonic() < deadline, board.inner_html("#leaderboard")
            time.sleep(0.5)
        assert board.evaluate("() => window.sameDocument === true")
        screenshot(board, tmp_path, "arena-leaderboard-phone.png", full_page=True)

        page.goto(bot_url)
        assert "Rating over time" in page.text_content("main")
        check_times_are_local(page)
        # Each point of the rating chart names its match and score, under the pointer and as a tooltip.
        page.locator("figure.chart circle.point").first.hover()
        assert page.text_content("#chart-tip").startswith("match 1: score ")
        assert page.locator("figure.chart circle.point title").first.text_content().startswith("match 1: score ")
        screenshot(page, tmp_path, "arena-bot-phone.png", full_page=True)
        page.click("ul.matches a")
        page.wait_for_url(f"{live.url}/matches/*")
        assert page.locator("#players tbody tr").count() == 2
        assert "climber" in page.text_content("#players")
        frame = page.frame_locator("#viewer")
        frame.locator("canvas").first.wait_for()
        viewer = next(f for f in page.frames if f.url.endswith("/viewer"))
        wait_until(viewer, "() => Boolean(window.viewer && (window.viewer.ready || window.viewer.error !== null))")
        assert viewer.evaluate("() => window.viewer.error") is None
        assert viewer.evaluate("() => window.viewer.turns") > 0
        screenshot(page, tmp_path, "arena-match-phone.png", full_page=True)
        # The viewer is sandboxed: its scripts run in an opaque origin, away from our cookies.
        assert viewer.evaluate("() => window.origin") == "null"
        # On a phone the viewer's page does not scroll inside its frame (the board would scroll away).
        assert viewer.evaluate("() => document.scrollingElement.scrollHeight <= window.innerHeight")
        match_url = page.url
        desktop = browser.new_context(viewport={"width": 1280, "height": 720}, device_scale_factor=1)
        try:
            wide = desktop.new_page()
            watch(wide, problems)
            wide.goto(match_url)
            wide.frame_locator("#viewer").locator("canvas").first.wait_for()
            framed = next(f for f in wide.frames if f.url.endswith("/viewer"))
            wait_until(framed, "() => Boolean(window.viewer && window.viewer.ready)")
            # The viewer's help line is in sight within its frame.
            keys = framed.evaluate("() => { const r = document.getElementById('keys').getBoundingClientRect();"
                                   " return [r.top, r.bottom, window.innerHeight]; }")
            assert 0 <= keys[0] and keys[1] <= keys[2], keys
            wide.locator("#viewer").scroll_into_view_if_needed()
            screenshot(wide, tmp_path, "arena-match-desktop.png")
            wide.goto(bot_url)
            screenshot(wide, tmp_path, "arena-bot-desktop.png", full_page=True)
        finally:
            desktop.close()
    finally:
        context.close()
    assert problems == []

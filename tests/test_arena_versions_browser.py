"""The bot page in a real headless Chromium against a real server: a
version's build status and the version in play follow live, without a
reload, and the owner puts an older version back in play through the form.
Any script error or policy violation fails."""

from __future__ import annotations

import httpx
from test_arena_web_browser import PACKAGE, PASSWORD, live, watch, zipped  # noqa: F401
from viewer_browser import browser, skip_when_sanitized, wait_until  # noqa: F401

pytestmark = skip_when_sanitized

ROW = 'tr[data-version="{}"]'


def row_text(page, number: int) -> str:
    return page.text_content(ROW.format(number)) or ""


def test_build_status_follows_live_and_the_owner_rolls_back(browser, live, tmp_path):  # noqa: F811
    api = httpx.Client(base_url=f"{live.url}/api/v1", timeout=60)
    api.post("/users", json={"username": "owner", "password": PASSWORD}).raise_for_status()
    token = api.post("/tokens", json={"username": "owner", "password": PASSWORD}).json()["token"]
    api.headers["Authorization"] = f"Bearer {token}"

    def upload() -> int:
        sent = api.post("/bots", data={"name": "climber"}, files={"package": ("p.zip", zipped(PACKAGE))})
        sent.raise_for_status()
        return sent.json()["id"]

    context = browser.new_context(viewport={"width": 1280, "height": 800})
    problems: list[str] = []
    try:
        page = context.new_page()
        watch(page, problems)
        page.goto(f"{live.url}/login")
        page.fill("input[name=username]", "owner")
        page.fill("input[name=password]", PASSWORD)
        page.click("main button[type=submit]")
        page.wait_for_url(f"{live.url}/users/owner")

        bot = upload()
        page.goto(f"{live.url}/bots/{bot}")
        assert "building" in row_text(page, 1)
        page.evaluate("() => { window.sameDocument = true; }")
        wait_until(page, f"""() => document.querySelector('{ROW.format(1)} td.status').textContent === 'ready'
                             && document.querySelector('{ROW.format(1)} .live-mark') !== null""", timeout=240)
        assert page.evaluate("() => window.sameDocument === true")  # no reload
        assert page.text_content("#bot-status") == "ready"
        assert page.locator('tr[data-log="1"] pre').count() == 1  # the owner's build log, added live

        upload()
        page.reload()
        page.evaluate("() => { window.sameDocument = true; }")
        wait_until(page, f"() => document.querySelector('{ROW.format(2)} .live-mark') !== null", timeout=240)
        assert page.evaluate("() => window.sameDocument === true")
        assert page.locator(f"{ROW.format(1)} .live-mark").count() == 0
        assert page.locator(f"{ROW.format(1)} button[type=submit]").count() == 1  # added live too
        page.screenshot(path=str(tmp_path / "versions.png"), full_page=True)

        page.click(f"{ROW.format(1)} button[type=submit]")
        page.wait_for_load_state()
        wait_until(page, f"() => document.querySelector('{ROW.format(1)} .live-mark') !== null")
        assert page.locator(f"{ROW.format(2)} button[type=submit]").count() == 1
        assert page.locator(f"{ROW.format(2)} .live-mark").count() == 0
        assert api.get(f"/bots/{bot}").json()["live_version"] == 1
    finally:
        context.close()
        api.close()
    assert problems == []

"""The admin page and the password-reset page in a real headless Chromium
against a real server: an admin issues a reset code from the page, the user
sets a new password with it once, and a member cannot open the page. Any
script error or policy violation fails."""

from __future__ import annotations

import httpx
from test_arena_api_cli import tarvik
from test_arena_web_browser import PASSWORD, live, watch  # noqa: F401
from viewer_browser import browser, skip_when_sanitized  # noqa: F401

pytestmark = skip_when_sanitized

NEW_PASSWORD = "another long passphrase"


def log_in(page, url: str, username: str, password: str) -> None:
    page.goto(f"{url}/login")
    page.fill("input[name=username]", username)
    page.fill("input[name=password]", password)
    page.click("main button[type=submit]")


def test_an_admin_resets_a_password_from_the_page(browser, live):  # noqa: F811
    made = tarvik("arena", "admin", "create-user", "root", "--admin", "--data", str(live.data), stdin=PASSWORD)
    assert made.returncode == 0, made.stderr
    httpx.post(f"{live.url}/api/v1/users", json={"username": "bob", "password": PASSWORD}).raise_for_status()
    problems: list[str] = []
    admin, member = browser.new_context(), browser.new_context(viewport={"width": 390, "height": 844})
    try:
        page = admin.new_page()
        watch(page, problems)
        log_in(page, live.url, "root", PASSWORD)
        page.wait_for_url(f"{live.url}/users/root")
        page.click("nav a[href='/admin']")
        page.wait_for_url(f"{live.url}/admin")
        assert [cell.strip() for cell in page.locator("#users tbody tr td:nth-child(2)").all_text_contents()] == \
            ["root", "bob"]
        assert "No build waiting or running." in page.text_content("#builds")
        page.click("#users tbody tr:nth-child(2) button[type=submit]")
        code = page.text_content("#reset-code").strip()
        assert len(code) >= 40

        bob = member.new_page()
        watch(bob, problems)
        bob.goto(f"{live.url}/login")
        bob.click("main a[href='/password-reset']")
        bob.fill("input[name=code]", code)
        bob.fill("input[name=password]", NEW_PASSWORD)
        bob.click("main button[type=submit]")
        assert "Your new password is set" in bob.text_content("main")
        log_in(bob, live.url, "bob", NEW_PASSWORD)
        bob.wait_for_url(f"{live.url}/users/bob")
        assert bob.locator("nav a[href='/admin']").count() == 0
        assert bob.goto(f"{live.url}/admin").status == 403

        bob.goto(f"{live.url}/password-reset")
        bob.fill("input[name=code]", code)
        bob.fill("input[name=password]", "a third passphrase")
        bob.click("main button[type=submit]")
        assert "not valid" in bob.text_content("[role=alert]")
    finally:
        admin.close()
        member.close()
    # The console notes the two refusals above (/admin, the spent code); nothing else may show there.
    refusals = [problem for problem in problems if "status of 403" in problem]
    assert len(refusals) == 2 and len(problems) == 2, problems

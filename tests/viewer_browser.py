"""A real headless Chromium (Debian's package) driven by Playwright for the
viewer's page tests. Every page opened through `pages` is watched: an
uncaught script error, a console error or any request but the page itself
fails the test."""

from __future__ import annotations

import os
import shutil
import time
from dataclasses import dataclass, field
from pathlib import Path

import pytest

SANITIZED = bool(os.environ.get("TARVIK_SANITIZED"))
# The sanitizer run preloads its runtime into every process; a browser is no place for it.
skip_when_sanitized = pytest.mark.skipif(SANITIZED, reason="browser tests do not run under the sanitizer")

READY = "() => Boolean(window.viewer && (window.viewer.ready || window.viewer.error !== null))"


def wait_until(page, predicate: str, timeout: float = 120.0) -> None:
    """Polls `predicate` (a function's source) in the page. Playwright's own
    wait_for_function needs eval, which the page's security policy forbids.
    The ceiling is generous: it only ends a wait that would never end."""
    deadline = time.monotonic() + timeout
    while not page.evaluate(predicate):
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {predicate}")
        time.sleep(0.02)


# One browser for the whole session: each test module that imports the
# `browser` fixture gets its own copy of it, and Playwright runs once per process.
_shared: dict = {}


@pytest.fixture(scope="session")
def browser():
    from playwright.sync_api import sync_playwright

    if "browser" not in _shared:
        executable = shutil.which("chromium")
        if executable is None:
            pytest.fail("Debian's chromium is not installed: run scripts/ensure_browser.sh (make test does)")
        _shared["playwright"] = sync_playwright().start()
        _shared["browser"] = _shared["playwright"].chromium.launch(executable_path=executable)
    yield _shared["browser"]
    if "browser" in _shared:
        _shared.pop("browser").close()
        _shared.pop("playwright").stop()


@dataclass
class Watched:
    page: object
    allowed: set[str]
    errors: list[str] = field(default_factory=list)
    requests: list[str] = field(default_factory=list)

    def evaluate(self, script, arg=None):
        return self.page.evaluate(script, arg)


@pytest.fixture
def pages(browser):
    """open(url_or_path, viewport=..., context=None) -> Watched, checked at the end of the test."""
    opened: list[Watched] = []
    contexts = []

    def open_page(target, viewport=(1366, 768), context=None, scale=1, wait=True) -> Watched:
        if context is None:
            context = browser.new_context(viewport={"width": viewport[0], "height": viewport[1]},
                                          device_scale_factor=scale)
            contexts.append(context)
        url = target if isinstance(target, str) else Path(target).resolve().as_uri()
        page = context.new_page()
        watched = Watched(page, {url})
        page.on("pageerror", lambda error: watched.errors.append(f"uncaught: {error}"))
        page.on("console", lambda m: watched.errors.append(f"console: {m.text}") if m.type == "error" else None)
        page.on("request", lambda request: watched.requests.append(request.url))
        page.goto(url)
        if wait:
            wait_until(page, READY)
        opened.append(watched)
        return watched

    open_page.new_context = lambda **kw: contexts.append(browser.new_context(**kw)) or contexts[-1]
    yield open_page
    try:
        for watched in opened:
            assert watched.errors == [], watched.errors
            assert [url for url in watched.requests if url not in watched.allowed] == []
    finally:
        for context in contexts:
            context.close()


def all_cells(watched: Watched) -> tuple[int, list]:
    """(turn, cellAt of every cell in row-major order)."""
    return watched.evaluate("""() => {
        const v = window.viewer, out = [];
        const rows = v.rows, cols = v.cols;
        for (let r = 0; r < rows; r++) for (let c = 0; c < cols; c++) out.push(v.cellAt(r, c));
        return [v.turn, out];
    }""")


def screenshot(page, tmp_path: Path, name: str, **options) -> Path:
    """Saves a screenshot for a person to look at (layout is judged by eye):
    into the directory $TARVIK_SCREENSHOTS names when set, else the test's own."""
    folder = Path(os.environ.get("TARVIK_SCREENSHOTS") or tmp_path)
    folder.mkdir(parents=True, exist_ok=True)
    path = folder / name
    page.screenshot(path=str(path), **options)
    return path

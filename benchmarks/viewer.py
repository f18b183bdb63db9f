"""The viewer on the 1,000-turn 200x200 8-player game of its long-game tests:
page building in Python (reading and checking the replay, against parsing its
JSON alone, the floor), then, in a real headless Chromium, the page's three
targets: the first board within 1 s of opening the file, any seek within
50 ms, and full-speed playback at 60 frames per second. Prints figures
against the targets; never fails."""

from __future__ import annotations

import os
import random
import shutil
import sys
import tempfile
import time
from pathlib import Path

import orjson

sys.path.insert(0, str(Path(__file__).resolve().parent))
from workload import write_long_replay  # noqa: E402

from tarvik.viewer import build, decode, write_viewer  # noqa: E402

FIRST_FRAME_MS = 1000
SEEK_MS = 50
FRAMES_PER_SECOND = 60


def main() -> None:
    with tempfile.TemporaryDirectory() as tmp:
        replay = os.path.join(tmp, "long.json")
        write_long_replay(replay)
        data = Path(replay).read_bytes()
        page_building(data)
        in_the_browser(write_viewer(replay))


def page_building(data: bytes) -> None:
    started = time.perf_counter()
    doc = orjson.loads(data)
    parse = time.perf_counter() - started
    started = time.perf_counter()
    decoded = decode(doc)
    decoding = time.perf_counter() - started
    started = time.perf_counter()
    page = build(doc)
    building = time.perf_counter() - started
    events = sum(len(turn["events"]) for turn in doc["turns"])
    print(f"viewer: replay {len(data) / 1e6:.1f} MB, {events} events, {len(decoded.change_cell)} cell changes")
    print(f"  JSON parse {parse * 1000:.0f} ms; decode {decoding * 1000:.0f} ms ({decoding / parse:.1f}x the parse, "
          f"{events / decoding / 1e6:.2f} M events/s); whole page {building * 1000:.0f} ms")
    print(f"  page {len(page) / 1e6:.2f} MB ({len(page) / len(data) * 100:.1f} % of the replay)")


def in_the_browser(page_path: Path) -> None:
    executable = shutil.which("chromium")
    if executable is None:
        print("viewer in the browser: skipped, no chromium (scripts/ensure_browser.sh installs it)")
        return
    from playwright.sync_api import sync_playwright

    with sync_playwright() as playwright:
        browser = playwright.chromium.launch(executable_path=executable)
        try:
            context = browser.new_context(viewport={"width": 1366, "height": 768})
            url = page_path.resolve().as_uri()
            first_frame(context, url)
            page = open_page(context, url)
            seeks(page)
            playback(page)
        finally:
            browser.close()


def open_page(context, url: str):
    page = context.new_page()
    page.goto(url)
    deadline = time.monotonic() + 120
    while not page.evaluate("() => Boolean(window.viewer && (viewer.ready || viewer.error !== null))"):
        if time.monotonic() > deadline:
            raise SystemExit("viewer: the page did not get ready in 120 s")
        time.sleep(0.02)
    if page.evaluate("viewer.error"):
        raise SystemExit(f"viewer: the page failed: {page.evaluate('viewer.error')}")
    return page


def first_frame(context, url: str) -> None:
    """From the navigation's start (the page's time origin) to the first board drawn."""
    figures = []
    for _ in range(3):
        page = open_page(context, url)
        figures.append(page.evaluate("viewer.readyAt"))
        page.close()
    print(f"  first frame: best {min(figures):.0f} ms of {', '.join(f'{ms:.0f}' for ms in figures)} "
          f"(target {FIRST_FRAME_MS} ms)")


def seeks(page) -> None:
    """The worst seeks apply 63 turns after a snapshot, and seeks backwards
    restore one. Each seek runs three times from the same far turn; its best counts."""
    rng = random.Random(2)
    targets = [63, 1000, 0, 999, 575, 1, 511, 447] + [rng.randrange(1001) for _ in range(40)]
    times = page.evaluate("""(targets) => targets.map((t) => {
        const attempts = [];
        for (let attempt = 0; attempt < 3; attempt++) {
            viewer.seek((t + 500) % 1001);
            const start = performance.now(); viewer.seek(t); attempts.push(performance.now() - start);
        }
        return Math.min(...attempts); })""", targets)
    times.sort()
    print(f"  seek: max {times[-1]:.1f} ms, median {times[len(times) // 2]:.1f} ms (target {SEEK_MS} ms)")


def playback(page) -> None:
    """Frames counted by the page's own animation clock while the viewer plays
    at full speed; the best of three runs of 3 s."""
    for _ in range(10):
        page.keyboard.press(">")
    runs = []
    for _ in range(3):
        page.evaluate("""() => { window.__frames = 0; const count = () => { window.__frames++;
            if (viewer.playing) requestAnimationFrame(count); }; viewer.seek(0); viewer.frameTimes.length = 0;
            window.__start = performance.now(); viewer.play(); requestAnimationFrame(count); }""")
        page.wait_for_timeout(3000)
        frames, turns, elapsed, work = page.evaluate("""() => { const r = [window.__frames, viewer.turn,
            performance.now() - window.__start, viewer.frameTimes.slice()]; viewer.pause(); return r; }""")
        work.sort()
        runs.append((frames / elapsed * 1000, turns / elapsed * 1000, work[int(len(work) * 0.95)], work[-1]))
    fps, tps, p95, worst = max(runs)
    print(f"  playback at full speed: {fps:.1f} frames/s, {tps:.1f} turns/s (target {FRAMES_PER_SECOND}); "
          f"work per frame p95 {p95:.2f} ms, max {worst:.2f} ms (budget {1000 / FRAMES_PER_SECOND:.1f} ms); "
          f"runs {[round(run[0], 1) for run in runs]} frames/s")

def tall_map_replay(path: str, rows: int) -> None:
    """A short game on a 2-column map of `rows` rows (one hill at each end)."""
    import tarvik_ai

    text = "\n".join([f"rows {rows}", "cols 2", "players 2", "m 0."] + ["m .."] * (rows - 2) + ["m .1"]) + "\n"
    game = tarvik_ai.Game(text, 4, 2, 1, 1, 3, 10, 1, path)
    game.start()
    while not game.update([]).finished:
        pass


def tall_maps() -> None:
    """Reading a replay must take time linear in its size: the page of a
    200,000-row map against one of half as many rows (linear: 2x)."""
    seconds = {}
    with tempfile.TemporaryDirectory() as tmp:
        for rows in (100_000, 200_000):
            replay = os.path.join(tmp, f"tall-{rows}.json")
            tall_map_replay(replay, rows)
            doc = orjson.loads(Path(replay).read_bytes())
            started = time.perf_counter()
            build(doc)
            seconds[rows] = time.perf_counter() - started
    print(f"viewer: page of a 200,000-row replay {seconds[200_000] * 1000:.0f} ms "
          f"({seconds[200_000] / seconds[100_000]:.1f}x the 100,000-row one; linear: 2x)")


if __name__ == "__main__":
    main()
    tall_maps()

"""The viewer's three speed targets, measured in the browser on a generated
1,000-turn, 200x200, 8-player replay (made once per session): the first
board within 1 s of opening the file, any seek within 50 ms, and playback at
60 frames per second at full speed."""

from __future__ import annotations

import random
import sys
from pathlib import Path

import pytest

from tarvik.viewer import write_viewer
from viewer_browser import browser, pages, skip_when_sanitized, wait_until  # noqa: F401

pytestmark = skip_when_sanitized
ROOT = Path(__file__).resolve().parent.parent


@pytest.fixture(scope="session")
def long_game(tmp_path_factory):
    """The page of a 1,000-turn game on a 200x200 map between 8 random colonies."""
    sys.path.insert(0, str(ROOT / "benchmarks"))
    from workload import write_long_replay

    replay = tmp_path_factory.mktemp("long-game") / "long.json"
    write_long_replay(replay)
    return write_viewer(replay)


def test_first_frame_within_one_second(pages, long_game, record_property):
    figures = []
    for _ in range(3):
        watched = pages(long_game)
        assert watched.evaluate("[viewer.ready, viewer.turns]") == [True, 1000]
        # From the navigation's start (the page's time origin) to the board drawn.
        figures.append(watched.evaluate("viewer.readyAt"))
        watched.page.close()
    record_property("first_frame_ms", figures)
    print(f"\nfirst frame: {', '.join(f'{ms:.0f}' for ms in figures)} ms")
    # The best of three: the figure belongs to the page; a busy machine's
    # hiccups in one load do not.
    assert min(figures) <= 1000


def test_any_seek_within_50_ms(pages, long_game, record_property):
    watched = pages(long_game)
    rng = random.Random(2)
    # The worst seeks apply 63 turns after a snapshot, and seeks backwards restore one.
    targets = [63, 1000, 0, 999, 575, 1, 511, 447] + [rng.randrange(1001) for _ in range(40)]
    # Each seek is timed three times, each time from the same far turn, and its
    # best counts: a seek's cost is the page's, a scheduler's pause is not.
    times = watched.evaluate("""(targets) => targets.map((t) => {
        const from = (t + 500) % 1001;
        const attempts = [];
        for (let attempt = 0; attempt < 3; attempt++) {
            viewer.seek(from);
            const start = performance.now(); viewer.seek(t); attempts.push(performance.now() - start);
            if (viewer.turn !== t) throw new Error(`seek(${t}) gave ${viewer.turn}`);
        }
        return attempts; })""", targets)
    first = [attempts[0] for attempts in times]
    times = [min(attempts) for attempts in times]
    print(f"\nseek, first attempts: max {max(first):.1f} ms, median {sorted(first)[len(first) // 2]:.1f} ms")
    record_property("seek_ms_max", max(times))
    print(f"\nseek: max {max(times):.1f} ms, median {sorted(times)[len(times) // 2]:.1f} ms")
    assert max(times) <= 50


def test_full_speed_playback_at_60_fps(pages, long_game, record_property):
    watched = pages(long_game)
    page = watched.page
    for _ in range(10):
        page.keyboard.press(">")
    assert watched.evaluate("viewer.speed") == 60
    # Frames counted by the page's own animation clock while the viewer plays.
    # The machine is shared: the best of three runs of 3 s each is the figure.
    runs = []
    for _ in range(3):
        watched.evaluate("""() => { window.__frames = 0; const count = () => { window.__frames++;
            if (viewer.playing) requestAnimationFrame(count); }; viewer.seek(0); viewer.frameTimes.length = 0;
            window.__start = performance.now(); viewer.play(); requestAnimationFrame(count); }""")
        page.wait_for_timeout(3000)
        frames, turns, elapsed, work = watched.evaluate("""() => { const r = [window.__frames, viewer.turn,
            performance.now() - window.__start, viewer.frameTimes.slice()]; viewer.pause(); return r; }""")
        work.sort()
        runs.append((frames / elapsed * 1000, turns / elapsed * 1000, work[int(len(work) * 0.95)], work[-1]))
        if runs[-1][0] >= 55:
            break
    fps, tps, p95, worst = max(runs)
    record_property("playback", runs)
    print(f"\nplayback: {fps:.1f} frames/s, {tps:.1f} turns/s, work per frame p95 {p95:.2f} ms, max {worst:.2f} ms"
          f" (runs: {[round(r[0], 1) for r in runs]})")
    # One turn per frame at full speed, at the display's 60 frames per second.
    assert fps >= 55 and tps >= 55
    assert p95 <= 1000 / 60

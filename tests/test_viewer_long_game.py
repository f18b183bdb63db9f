"""The viewer on a long game, in the browser: a generated 1,000-turn, 200x200,
8-player replay (made once per session) loads, seeks to the right board from
anywhere and plays to its end at full speed. How fast it does so is measured
by `benchmarks/viewer.py`, never here."""

from __future__ import annotations

import random
import sys
from pathlib import Path

import pytest

from tarvik.viewer import write_viewer
from viewer_browser import browser, pages, skip_when_sanitized, wait_until  # noqa: F401

pytestmark = skip_when_sanitized
ROOT = Path(__file__).resolve().parent.parent
TURNS = 1000

# A digest of every cell at the current turn, so that two ways to a turn can be compared.
BOARD_DIGEST = """() => { let h = 0; for (let r = 0; r < viewer.rows; r++) for (let c = 0; c < viewer.cols; c++) {
    const cell = viewer.cellAt(r, c); const s = cell ? JSON.stringify(cell) : "-";
    for (let k = 0; k < s.length; k++) h = (Math.imul(h, 31) + s.charCodeAt(k)) | 0; }
    return [viewer.turn, h]; }"""


@pytest.fixture(scope="session")
def long_game(tmp_path_factory):
    """The page of a 1,000-turn game on a 200x200 map between 8 random colonies."""
    sys.path.insert(0, str(ROOT / "benchmarks"))
    from workload import write_long_replay

    replay = tmp_path_factory.mktemp("long-game") / "long.json"
    write_long_replay(replay)
    return write_viewer(replay)


def test_the_long_game_loads(pages, long_game):
    watched = pages(long_game)
    assert watched.evaluate("[viewer.ready, viewer.error, viewer.turn, viewer.turns, viewer.rows, viewer.cols]") == \
        [True, None, 0, TURNS, 200, 200]


def test_a_seek_from_afar_gives_the_board_that_stepping_gives(pages, long_game):
    """Far seeks restore a snapshot and apply up to 63 turns; one step applies
    one turn. Both must reach the same board, on both sides of snapshot bounds."""
    watched = pages(long_game)
    rng = random.Random(2)
    targets = [63, 64, 65, 1000, 999, 575, 1, 511, 512] + rng.sample(range(2, TURNS - 1), 6)
    digests = set()
    for target in targets:
        watched.evaluate("(t) => viewer.seek(t)", (target + 500) % (TURNS + 1))
        watched.evaluate("(t) => viewer.seek(t)", target)
        from_afar = watched.evaluate(BOARD_DIGEST)
        watched.evaluate("(t) => viewer.seek(t)", target - 1)
        watched.evaluate("(t) => viewer.seek(t)", target)
        assert watched.evaluate(BOARD_DIGEST) == from_afar == [target, from_afar[1]], target
        digests.add(from_afar[1])
    assert len(digests) == len(set(targets))  # the digest tells boards apart


def test_full_speed_plays_one_turn_per_frame_to_the_end(pages, long_game):
    watched = pages(long_game)
    page = watched.page
    for _ in range(10):
        page.keyboard.press(">")
    assert watched.evaluate("viewer.speed") == 60
    watched.evaluate(f"viewer.seek({TURNS - 120}); viewer.frameTimes.length = 0; viewer.play()")
    # However slow the machine, playing ends by itself at the last turn.
    wait_until(page, "() => !viewer.playing", timeout=600)
    turn, frames = watched.evaluate("[viewer.turn, viewer.frameTimes.length]")
    assert turn == TURNS
    assert frames == 120  # full speed: every frame that drew moved exactly one turn

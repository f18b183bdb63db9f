"""draw(): the exact bytes written to file descriptor 1 (captured from a subprocess)."""

import os
import subprocess
import sys

import pytest

from gamekit import map_text

COLOR = {0: "\x1b[38;5;9m", 1: "\x1b[38;5;10m", "water": "\x1b[38;5;4m", "food": "\x1b[38;5;7m"}
RESET = "\x1b[39m"


def draw_in_subprocess(text, no_color=None, start=False):
    script = ("import sys, tarvik_ai\n"
              "game = tarvik_ai.Game(sys.stdin.read(), 0, 0, 0, 0, 10, 10, 0)\n"
              + ("game.start()\n" if start else "")
              + "sys.stdout.write('python text\\n'); sys.stdout.flush()\n"
              "game.draw()\n")
    env = {k: v for k, v in os.environ.items() if k != "NO_COLOR"}
    if no_color is not None:
        env["NO_COLOR"] = no_color
    return subprocess.run([sys.executable, "-c", script], input=text.encode(), capture_output=True, env=env)


def expected_picture(color, reset):
    cell = lambda c, s: c + s + reset  # noqa: E731
    empty = reset + "." + reset
    return ("\x1b[2J\x1b[?25l" + "Players: 2\nTurn: 0"
            + color[0] + "\nPlayer 0: Score = 0, Ants = 1, Hive = 0" + reset
            + color[1] + "\nPlayer 1: Score = 0, Ants = 1, Hive = 0" + reset
            + "\n\n"
            + cell(color[0], "A") + cell(color[0], "0") + empty + cell(color["water"], "%") + "\n"
            + cell(color["food"], "*") + cell(color[1], "b") + empty + empty + "\n")


@pytest.mark.parametrize("no_color, plain", [(None, False), ("", False), ("1", True)])
def test_picture_bytes(no_color, plain):
    result = draw_in_subprocess(map_text(["A0.%", "*b.."]), no_color)
    assert result.returncode == 0, result.stderr
    color = {k: "\x1b[m" for k in COLOR} if plain else COLOR
    # Python's own output comes first: draw() writes to the descriptor itself.
    assert result.stdout.decode() == "python text\n" + expected_picture(color, "\x1b[m" if plain else RESET)


def test_picture_after_start_shows_opening_ants():
    result = draw_in_subprocess(map_text(["0%", "%b"]), start=True)
    out = result.stdout.decode()
    assert "Player 0: Score = 1, Ants = 1, Hive = 0" in out
    assert out.endswith(COLOR[0] + "A" + RESET + COLOR["water"] + "%" + RESET + "\n"
                        + COLOR["water"] + "%" + RESET + COLOR[1] + "b" + RESET + "\n")


def test_player_ten_fails_after_the_first_ten_lines():
    result = draw_in_subprocess("rows 1\ncols 1\nplayers 11\n")
    assert result.returncode != 0
    out = result.stdout.decode()
    assert out.endswith("\nPlayer 9: Score = 0, Ants = 0, Hive = 0" + RESET)
    assert out.count("\nPlayer ") == 10
    assert "Invalid player number" in result.stderr.decode()
    assert "tarvik_engine.EngineError" in result.stderr.decode()


def test_every_player_has_its_own_colour():
    # Ten players: a hill and an ant of each, on one row each.
    palette = [9, 10, 12, 11, 13, 14, 1, 2, 5, 3]
    rows = [str(p) + "abcdefghij"[p] for p in range(10)]
    result = draw_in_subprocess(map_text(rows, players=10))
    assert result.returncode == 0, result.stderr
    colour = [f"\x1b[38;5;{n}m" for n in palette]
    expected = ("\x1b[2J\x1b[?25lPlayers: 10\nTurn: 0"
                + "".join(colour[p] + f"\nPlayer {p}: Score = 0, Ants = 1, Hive = 0" + RESET for p in range(10))
                + "\n\n"
                + "".join(colour[p] + str(p) + RESET + colour[p] + "abcdefghij"[p] + RESET + "\n"
                          for p in range(10)))
    assert result.stdout.decode() == "python text\n" + expected

"""Pictures of a game for the environments' `render()`: the whole board (no
fog), as the console shows it ("ansi", "human") or as an RGB image in the
viewer's colours ("rgb_array", drawn with NumPy one tile per kind of cell)."""

from __future__ import annotations

import os
import sys
from typing import Any

import numpy as np

RENDER_MODES = ["human", "ansi", "rgb_array"]
RENDER_FPS = 10
CELL_PIXELS = 8  # even, so that video encoders take every map's frames

# The viewer's colours (tarvik/viewer/static/js/cells.js and render.js).
PLAYER_COLOURS = ("#ff4545", "#3ee05a", "#4f74ff", "#ffe23d", "#ff4dff", "#3fe6e6", "#a3201f", "#1f8a2c",
                  "#9433a8", "#a8901c")
WATER_COLOUR = "#1b2f8f"
FOOD_COLOUR = "#c0c0c0"
DEAD_COLOUR = "#ffffff"
LAND_COLOUR = "#12161b"
GRID_COLOUR = "#1c222a"
GRID_FROM = 8  # cells of at least this many pixels get grid lines
# The start of the console picture: clear the screen, hide the cursor. Kept
# for "human"; a string handed to the caller ("ansi") goes without it.
_SCREEN_CONTROL = "\x1b[2J\x1b[?25l"

# Cell values as the viewer packs them (tarvik/viewer/board.py).
_WATER, _FOOD, _HILL, _ANT = 1, 2, 3, 4


def check_render_mode(mode: Any) -> str | None:
    if mode is not None and mode not in RENDER_MODES:
        raise ValueError(f"render_mode must be None or one of {', '.join(map(repr, RENDER_MODES))}, not {mode!r}")
    return mode


def rgb(hex_colour: str) -> np.ndarray:
    return np.array([int(hex_colour[k:k + 2], 16) for k in (1, 3, 5)], np.float64)


def mix(colour: str, toward: str, amount: float) -> np.ndarray:
    """As the viewer mixes a player's colour into the land's (rounding half up)."""
    return np.floor(rgb(colour) * amount + rgb(toward) * (1 - amount) + 0.5)


class BoardPainter:
    """RGB images of boards, `cell_pixels` square pixels per cell; tiles are
    drawn once per kind of cell and kept."""

    def __init__(self, cell_pixels: int = CELL_PIXELS) -> None:
        self.size = cell_pixels
        centre = np.arange(cell_pixels) + 0.5
        self._y, self._x = np.meshgrid(centre, centre, indexing="ij")
        self._tiles: dict[int, np.ndarray] = {}

    def image(self, board: np.ndarray) -> np.ndarray:
        """uint8 (rows * size, cols * size, 3) of an int64 (rows, cols) board."""
        values, inverse = np.unique(board, return_inverse=True)
        tiles = np.stack([self._tile(int(v)) for v in values])
        rows, cols = board.shape
        s = self.size
        return tiles[inverse.reshape(rows, cols)].transpose(0, 2, 1, 3, 4).reshape(rows * s, cols * s, 3)

    def _tile(self, value: int) -> np.ndarray:
        tile = self._tiles.get(value)
        if tile is None:
            tile = self._tiles[value] = self._draw(value).astype(np.uint8)
        return tile

    def _draw(self, value: int) -> np.ndarray:
        s = self.size
        tile = np.empty((s, s, 3))
        tile[:] = rgb(LAND_COLOUR)
        kind, alive, player = value & 7, bool(value & 8), (value >> 4) & 15
        if kind == 0:
            if s >= GRID_FROM:
                tile[-1, :] = tile[:, -1] = rgb(GRID_COLOUR)
        elif kind == _WATER:
            tile[:] = rgb(WATER_COLOUR)
        elif kind == _FOOD:
            diamond = np.abs(self._x - s / 2) + np.abs(self._y - s / 2) <= 0.3 * s
            tile[diamond if s >= 4 else ...] = rgb(FOOD_COLOUR)
        elif kind == _HILL:
            self._hill(tile, player, alive)
        elif kind == _ANT:
            if value & (1 << 8):
                self._hill(tile, (value >> 10) & 15, bool(value & (1 << 9)))
            self._ant(tile, player, alive, on_hill=bool(value & (1 << 8)))
        return tile

    def _hill(self, tile: np.ndarray, player: int, alive: bool) -> None:
        s, colour = self.size, PLAYER_COLOURS[player]
        tile[:] = mix(colour, LAND_COLOUR, 0.38 if alive else 0.16)
        if s < 5:
            return
        w = max(1, round(s / 9))
        tile[:w, :] = tile[-w:, :] = tile[:, :w] = tile[:, -w:] = rgb(colour)
        if not alive:
            tile[self._cross(0.2, w)] = rgb(colour)

    def _ant(self, tile: np.ndarray, player: int, alive: bool, on_hill: bool) -> None:
        s = self.size
        if s < 4:
            tile[:] = rgb(PLAYER_COLOURS[player] if alive else DEAD_COLOUR)
            return
        radius = (0.3 if on_hill else 0.38) if alive else 0.16
        disc = (self._x - s / 2) ** 2 + (self._y - s / 2) ** 2 <= (radius * s) ** 2
        tile[disc] = rgb(PLAYER_COLOURS[player])
        if not alive:
            tile[self._cross(0.22, max(1, round(s / 8)))] = rgb(DEAD_COLOUR)

    def _cross(self, inset: float, width: int) -> np.ndarray:
        """The two diagonals from `inset` of the cell to its opposite corner, `width` pixels wide."""
        s = self.size
        a, b = s * inset, s - s * inset
        x, y = self._x, self._y
        within = (x >= a - width / 2) & (x <= b + width / 2) & (y >= a - width / 2) & (y <= b + width / 2)
        return within & ((np.abs(x - y) <= width / np.sqrt(2)) | (np.abs(x + y - s) <= width / np.sqrt(2)))


def render_game(games: Any, index: int, mode: str | None, painter: BoardPainter) -> Any:
    """What `render()` returns for game `index` in `mode`: None (no mode, or
    "human", which writes the console picture to standard output), the
    console picture as a string ("ansi"), or an RGB image ("rgb_array")."""
    if mode is None:
        return None
    if mode == "rgb_array":
        board = np.empty((games.rows, games.cols), np.int64)
        games.board(index, board)
        return painter.image(board)
    colour = not os.environ.get("NO_COLOR")
    picture = games.picture(index, colour)
    if mode == "ansi":
        return picture.removeprefix(_SCREEN_CONTROL)
    sys.stdout.write(picture)
    sys.stdout.flush()
    return None

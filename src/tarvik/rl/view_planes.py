"""The observation planes and move mask of one player built from what a bot
is told (its `PlayerView` each turn), so that a policy trained on the
environments' observations plays as a bot. Kept across turns: the memory
planes (water, hills as last seen, explored cells)."""

from __future__ import annotations

import numpy as np

from tarvik.rl.common import ACTIONS, PLANES
from tarvik.player_views import GameInfo, PlayerView

_P = {name: k for k, name in enumerate(PLANES)}
_STEPS = ((-1, 0), (0, 1), (1, 0), (0, -1))  # N, E, S, W


class ViewPlanes:
    def __init__(self, info: GameInfo) -> None:
        self.player, self.rows, self.cols = info.player, info.rows, info.cols
        self.water = np.zeros((self.rows, self.cols), np.uint8)
        self.explored = np.zeros((self.rows, self.cols), np.uint8)
        self.hills: dict[tuple[int, int], int] = {}  # cell -> plane, as last seen
        reach = int(info.fov_radius2 ** 0.5) + 1
        dr, dc = np.mgrid[-reach:reach + 1, -reach:reach + 1]
        inside = dr * dr + dc * dc <= info.fov_radius2
        self._sight = (dr[inside], dc[inside])

    def observe(self, view: PlayerView) -> dict[str, np.ndarray]:
        """{"observation": (planes, rows, cols) uint8, "action_mask": (rows * cols, 5) int8}."""
        planes = np.zeros((len(PLANES), self.rows, self.cols), np.uint8)
        ants = np.array(view.ants, np.int64).reshape(-1, 2)
        planes[_P["own_ants"], ants[:, 0], ants[:, 1]] = 1
        rows = (ants[:, :1] + self._sight[0]).ravel()
        cols = (ants[:, 1:] + self._sight[1]).ravel()
        keep = (rows >= 0) & (rows < self.rows) & (cols >= 0) & (cols < self.cols)
        planes[_P["visible"], rows[keep], cols[keep]] = 1
        blocked = np.zeros((self.rows, self.cols), bool)
        for kind, row, col, owner, alive in view.seen:
            if kind == "Water":
                self.water[row, col] = blocked[row, col] = 1
            elif kind == "Food":
                planes[_P["food"], row, col] = blocked[row, col] = 1
            elif kind == "Hill":
                self.hills[row, col] = (_P["razed_hills"] if not alive else
                                        _P["own_hills"] if owner == self.player else _P["enemy_hills"])
            elif not alive:
                planes[_P["dead_ants"], row, col] = 1
            elif owner != self.player:
                planes[_P["enemy_ants"], row, col] = 1
        self.explored |= planes[_P["visible"]]
        planes[_P["water"]] = self.water
        planes[_P["explored"]] = self.explored
        for (row, col), plane in self.hills.items():
            planes[plane, row, col] = 1
        return {"observation": planes, "action_mask": self._mask(ants, blocked)}

    def _mask(self, ants: np.ndarray, blocked: np.ndarray) -> np.ndarray:
        """Stay, and each step that stays on the board and is not into water or food seen this turn."""
        mask = np.zeros((self.rows * self.cols, ACTIONS), np.int8)
        at = ants[:, 0] * self.cols + ants[:, 1]
        mask[at, 0] = 1
        for action, (dr, dc) in enumerate(_STEPS, start=1):
            r, c = ants[:, 0] + dr, ants[:, 1] + dc
            inside = (r >= 0) & (r < self.rows) & (c >= 0) & (c < self.cols)
            open_cell = np.zeros(len(ants), bool)
            open_cell[inside] = ~blocked[r[inside], c[inside]]
            mask[at, action] = open_cell
        return mask

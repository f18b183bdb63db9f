"""Spaces of the environments: observation dictionaries and the per-cell
action space whose `sample` takes the (cells, 5) mask array as it is."""

from __future__ import annotations

from typing import Any

import numpy as np
from gymnasium import spaces

from tarvik.rl.common import ACTIONS, PLANES


class MaskedMultiDiscrete(spaces.MultiDiscrete):
    """`MultiDiscrete` whose `sample(mask=...)` also takes one array of shape
    `(*nvec.shape, n)` (n the common number of choices), as the environments'
    `action_mask` is: each entry is drawn uniformly among its allowed values, or
    is `start` (stay) where none is allowed. The tuple form of `MultiDiscrete`
    still works."""

    def sample(self, mask: Any = None, probability: Any = None) -> np.ndarray:
        if not isinstance(mask, np.ndarray):
            return super().sample(mask=mask, probability=probability)
        if probability is not None:
            raise ValueError("only one of `mask` or `probability` can be given")
        choices = int(self.nvec.flat[0]) if self.nvec.size else 0
        if not np.all(self.nvec == choices):
            raise ValueError("the array form of the mask needs the same number of choices everywhere")
        expected = (*self.nvec.shape, choices)
        if mask.shape != expected:
            raise ValueError(f"the action mask must have shape {expected}, not {mask.shape}")
        if mask.dtype != np.int8:
            raise TypeError(f"the action mask must have dtype int8, not {mask.dtype}")
        allowed = mask != 0
        draws = self.np_random.random(expected)
        draws[~allowed] = -1.0
        return (draws.argmax(axis=-1) + self.start).astype(self.dtype)


def action_space(rows: int, cols: int) -> MaskedMultiDiscrete:
    """One action per cell, index row * cols + col: 0 stay, 1 N, 2 E, 3 S, 4 W."""
    return MaskedMultiDiscrete(np.full(rows * cols, ACTIONS, dtype=np.int64))


def observation_space(rows: int, cols: int, packed: bool = False) -> spaces.Dict:
    """Planes (0 or 1 per cell), or packed eight cells to a byte along each row."""
    planes = spaces.Box(0, 255, (len(PLANES), rows, (cols + 7) // 8), np.uint8) if packed else \
        spaces.Box(0, 1, (len(PLANES), rows, cols), np.uint8)
    return spaces.Dict({
        "observation": planes,
        "action_mask": spaces.Box(0, 1, (rows * cols, ACTIONS), np.int8),
    })


def read_only(array: np.ndarray) -> np.ndarray:
    view = array.view()
    view.flags.writeable = False
    return view


def flat_action_masks(mask: np.ndarray) -> np.ndarray:
    """sb3-contrib's layout of the per-cell masks `(..., cells, 5)`: bool
    `(..., cells * 5)`, the five choices of cell 0 first. A cell without an
    ant allows "stay" only, so that every cell's distribution has a choice
    (the environments ignore actions there)."""
    flat = mask != 0
    flat[..., 0] = True
    return flat.reshape(*mask.shape[:-2], -1)

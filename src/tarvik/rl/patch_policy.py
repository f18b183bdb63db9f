"""The small policy that `examples/train_rl.py` trains, kept in the package so
that a trained policy plays as a bot (`tarvik.rl.policy_bot`).

The policy decides for each ant on its own, from the observation planes
around it. A move's score is linear in what lies that way: the cell it steps
into, the cone of cells ahead (within RADIUS cells, nearer cells weighing
more), the cones to its sides and the one behind, plane by plane. The same
weights score all four moves, turned to face each one; staying has weights of
its own. A softmax over the five scores picks the move; masked-out moves are
never chosen.

A policy file is a NumPy `.npz` archive holding `format`, `planes`,
`radius`, `move_weights` and `stay_weights`.
"""

from __future__ import annotations

import io
import os
import zipfile
from typing import Any

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view

from tarvik.files import write_file
from tarvik.rl.common import PLANES as ALL_PLANES

FORMAT = "tarvik-patch-policy-1"
PLANES = ("own_ants", "enemy_ants", "dead_ants", "food", "water", "own_hills", "enemy_hills", "explored")
CHOSEN = [ALL_PLANES.index(name) for name in PLANES]
RADIUS = 8  # the window around an ant
_WATER = PLANES.index("water")


def _cone_weights() -> np.ndarray:
    """(4, window, window): the N, E, S, W cones, each a mean weighted by 1 / distance."""
    offsets = np.arange(-RADIUS, RADIUS + 1)
    dr, dc = np.meshgrid(offsets, offsets, indexing="ij")
    distance = np.maximum(np.abs(dr) + np.abs(dc), 1)
    cones = [(-dr >= np.abs(dc)) & (dr < 0), (dc >= np.abs(dr)) & (dc > 0),
             (dr >= np.abs(dc)) & (dr > 0), (-dc >= np.abs(dr)) & (dc < 0)]
    weights = np.stack(cones).astype(np.float32) / distance
    return weights / weights.sum(axis=(1, 2), keepdims=True)


CONES = _cone_weights()
STEP_CELLS = ((RADIUS - 1, RADIUS), (RADIUS, RADIUS + 1), (RADIUS + 1, RADIUS), (RADIUS, RADIUS - 1))
MOVE_FEATURES = 4 * len(PLANES)
STAY_FEATURES = 2 * len(PLANES) + 1


class PolicyFileError(ValueError):
    """A policy file that cannot be read or is not a policy of this kind."""


class PatchPolicy:
    def __init__(self, rng: np.random.Generator, move_weights: Any = None, stay_weights: Any = None) -> None:
        self.move_weights = np.zeros(MOVE_FEATURES) if move_weights is None else move_weights
        self.stay_weights = np.zeros(STAY_FEATURES) if stay_weights is None else stay_weights
        self.rng = rng

    def features(self, observation: np.ndarray, cells: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
        """Per ant: the features of staying (ants, 2P + 1), and of each move
        N, E, S, W as seen facing it (ants, 4, 4P). Off-map cells read as water."""
        planes = observation[CHOSEN].astype(np.float32)
        padded = np.pad(planes, ((0, 0), (RADIUS, RADIUS), (RADIUS, RADIUS)))
        water = padded[_WATER]
        water[:RADIUS] = water[-RADIUS:] = water[:, :RADIUS] = water[:, -RADIUS:] = 1
        side = 2 * RADIUS + 1
        windows = sliding_window_view(padded, (side, side), axis=(1, 2))
        cols = observation.shape[2]
        local = windows[:, cells // cols, cells % cols].transpose(1, 0, 2, 3)  # (ants, planes, side, side)
        cones = np.einsum("apij,dij->adp", local, CONES)  # (ants, 4 directions, planes)
        steps = np.stack([local[:, :, r, c] for r, c in STEP_CELLS], axis=1)  # (ants, 4, planes)
        turned = [steps, cones, (np.roll(cones, 1, axis=1) + np.roll(cones, -1, axis=1)) / 2,
                  np.roll(cones, 2, axis=1)]
        moves = np.concatenate(turned, axis=2)
        near = local[:, :, RADIUS - 1:RADIUS + 2, RADIUS - 1:RADIUS + 2].mean(axis=(2, 3))
        stay = np.hstack([near, cones.mean(axis=1), np.ones((len(cells), 1), np.float32)])
        return stay, moves

    def act(self, obs: dict) -> tuple[np.ndarray, tuple | None]:
        """One action per cell (0 where no ant stands), and what learning needs
        of the decision (None when there is no ant)."""
        mask = obs["action_mask"]
        cells = np.flatnonzero(mask.any(axis=1))
        action = np.zeros(len(mask), np.int64)
        if len(cells) == 0:
            return action, None
        stay, moves = self.features(obs["observation"], cells)
        logits = np.hstack([(stay @ self.stay_weights)[:, None], moves @ self.move_weights])
        logits[mask[cells] == 0] = -np.inf
        probabilities = np.exp(logits - logits.max(axis=1, keepdims=True))
        probabilities /= probabilities.sum(axis=1, keepdims=True)
        chosen = (probabilities.cumsum(axis=1) > self.rng.random((len(cells), 1))).argmax(axis=1)
        action[cells] = chosen
        return action, (stay, moves, chosen, probabilities)

    def save(self, path: str | os.PathLike[str]) -> None:
        """Writes the policy file (complete or not at all)."""
        archive = io.BytesIO()
        np.savez(archive, format=np.array(FORMAT), planes=np.array(PLANES), radius=np.array(RADIUS),
                 move_weights=self.move_weights, stay_weights=self.stay_weights)
        write_file(path, archive.getvalue())

    @classmethod
    def load(cls, path: str | os.PathLike[str], seed: int = 0) -> PatchPolicy:
        """Reads a policy file; PolicyFileError saying what is wrong otherwise."""
        try:
            with np.load(path, allow_pickle=False) as archive:
                stored = {name: archive[name] for name in archive.files}
        except (OSError, ValueError, EOFError, zipfile.BadZipFile) as failure:
            raise PolicyFileError(f"cannot read policy file {os.fspath(path)!r}: {failure}") from None
        _check(stored, os.fspath(path))
        return cls(np.random.default_rng(seed), stored["move_weights"].astype(np.float64),
                   stored["stay_weights"].astype(np.float64))


def _check(stored: dict[str, np.ndarray], path: str) -> None:
    def refuse(why: str) -> None:
        raise PolicyFileError(f"{path!r} is not a policy file of this version: {why}")

    for name in ("format", "planes", "radius", "move_weights", "stay_weights"):
        if name not in stored:
            refuse(f"{name} is missing")
    if stored["format"].shape != () or str(stored["format"]) != FORMAT:
        refuse(f"format is {stored['format']!s}, not {FORMAT}")
    if tuple(str(p) for p in stored["planes"].ravel()) != PLANES or int(stored["radius"]) != RADIUS:
        refuse("it reads other planes or another window")
    for name, size in (("move_weights", MOVE_FEATURES), ("stay_weights", STAY_FEATURES)):
        weights = stored[name]
        if weights.shape != (size,) or weights.dtype.kind != "f" or not np.isfinite(weights).all():
            refuse(f"{name} must be {size} finite floats")

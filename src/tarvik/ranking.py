"""Competition ranking (1, 2, 2, 4), the one rule every table ranks by: a
player's rank is 1 + the number of players strictly before it, so equals
share a rank and the ranks after them skip as many places."""

from __future__ import annotations

from bisect import bisect_left
from collections.abc import Sequence
from typing import Any


def competition_ranks(keys: Sequence[Any]) -> list[int]:
    """The rank of each key, in the keys' order; a smaller key ranks better."""
    ordered = sorted(keys)
    return [1 + bisect_left(ordered, key) for key in keys]

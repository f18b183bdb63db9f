"""Walking distances on a board: ants step north, east, south or west, never
onto water and never off the edge (the board does not wrap).

A board here is a flat row-major list of `passable` flags with its width.
Shared by the generator (which makes maps fair) and the checker (which reports
how fair they are), so that both measure the same thing.
"""

from __future__ import annotations

from collections import deque
from collections.abc import Sequence
from dataclasses import dataclass

UNREACHED = -1

# Fairness by measure: across players, (largest - smallest) / largest of the
# walking distance to the nearest enemy hill, and of the land a player's
# hills reach first, may not exceed these.
DISTANCE_TOLERANCE = 0.10
LAND_TOLERANCE = 0.10
# Hills of different players stand at least this many steps apart.
MIN_ENEMY_DISTANCE = 10


def neighbours(index: int, rows: int, cols: int) -> list[int]:
    r, c = divmod(index, cols)
    out = []
    if r > 0:
        out.append(index - cols)
    if c + 1 < cols:
        out.append(index + 1)
    if r + 1 < rows:
        out.append(index + cols)
    if c > 0:
        out.append(index - 1)
    return out


def distances(passable: Sequence[bool], rows: int, cols: int, sources: Sequence[int]) -> list[int]:
    """Steps from the nearest source to every cell (UNREACHED where none leads)."""
    dist = [UNREACHED] * (rows * cols)
    queue: deque[int] = deque()
    for s in sources:
        if dist[s] == UNREACHED:
            dist[s] = 0
            queue.append(s)
    while queue:
        i = queue.popleft()
        d = dist[i] + 1
        r, c = divmod(i, cols)
        for j in (i - cols if r > 0 else -1, i + 1 if c + 1 < cols else -1,
                  i + cols if r + 1 < rows else -1, i - 1 if c > 0 else -1):
            if j >= 0 and dist[j] == UNREACHED and passable[j]:
                dist[j] = d
                queue.append(j)
    return dist


def distances_to(passable: Sequence[bool], rows: int, cols: int, source: int,
                 targets: Sequence[int]) -> list[int]:
    """Steps from `source` to each target (UNREACHED where none leads),
    searching only as far as the farthest target."""
    wanted = set(targets)
    found: dict[int, int] = {}
    if source in wanted:
        found[source] = 0
    seen = bytearray(rows * cols)
    seen[source] = 1
    frontier = [source]
    d = 0
    while frontier and len(found) < len(wanted):
        d += 1
        nxt = []
        for i in frontier:
            r, c = divmod(i, cols)
            for j in (i - cols if r > 0 else -1, i + 1 if c + 1 < cols else -1,
                      i + cols if r + 1 < rows else -1, i - 1 if c > 0 else -1):
                if j >= 0 and not seen[j] and passable[j]:
                    seen[j] = 1
                    nxt.append(j)
                    if j in wanted:
                        found[j] = d
        frontier = nxt
    return [found.get(t, UNREACHED) for t in targets]


def components(passable: Sequence[bool], rows: int, cols: int) -> tuple[list[int], list[int]]:
    """(label per cell, -1 on impassable cells; size per label). Labels are
    numbered in the row-major order of each component's first cell."""
    label = [-1] * (rows * cols)
    sizes: list[int] = []
    for start in range(rows * cols):
        if not passable[start] or label[start] >= 0:
            continue
        current = len(sizes)
        label[start] = current
        stack = [start]
        size = 0
        while stack:
            i = stack.pop()
            size += 1
            for j in neighbours(i, rows, cols):
                if passable[j] and label[j] < 0:
                    label[j] = current
                    stack.append(j)
        sizes.append(size)
    return label, sizes


@dataclass(frozen=True)
class PlayerMeasures:
    """Per player (indexed by player number): walking distance from its
    hills to the nearest hill of another player (None when no other hill is
    reachable, or the player has no hill), and the number of passable cells
    that its hills reach strictly before any other player's."""

    nearest_enemy: list[int | None]
    first_land: list[int]

    def spreads(self, players: Sequence[int]) -> tuple[float, float]:
        """(distance spread, land spread) over the given players: (largest -
        smallest) / largest; 1.0 when a distance is missing."""
        ds = [self.nearest_enemy[p] for p in players]
        if any(d is None for d in ds) or not ds:
            return 1.0, 1.0
        return _spread(ds), _spread([self.first_land[p] for p in players])  # type: ignore[arg-type]


def _spread(values: Sequence[int]) -> float:
    top = max(values)
    return 0.0 if top == 0 else (top - min(values)) / top


def player_measures(passable: Sequence[bool], rows: int, cols: int,
                    hills: Sequence[tuple[int, int]], players: int) -> PlayerMeasures:
    """`hills` are (cell index, player) pairs. One breadth-first search from
    every hill at once: each cell learns its distance to the nearest hill and
    the set of players whose hills are that near (a bit mask). A cell is a
    player's first land when that set is that player alone. The nearest enemy
    of player p is the shortest d(u) + 1 + d(v) over steps u -> v where p is
    among u's nearest and someone else among v's: each such sum is the length
    of a real path between p's hill and an enemy's, and the last cell with p
    among its nearest on a shortest such path, with the cell after it, gives
    one of exactly that length."""
    count = rows * cols
    dist = [UNREACHED] * count
    mask = [0] * count
    queue: deque[int] = deque()
    for index, player in hills:
        if dist[index] == UNREACHED:
            dist[index] = 0
            queue.append(index)
        mask[index] |= 1 << player
    order = []
    while queue:
        i = queue.popleft()
        order.append(i)
        d = dist[i] + 1
        m = mask[i]
        r, c = divmod(i, cols)
        for j in (i - cols if r > 0 else -1, i + 1 if c + 1 < cols else -1,
                  i + cols if r + 1 < rows else -1, i - 1 if c > 0 else -1):
            if j < 0 or not passable[j]:
                continue
            if dist[j] == UNREACHED:
                dist[j] = d
                mask[j] = m
                queue.append(j)
            elif dist[j] == d:
                mask[j] |= m
    first_land = [0] * players
    nearest: list[int | None] = [None] * players
    for i in order:
        m = mask[i]
        if m & (m - 1) == 0:
            p = m.bit_length() - 1
            if p < players:
                first_land[p] += 1
        # Steps to a neighbour nearest to someone else.
        r, c = divmod(i, cols)
        for j in (i + 1 if c + 1 < cols else -1, i + cols if r + 1 < rows else -1):
            if j < 0 or dist[j] == UNREACHED:
                continue
            a, b = m, mask[j]
            if a == b and a & (a - 1) == 0:
                continue
            length = dist[i] + 1 + dist[j]
            for p in _bits(a | b):
                if p >= players:
                    continue
                # p may stand at one end while someone else stands at the other.
                if (a >> p & 1 and b & ~(1 << p)) or (b >> p & 1 and a & ~(1 << p)):
                    if nearest[p] is None or length < nearest[p]:  # type: ignore[operator]
                        nearest[p] = length
    return PlayerMeasures(nearest, first_land)


def _bits(m: int) -> list[int]:
    out = []
    p = 0
    while m:
        if m & 1:
            out.append(p)
        m >>= 1
        p += 1
    return out

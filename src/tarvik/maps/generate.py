"""The map generator: cave-like land and water, made fair.

For 2, 4 and 8 players the map is exactly symmetric by construction: every
random value is drawn once per orbit of the symmetry group and copied over the
orbit, every later step (smoothing, thresholding, tunnels, pocket filling) is
projected back onto the orbits, and the hills are one cell and its images, one
image per player, so the group carries every player onto every other.

Other counts cannot be exact on a square grid. There the land is an ellipse
inscribed in the map whose terrain repeats, approximately, under rotation by
360 / players degrees; the hills stand on a ring at equal angles, and a small
search keeps the placement whose walking distances to the nearest enemy hill
and first-reached land are the most even, within the tolerances of
`tarvik.maps.measure`.

Deterministic: all randomness comes from `random.Random` seeded with a string
of the arguments (string seeds are hashed with SHA-512, never with `hash()`).
"""

from __future__ import annotations

import math
import random
from collections import deque
from collections.abc import Callable, Sequence
from itertools import accumulate

from tarvik.maps.decode import HILLS, LAND, WATER, pattern_in
from tarvik.maps.measure import (DISTANCE_TOLERANCE, LAND_TOLERANCE, MIN_ENEMY_DISTANCE,
                                 UNREACHED, components, distances, distances_to,
                                 player_measures)
from tarvik.maps.symmetry import GROUPS, KINDS, Group, build_group

MIN_PLAYERS, MAX_PLAYERS = 2, 10
MAX_SIDE = 1000
# The shortest side that leaves room for hills at least MIN_ENEMY_DISTANCE
# apart (and, for counts fair by measure, for the ring to balance them).
MIN_SIDE = {2: 20, 3: 24, 4: 28, 5: 32, 6: 32, 7: 40, 8: 40, 9: 64, 10: 64}
# Counts fair by measure stand on an ellipse, which stretches distances.
MAX_ASPECT = 2
MIN_WATER, MAX_WATER = 0.0, 0.6
DEFAULT_WATER = 0.3
MEASURED = "none"           # the symmetry written for counts fair by measure

_ATTEMPTS = 12              # terrains tried before giving up
_HILL_CANDIDATES = 24       # hill placements tried per terrain
_LOCAL_STEPS = 48           # single-hill moves tried after the best placement
_KEPT_POCKET = 12           # land pockets at least this big are joined by tunnels, smaller ones filled
_SMOOTHING_PASSES = 2


class MapError(ValueError):
    """A request the generator refuses, or one it could not satisfy."""


def generate(players: int, rows: int, cols: int, symmetry: str | None = None, seed: int = 0,
             water: float = DEFAULT_WATER) -> str:
    """The text of a new map. Same arguments, same text."""
    kind = resolve_kind(players, rows, cols, symmetry, water)
    group = build_group(kind, rows, cols) if kind != MEASURED else None
    for attempt in range(_ATTEMPTS):
        rng = random.Random(f"tarvik-map/{players}/{rows}x{cols}/{kind}/{seed}/{water!r}/{attempt}")
        if group is not None:
            made = _symmetric_map(rng, group, players, rows, cols, water)
        else:
            made = _measured_map(rng, players, rows, cols, water)
        if made is not None:
            land, hills, fairness = made
            return _text(players, rows, cols, kind, seed, water, land, hills, fairness)
    raise MapError(f"could not make a fair {players}-player map of {rows}x{cols} with water "
                   f"{water:g} in {_ATTEMPTS} tries; try another seed, another amount of water or a larger map")


def resolve_kind(players: int, rows: int, cols: int, symmetry: str | None, water: float) -> str:
    """The symmetry kind to build, or MapError for a request that cannot be met."""
    if isinstance(players, bool) or not isinstance(players, int) \
            or not MIN_PLAYERS <= players <= MAX_PLAYERS:
        raise MapError(f"a map has {MIN_PLAYERS} to {MAX_PLAYERS} players, not {players}")
    for name, side in (("rows", rows), ("cols", cols)):
        if isinstance(side, bool) or not isinstance(side, int):
            raise MapError(f"{name} must be a whole number, not {side!r}")
    if not (isinstance(water, (int, float)) and MIN_WATER <= water <= MAX_WATER):
        raise MapError(f"water must be between {MIN_WATER} and {MAX_WATER}, not {water}")
    if max(rows, cols) > MAX_SIDE:
        raise MapError(f"a map is at most {MAX_SIDE} rows and columns, not {rows}x{cols}")
    if min(rows, cols) < MIN_SIDE[players]:
        raise MapError(f"a {rows}x{cols} map is too small for {players} players (at least "
                       f"{MIN_SIDE[players]} rows and columns)")
    kinds = KINDS.get(players)
    if kinds is None:
        if symmetry not in (None, MEASURED):
            raise MapError(f"no exact symmetry fits {players} players; leave out the symmetry "
                           "for a map fair by measure")
        if max(rows, cols) > MAX_ASPECT * min(rows, cols):
            raise MapError(f"a {players}-player map is fair by measure only when at most "
                           f"{MAX_ASPECT} times as long as wide, not {rows}x{cols}")
        return MEASURED
    if symmetry is None:
        symmetry = kinds[0]
    if symmetry not in kinds:
        known = [k for k in GROUPS]
        if symmetry not in known:
            raise MapError(f"unknown symmetry '{symmetry}' (known: {', '.join(known)})")
        suits = next(n for n, ks in KINDS.items() if symmetry in ks)
        raise MapError(f"symmetry '{symmetry}' is for {suits} players, not {players} "
                       f"(for {players}: {', '.join(kinds)})")
    if symmetry in ("rot90", "full") and rows != cols:
        raise MapError(f"symmetry '{symmetry}' needs a square map, not {rows}x{cols}")
    return symmetry


# ---- terrain ---------------------------------------------------------------

def _box_sums(values: Sequence[int], rows: int, cols: int, radius: int) -> list[int]:
    """The sum over the (2 radius + 1)-square around each cell, clipped to the grid."""

    def window(length: int) -> tuple[list[int], list[int]]:
        return ([min(length, i + radius + 1) for i in range(length)],
                [max(0, i - radius) for i in range(length)])

    hi_c, lo_c = window(cols)
    across = [0] * (rows * cols)
    for r in range(rows):
        pre = [0, *accumulate(values[r * cols:(r + 1) * cols])]
        across[r * cols:(r + 1) * cols] = [pre[h] - pre[l] for h, l in zip(hi_c, lo_c)]
    hi_r, lo_r = window(rows)
    out = [0] * (rows * cols)
    for c in range(cols):
        pre = [0, *accumulate(across[c::cols])]
        out[c::cols] = [pre[h] - pre[l] for h, l in zip(hi_r, lo_r)]
    return out


def _window_counts(rows: int, cols: int, radius: int) -> list[int]:
    """How many cells of the grid each clipped box holds."""
    across = [min(cols, c + radius + 1) - max(0, c - radius) for c in range(cols)]
    down = [min(rows, r + radius + 1) - max(0, r - radius) for r in range(rows)]
    return [d * a for d in down for a in across]


def _smooth_noise(rng: random.Random, rows: int, cols: int, project: Callable[[list], None]) -> list[int]:
    """Random integers blurred twice with a box whose size grows with the map,
    so that caves come out wider on larger maps."""
    radius = 2 + min(rows, cols) // 64
    field = [rng.getrandbits(16) for _ in range(rows * cols)]
    project(field)
    counts = _window_counts(rows, cols, radius)
    for _ in range(2):
        sums = _box_sums(field, rows, cols, radius)
        field = [s * 64 // n for s, n in zip(sums, counts)]
        project(field)
    return field


def _threshold(field: Sequence[int], inside: Sequence[bool], water: float) -> list[bool]:
    """Water where the field is highest, on about `water` of the inside cells."""
    values = sorted(v for v, keep in zip(field, inside) if keep)
    wanted = round(water * len(values))
    if wanted == 0:
        return [not keep for keep in inside]
    cut = values[len(values) - wanted]
    return [not keep or v >= cut for v, keep in zip(field, inside)]


def _cellular_smoothing(is_water: list[bool], rows: int, cols: int,
                        project: Callable[[list], None], fixed: Sequence[bool] | None = None) -> list[bool]:
    """Majority rule over each 3x3 block: ragged edges become cave walls."""
    counts = _window_counts(rows, cols, 1)
    for _ in range(_SMOOTHING_PASSES):
        sums = _box_sums([int(w) for w in is_water], rows, cols, 1)
        is_water = [w if 2 * s == n else 2 * s > n for w, s, n in zip(is_water, sums, counts)]
        if fixed is not None:
            is_water = [w or f for w, f in zip(is_water, fixed)]
        project(is_water)
    return is_water


def _join_pockets(land: list[bool], rows: int, cols: int,
                  images: Callable[[int], Sequence[int]]) -> None:
    """Tunnels through the least water from the largest land mass to every
    pocket of at least _KEPT_POCKET cells, each tunnel cell carved together
    with its images; smaller pockets are left for filling."""
    label, sizes = components(land, rows, cols)
    if len(sizes) < 2:
        return
    main = max(range(len(sizes)), key=lambda k: (sizes[k], -k))
    count = rows * cols
    cost = [count + 1] * count
    parent = [-1] * count
    queue: deque[int] = deque()
    for i in range(count):
        if label[i] == main:
            cost[i] = 0
            queue.append(i)
    while queue:
        i = queue.popleft()
        r, c = divmod(i, cols)
        for j in (i - cols if r > 0 else -1, i + 1 if c + 1 < cols else -1,
                  i + cols if r + 1 < rows else -1, i - 1 if c > 0 else -1):
            if j < 0:
                continue
            step = 0 if land[j] else 1
            if cost[i] + step < cost[j]:
                cost[j] = cost[i] + step
                parent[j] = i
                if step:
                    queue.append(j)
                else:
                    queue.appendleft(j)
    first_cell = {}
    for i in range(count):
        k = label[i]
        if k >= 0 and k != main and sizes[k] >= _KEPT_POCKET and k not in first_cell:
            first_cell[k] = i
    carved = []
    for k in sorted(first_cell):
        i = first_cell[k]
        while i >= 0 and label[i] != main:
            if not land[i]:
                carved.append(i)
            i = parent[i]
    for i in carved:
        for j in images(i):
            land[j] = True


def _fill_pockets(land: list[bool], rows: int, cols: int, keep: int) -> None:
    """Water over all land not connected to cell `keep`."""
    reach = distances(land, rows, cols, [keep])
    for i, d in enumerate(reach):
        if d == UNREACHED:
            land[i] = False


def _main_component(land: Sequence[bool], rows: int, cols: int) -> tuple[list[int], int, int]:
    label, sizes = components(land, rows, cols)
    if not sizes:
        return label, -1, 0
    main = max(range(len(sizes)), key=lambda k: (sizes[k], -k))
    return label, main, sizes[main]


# ---- exactly symmetric maps --------------------------------------------------

Hills = list[tuple[int, int]]   # (cell index, player)


def _symmetric_map(rng: random.Random, group: Group, players: int, rows: int, cols: int,
                   water: float) -> tuple[list[bool], Hills, str] | None:
    field = _smooth_noise(rng, rows, cols, group.project)
    is_water = _threshold(field, [True] * (rows * cols), water)
    is_water = _cellular_smoothing(is_water, rows, cols, group.project)
    land = [not w for w in is_water]
    _join_pockets(land, rows, cols, group.images)
    group.project(land)
    label, main, size = _main_component(land, rows, cols)
    if size < players * 40:
        return None
    candidates = [i for i in range(rows * cols) if label[i] == main and group.is_free(i)]
    rng.shuffle(candidates)
    scored = []
    for h in candidates[:_HILL_CANDIDATES]:
        apart = distances_to(land, rows, cols, h, group.images(h)[1:])
        if UNREACHED not in apart:
            scored.append((min(apart), h))
    if not scored:
        return None
    best = max(d for d, _ in scored)
    if best < MIN_ENEMY_DISTANCE:
        return None
    floor = max(MIN_ENEMY_DISTANCE, 0.6 * best)
    base = next(h for d, h in scored if d >= floor)
    hills = [(group.maps[p][base], p) for p in range(players)]
    _fill_pockets(land, rows, cols, base)
    return land, hills, f"exact symmetry, {players} players carried onto each other"


# ---- maps fair by measure ------------------------------------------------------

class _Ring:
    """Approximate rotation by multiples of 360 / n degrees about the map's
    centre, in coordinates where the inscribed ellipse is the unit circle."""

    def __init__(self, n: int, rows: int, cols: int):
        self.n, self.rows, self.cols = n, rows, cols
        self.step = 2 * math.pi / n
        # Cosines and sines rounded, so that exact values (cos 120 = -1/2)
        # stay exact and cell rounding does not hang on the last bit.
        self.turns = [(round(math.cos(k * self.step), 12), round(math.sin(k * self.step), 12))
                      for k in range(n)]

    def to_unit(self, r: float, c: float) -> tuple[float, float]:
        return (c - (self.cols - 1) / 2) / (self.cols / 2), (r - (self.rows - 1) / 2) / (self.rows / 2)

    def to_cell(self, x: float, y: float) -> int | None:
        r = math.floor(y * (self.rows / 2) + (self.rows - 1) / 2 + 0.5 + 1e-9)
        c = math.floor(x * (self.cols / 2) + (self.cols - 1) / 2 + 0.5 + 1e-9)
        if 0 <= r < self.rows and 0 <= c < self.cols:
            return r * self.cols + c
        return None

    def turn(self, x: float, y: float, k: int) -> tuple[float, float]:
        cos, sin = self.turns[k % self.n]
        return x * cos - y * sin, x * sin + y * cos

    def inside(self, index: int) -> bool:
        x, y = self.to_unit(*divmod(index, self.cols))
        return x * x + y * y <= 1.0

    def canonical(self, index: int) -> int:
        """The cell of the first wedge that this cell's terrain copies."""
        x, y = self.to_unit(*divmod(index, self.cols))
        angle = math.atan2(y, x) % (2 * math.pi)
        k = min(int(angle / self.step), self.n - 1)
        cell = self.to_cell(*self.turn(x, y, -k))
        return index if cell is None else cell

    def images(self, index: int) -> list[int]:
        x, y = self.to_unit(*divmod(index, self.cols))
        out = []
        for k in range(self.n):
            cell = self.to_cell(*self.turn(x, y, k))
            if cell is not None:
                out.append(cell)
        return out


def _measured_map(rng: random.Random, players: int, rows: int, cols: int,
                  water: float) -> tuple[list[bool], Hills, str] | None:
    ring = _Ring(players, rows, cols)
    count = rows * cols
    inside = [ring.inside(i) for i in range(count)]
    noise = _smooth_noise(rng, rows, cols, lambda values: None)
    field = [noise[ring.canonical(i)] for i in range(count)]
    is_water = _threshold(field, inside, water)
    outside = [not keep for keep in inside]
    is_water = _cellular_smoothing(is_water, rows, cols, lambda values: None, fixed=outside)
    land = [not w for w in is_water]
    _join_pockets(land, rows, cols, lambda i: [j for j in ring.images(i) if inside[j]])
    label, main, size = _main_component(land, rows, cols)
    if size < players * 40:
        return None
    on_main = [k == main for k in label]

    def evaluate(cells: list[int]) -> tuple[float, float, float, int] | None:
        hills = [(cell, p) for p, cell in enumerate(cells)]
        measures = player_measures(land, rows, cols, hills, players)
        nearest = [d for d in measures.nearest_enemy if d is not None]
        if len(nearest) < players:
            return None
        d_spread, l_spread = measures.spreads(range(players))
        closest = min(nearest)
        if closest < MIN_ENEMY_DISTANCE:
            return None
        return max(d_spread / DISTANCE_TOLERANCE, l_spread / LAND_TOLERANCE), d_spread, l_spread, closest

    best: tuple[tuple[float, float, float, int], list[int]] | None = None
    for _ in range(_HILL_CANDIDATES):
        angle = rng.uniform(0, ring.step)
        radius = rng.uniform(0.45, 0.75)
        x, y = radius * math.cos(angle), radius * math.sin(angle)
        cells = []
        for k in range(players):
            cell = ring.to_cell(*ring.turn(x, y, k))
            cell = None if cell is None else _nearest_on(on_main, rows, cols, cell, 3)
            if cell is None or cell in cells:
                break
            cells.append(cell)
        else:
            score = evaluate(cells)
            if score is not None and (best is None or score[0] < best[0][0]):
                best = score, cells
    if best is None:
        return None
    reach = max(2, min(rows, cols) // 40)
    for _ in range(_LOCAL_STEPS):
        if best[0][0] <= 1.0:
            break
        cells = list(best[1])
        p = rng.randrange(players)
        r, c = divmod(cells[p], cols)
        r2, c2 = r + rng.randint(-reach, reach), c + rng.randint(-reach, reach)
        if not (0 <= r2 < rows and 0 <= c2 < cols) or not on_main[r2 * cols + c2] \
                or r2 * cols + c2 in cells:
            continue
        cells[p] = r2 * cols + c2
        score = evaluate(cells)
        if score is not None and score[0] < best[0][0]:
            best = score, cells
    (objective, d_spread, l_spread, _), cells = best
    if objective > 1.0:
        return None
    _fill_pockets(land, rows, cols, cells[0])
    hills = [(cell, p) for p, cell in enumerate(cells)]
    return land, hills, (f"measured, nearest-enemy spread {d_spread:.3f} (tolerance "
                         f"{DISTANCE_TOLERANCE:g}), first-land spread {l_spread:.3f} (tolerance "
                         f"{LAND_TOLERANCE:g})")


def _nearest_on(allowed: Sequence[bool], rows: int, cols: int, cell: int, reach: int) -> int | None:
    """The allowed cell nearest to `cell` (squared distance, then row-major) within `reach`."""
    r, c = divmod(cell, cols)
    best = None
    for dr in range(-reach, reach + 1):
        for dc in range(-reach, reach + 1):
            r2, c2 = r + dr, c + dc
            if 0 <= r2 < rows and 0 <= c2 < cols and allowed[r2 * cols + c2]:
                key = (dr * dr + dc * dc, r2 * cols + c2)
                if best is None or key < best:
                    best = key
    return None if best is None else best[1]


# ---- text ------------------------------------------------------------------------

def _text(players: int, rows: int, cols: int, kind: str, seed: int, water: float,
          land: Sequence[bool], hills: Hills, fairness: str) -> str:
    cells = [LAND if ok else WATER for ok in land]
    for index, player in hills:
        cells[index] = HILLS[player]
    comments = [
        f"# generated by tarvik: players={players} size={rows}x{cols} symmetry={kind} "
        f"seed={seed} water={water:g}",
        f"# fairness: {fairness}",
    ]
    for line in comments:
        # The parser searches its patterns anywhere, comments included.
        assert not pattern_in(line), line
    lines = [*comments, f"rows {rows}", f"cols {cols}", f"players {players}"]
    lines += ["m " + "".join(cells[r * cols:(r + 1) * cols]) for r in range(rows)]
    return "\n".join(lines) + "\n"

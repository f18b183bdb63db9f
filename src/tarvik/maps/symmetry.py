"""The symmetries of a rectangular grid and the groups the generator builds maps with.

A transform maps a cell (row, col) of a rows x cols grid to another cell of the
same grid. The transforms that swap rows and columns exist only on square grids.
"""

from __future__ import annotations

from collections.abc import Callable, Sequence
from dataclasses import dataclass

Transform = Callable[[int, int], tuple[int, int]]

# Every non-identity symmetry of a square, by the name the checker reports.
TRANSFORM_NAMES = ("mirror-lr", "mirror-tb", "rot180", "rot90", "rot270", "transpose",
                   "anti-transpose")
SQUARE_ONLY = frozenset({"rot90", "rot270", "transpose", "anti-transpose"})

# For each player count with exact symmetry: the kinds on offer, the default first.
KINDS = {
    2: ("rot180", "mirror-lr", "mirror-tb"),
    4: ("mirror-both", "rot90"),
    8: ("full",),
}
# The group of each kind, as the names of its non-identity elements.
GROUPS = {
    "mirror-lr": ("mirror-lr",),
    "mirror-tb": ("mirror-tb",),
    "rot180": ("rot180",),
    "mirror-both": ("mirror-lr", "mirror-tb", "rot180"),
    "rot90": ("rot90", "rot180", "rot270"),
    "full": ("rot90", "rot180", "rot270", "mirror-lr", "mirror-tb", "transpose", "anti-transpose"),
}


def transform(name: str, rows: int, cols: int) -> Transform:
    """The cell map of the named symmetry on a rows x cols grid."""
    last_r, last_c = rows - 1, cols - 1
    if name in SQUARE_ONLY and rows != cols:
        raise ValueError(f"{name} needs a square map, not {rows}x{cols}")
    table: dict[str, Transform] = {
        "identity": lambda r, c: (r, c),
        "mirror-lr": lambda r, c: (r, last_c - c),
        "mirror-tb": lambda r, c: (last_r - r, c),
        "rot180": lambda r, c: (last_r - r, last_c - c),
        "rot90": lambda r, c: (c, last_c - r),
        "rot270": lambda r, c: (last_r - c, r),
        "transpose": lambda r, c: (c, r),
        "anti-transpose": lambda r, c: (last_c - c, last_r - r),
    }
    return table[name]


def applicable(rows: int, cols: int) -> tuple[str, ...]:
    """The names of the symmetries that exist on a rows x cols grid."""
    return tuple(n for n in TRANSFORM_NAMES if rows == cols or n not in SQUARE_ONLY)


@dataclass(frozen=True)
class Group:
    """A symmetry group acting on the cells of one grid, as index permutations.

    `elements[0]` is the identity; `maps[g][i]` is the image of cell index i
    under element g. `representative[i]` is the smallest index of i's orbit:
    a value chosen for the representative and copied over the orbit is
    symmetric by construction.
    """

    names: tuple[str, ...]
    maps: tuple[Sequence[int], ...]
    representative: Sequence[int]
    orbit_size: Sequence[int]

    @property
    def order(self) -> int:
        return len(self.maps)

    def project(self, values: list) -> None:
        """Make `values` (one per cell) constant on every orbit, in place."""
        rep = self.representative
        for i, r in enumerate(rep):
            if r != i:
                values[i] = values[r]

    def images(self, index: int) -> list[int]:
        return [m[index] for m in self.maps]

    def is_free(self, index: int) -> bool:
        """Whether the cell's orbit has one cell per group element (none fixed)."""
        return self.orbit_size[index] == len(self.maps)


def build_group(kind: str, rows: int, cols: int) -> Group:
    names = ("identity", *GROUPS[kind])
    count = rows * cols
    maps = []
    for name in names:
        f = transform(name, rows, cols)
        maps.append([r2 * cols + c2 for r2, c2 in (f(r, c) for r in range(rows) for c in range(cols))])
    representative = list(range(count))
    orbit_size = [1] * count
    for i in range(count):
        if representative[i] != i:
            continue
        orbit = {m[i] for m in maps}
        for j in orbit:
            representative[j] = i
            orbit_size[j] = len(orbit)
    return Group(names, tuple(maps), representative, orbit_size)

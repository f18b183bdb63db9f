"""Regenerates the shipped map pool, src/tarvik/maps/pool/NAME.map, from the
table below, checks every map (fairness included) and removes maps no longer
in the table. Run from the repository root: `.venv/bin/python scripts/make_map_pool.py`.
"""

from __future__ import annotations

import sys
from pathlib import Path

from tarvik.files import write_file
from tarvik.maps.check import check
from tarvik.maps.generate import generate

POOL = Path(__file__).resolve().parent.parent / "src" / "tarvik" / "maps" / "pool"

# name, players, rows, cols, symmetry (None: the count's default), seed, water
MAPS = [
    ("2p-cave-32", 2, 32, 32, None, 1, 0.30),
    ("2p-mirror-48", 2, 48, 48, "mirror-lr", 2, 0.30),
    ("2p-flip-48x64", 2, 48, 64, "mirror-tb", 3, 0.25),
    ("2p-cave-64", 2, 64, 64, None, 4, 0.35),
    ("2p-open-96", 2, 96, 96, None, 5, 0.15),
    ("2p-cave-128", 2, 128, 128, None, 6, 0.40),
    ("2p-cave-200", 2, 200, 200, None, 7, 0.30),
    ("3p-ring-48", 3, 48, 48, None, 1, 0.25),
    ("3p-ring-64", 3, 64, 64, None, 2, 0.30),
    ("3p-ring-96", 3, 96, 96, None, 3, 0.35),
    ("4p-cave-48", 4, 48, 48, None, 1, 0.30),
    ("4p-spin-64", 4, 64, 64, "rot90", 2, 0.30),
    ("4p-cave-64x96", 4, 64, 96, None, 3, 0.25),
    ("4p-cave-128", 4, 128, 128, None, 4, 0.40),
    ("4p-spin-200", 4, 200, 200, "rot90", 5, 0.30),
    ("6p-ring-64", 6, 64, 64, None, 1, 0.25),
    ("6p-ring-96", 6, 96, 96, None, 2, 0.30),
    ("6p-ring-128", 6, 128, 128, None, 3, 0.35),
    ("8p-full-64", 8, 64, 64, None, 1, 0.25),
    ("8p-full-96", 8, 96, 96, None, 2, 0.30),
    ("8p-full-128", 8, 128, 128, None, 3, 0.35),
    ("8p-full-200", 8, 200, 200, None, 4, 0.30),
    ("10p-ring-80", 10, 80, 80, None, 1, 0.30),
    ("10p-ring-128", 10, 128, 128, None, 2, 0.30),
    ("10p-ring-200", 10, 200, 200, None, 3, 0.30),
]


def make(entry: tuple) -> str:
    _, players, rows, cols, symmetry, seed, water = entry
    return generate(players, rows, cols, symmetry=symmetry, seed=seed, water=water)


def main() -> int:
    POOL.mkdir(parents=True, exist_ok=True)
    wanted = set()
    failed = False
    for i, entry in enumerate(MAPS, 1):
        name = entry[0]
        print(f"[{i}/{len(MAPS)}] {name}", file=sys.stderr, flush=True)
        text = make(entry)
        report = check(text, name, require_fair=True)
        if not report.ok:
            print(f"{name}: {report.errors + report.warnings}", file=sys.stderr)
            failed = True
            continue
        write_file(POOL / f"{name}.map", text)
        wanted.add(f"{name}.map")
    for stale in sorted(POOL.glob("*.map")):
        if stale.name not in wanted:
            stale.unlink()
    return 1 if failed else 0


if __name__ == "__main__":
    raise SystemExit(main())

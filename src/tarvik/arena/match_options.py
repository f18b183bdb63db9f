"""The defaults of the options of `tarvik arena serve` that shape the
matches (declared with the others in `tarvik.arena.config`). Kept apart from
the play side, whose imports would cost every `tarvik` command a second."""

from __future__ import annotations

# How long a claimed match or build is held without a sign of life.
LEASE_SECONDS = 60
# The maps a new arena plays: the pool's small and middle-sized maps, on which
# games between the starter kits mostly end before the turn limit (measured by
# benchmarks/kits.py); on the large ones most reach it, as ties.
DEFAULT_MAPS = ("2p-cave-32", "2p-mirror-48", "2p-flip-48x64", "3p-ring-48", "4p-cave-48", "4p-spin-64",
                "6p-ring-64", "8p-full-64")
# Twice the game's own limit: at 500 turns about half of the starter kits'
# games on 2p-mirror-48 were still undecided, as ties; at 1000 nearly all end.
DEFAULT_MAX_TURNS = 1000


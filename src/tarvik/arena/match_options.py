"""The options of `tarvik arena serve` that shape the matches. Kept apart from
the play side, whose imports would cost every `tarvik` command a second;
`tarvik.arena.play.options_of` reads them."""

from __future__ import annotations

import argparse

from tarvik.arguments import positive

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


def add_options(parser: argparse.ArgumentParser) -> None:
    from tarvik.config import TimeControl
    from tarvik.packages.build import DEFAULT_DISK_MB

    group = parser.add_argument_group("matches")
    group.add_argument("--maps", metavar="NAMES", default=",".join(DEFAULT_MAPS),
                       help="comma-separated pool maps to play on, or 'all' for the whole pool "
                            "(default: %(default)s)")
    group.add_argument("--max-turns", type=positive, default=DEFAULT_MAX_TURNS, metavar="N",
                       help="turn limit of a match")
    group.add_argument("--turn-ms", type=positive, default=TimeControl().turn_ms, metavar="MS",
                       help="a bot's time per turn")
    group.add_argument("--lease-seconds", type=positive, default=LEASE_SECONDS, metavar="S",
                       help="how long a claimed match or build is held without a sign of life from its worker "
                            "before another takes it")
    group.add_argument("--build-disk-mb", type=positive, default=DEFAULT_DISK_MB, metavar="MB",
                       help="what a bot's build may leave, all its files together (held while it runs; "
                            "a build over it fails and is not tried again)")
    group.add_argument("--unsafe-no-sandbox", action="store_true",
                       help="run bots outside the sandbox (for tests on machines without one; never with "
                            "bots of strangers)")

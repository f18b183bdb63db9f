"""Which bots play which map in which seats, match by match.

Few bots: a fair rotation. One cycle holds every group of K bots on every map
in every rotation of the seats (so each bot sits in every seat of every map
against every group of opponents); cycles repeat until the number of matches
is reached. Many bots (when not even one rotation of every group fits in the
matches asked for): rating-driven matchmaking in rounds. Each round, every bot
plays at most once; bots are ordered by a skill drawn from their rating (mean
plus a seeded normal draw times the uncertainty, so that uncertain bots move
around and meet many opponents) and cut into groups of neighbours. A round's
pairings depend only on the results of earlier rounds in match order, so the
schedule is the same however many matches run at once or finish first.

Match i's seed is the first 8 bytes (big-endian) of the SHA-256 of the text
"tarvik-tournament:{seed}:{i}", with the top bit cleared.
"""

from __future__ import annotations

import hashlib
import itertools
import math
import random
from collections.abc import Callable, Sequence
from dataclasses import dataclass

# Fair rotation when every group of bots can be seen in every seat rotation
# within this many matches (and within the matches asked for).
FEW_BOTS_LIMIT = 64


@dataclass(frozen=True)
class Planned:
    match: int
    map_name: str
    seed: int
    bots: tuple[int, ...]  # indices of the entrants, in seat order


def match_seed(tournament_seed: int, match: int) -> int:
    digest = hashlib.sha256(f"tarvik-tournament:{tournament_seed}:{match}".encode()).digest()
    return int.from_bytes(digest[:8], "big") & (2**63 - 1)


def fair_cycle(bots: int, maps: Sequence[str], per_game: int) -> list[tuple[str, tuple[int, ...]]]:
    """One cycle of the fair rotation: for each map, for each group of bots,
    each rotation of the seats."""
    cycle = []
    for map_name in maps:
        for group in itertools.combinations(range(bots), per_game):
            for shift in range(per_game):
                cycle.append((map_name, group[shift:] + group[:shift]))
    return cycle


def fair_rotation_fits(bots: int, per_game: int, games: int | None) -> bool:
    rotations = math.comb(bots, per_game) * per_game
    return rotations <= FEW_BOTS_LIMIT and (games is None or rotations <= games)


class FairSchedule:
    """All matches in one round: the rotation does not depend on results."""

    def __init__(self, bots: int, maps: Sequence[str], per_game: int, games: int, seed: int) -> None:
        self.cycle = fair_cycle(bots, maps, per_game)
        self.games, self.seed = games, seed
        self.rounds = 1

    def round(self, number: int, rating_of: Callable[[int], tuple[float, float]],
              games_of: Callable[[int], int]) -> list[Planned]:
        plans = []
        for match in range(self.games):
            map_name, seats = self.cycle[match % len(self.cycle)]
            plans.append(Planned(match, map_name, match_seed(self.seed, match), seats))
        return plans


class RatedSchedule:
    """Rounds of `bots // per_game` matches, paired by rating."""

    def __init__(self, bots: int, maps: Sequence[str], per_game: int, games: int, seed: int) -> None:
        self.bots, self.maps, self.per_game = bots, list(maps), per_game
        self.games, self.seed = games, seed
        self.round_size = bots // per_game
        self.rounds = math.ceil(games / self.round_size)

    def round(self, number: int, rating_of: Callable[[int], tuple[float, float]],
              games_of: Callable[[int], int]) -> list[Planned]:
        """Round `number`, given each bot's (mu, sigma) and games played after
        all earlier rounds."""
        rng = random.Random(f"tarvik-tournament:{self.seed}:round:{number}")
        # Those who sit out (when the bots do not divide into groups) are the
        # ones who played most; ties drawn at random.
        order = sorted(range(self.bots), key=lambda bot: (games_of(bot), rng.random()))
        playing = order[:self.round_size * self.per_game]
        drawn = {bot: rating_of(bot)[0] + rng.gauss(0.0, 1.0) * rating_of(bot)[1] for bot in playing}
        playing.sort(key=lambda bot: (-drawn[bot], bot))
        first = number * self.round_size
        plans = []
        for slot in range(min(self.round_size, self.games - first)):
            group = playing[slot * self.per_game:(slot + 1) * self.per_game]
            rng.shuffle(group)
            match = first + slot
            plans.append(Planned(match, self.maps[match % len(self.maps)], match_seed(self.seed, match),
                                 tuple(group)))
        return plans


def make_schedule(bots: int, maps: Sequence[str], per_game: int, games: int | None,
                  seed: int) -> FairSchedule | RatedSchedule:
    """The fair rotation for few bots, matchmaking for many. Without a number
    of matches: one full cycle of the rotation, or ten rounds of matchmaking."""
    if fair_rotation_fits(bots, per_game, games):
        cycle = math.comb(bots, per_game) * per_game * len(maps)
        return FairSchedule(bots, maps, per_game, cycle if games is None else games, seed)
    return RatedSchedule(bots, maps, per_game, 10 * (bots // per_game) if games is None else games, seed)

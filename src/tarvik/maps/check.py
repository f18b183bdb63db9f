"""The map checker: what the engine makes of a map text, and the mistakes it
accepts without a word.

The engine itself says whether the text parses (`tarvik_ai.Game`) and whether
the game starts (`start()`); the Python decoder (same rules) says where every
cell came from, so that the silent mistakes (`tarvik.maps.mistakes`) can be
pointed at by line: rows longer or shorter than `cols`, rows missing or
beyond `rows`, lines (comments, say) in which the parser finds a row or a
header, player counts nobody can play, unequal starts, land no hill reaches.

Then the analysis: hills and ants per player, the symmetries that hold,
whether every hill reaches every other, each player's walking distance to the
nearest enemy hill and the land its hills reach first, and the fairness
measure (exact when symmetries carry every player onto every other).
"""

from __future__ import annotations

from dataclasses import asdict, dataclass, field
from typing import Any

import tarvik_ai

from tarvik.config import GameConfig
from tarvik.engine_error import EngineError
from tarvik.maps.decode import (ANTS, ANTS_ON_HILLS, HILLS, WATER, Decoded, MapParseError,
                                MapTooLarge, decode, is_hill, player_of)
from tarvik.maps.measure import (DISTANCE_TOLERANCE, LAND_TOLERANCE, MIN_ENEMY_DISTANCE,
                                 UNREACHED, distances, player_measures)
from tarvik.maps.mistakes import count_warnings, layout_warnings
from tarvik.maps.symmetry import applicable, transform


@dataclass
class PlayerReport:
    player: int
    hills: int
    ants: int
    nearest_enemy_hill: int | None       # walking steps; None when no enemy hill is reachable
    first_land: int                      # passable cells its hills reach before anyone else's


@dataclass
class CheckReport:
    """Everything the checker found about one map. `errors` make the map
    unusable or unfair beyond repair (it fails to parse or start, a hill
    cannot reach another, a player has no hill); `warnings` are mistakes the
    engine accepts silently. `ok` means neither."""

    name: str
    rows: int | None = None
    cols: int | None = None
    players: int | None = None
    player_reports: list[PlayerReport] = field(default_factory=list)
    symmetries: list[str] = field(default_factory=list)
    symmetric_fair: bool = False         # the symmetries carry every player onto every other
    hills_connected: bool | None = None
    closest_enemy_hills: int | None = None
    distance_spread: float | None = None
    land_spread: float | None = None
    fair: bool | None = None             # by symmetry, or by measure within the tolerances
    errors: list[str] = field(default_factory=list)
    warnings: list[str] = field(default_factory=list)

    @property
    def ok(self) -> bool:
        return not self.errors and not self.warnings

    def to_json(self) -> dict[str, Any]:
        out = asdict(self)
        out["players_detail"] = out.pop("player_reports")
        out["ok"] = self.ok
        out["tolerances"] = {"distance_spread": DISTANCE_TOLERANCE, "land_spread": LAND_TOLERANCE,
                             "min_enemy_distance": MIN_ENEMY_DISTANCE}
        return out


def check(text: str, name: str = "<map>", require_fair: bool = False) -> CheckReport:
    """The report on one map text. With `require_fair`, a map that is neither
    symmetric with every player carried onto every other nor fair by measure,
    or whose enemy hills stand closer than the minimum, has an error too."""
    report = CheckReport(name)
    decode_line = None
    try:
        decoded: Decoded | None = decode(text)
        decode_error = None
    except MapTooLarge as refusal:
        # Not handed to the engine either: its allocation could take the machine's memory.
        report.errors.append(str(refusal))
        return report
    except MapParseError as failure:
        decoded, decode_error, decode_line = None, str(failure), failure.line
    if not _engine_verdict(text, decoded, decode_error, report):
        return report
    if decoded is None:
        if decode_line is not None:
            report.errors.append(f"line {decode_line}: the map row that fails is read from here")
        return report
    report.rows, report.cols, report.players = decoded.rows, decoded.cols, decoded.players
    report.warnings += layout_warnings(decoded)
    _analyse(decoded, report)
    if require_fair and not report.fair:
        report.errors.append(_unfairness(report))
    return report


def _unfairness(report: CheckReport) -> str:
    closest = report.closest_enemy_hills
    if closest is not None and closest < MIN_ENEMY_DISTANCE:
        return (f"not fair: hills of different players {closest} steps apart "
                f"(at least {MIN_ENEMY_DISTANCE} wanted)")
    if report.distance_spread is None:
        return "not fair: fewer than two players with reachable hills"
    return (f"not fair: no symmetry carries every player onto every other, and the spreads "
            f"(nearest enemy hill {report.distance_spread:.3f}, first-reached land "
            f"{report.land_spread:.3f}) exceed the tolerances ({DISTANCE_TOLERANCE:g}, "
            f"{LAND_TOLERANCE:g})")


def _engine_verdict(text: str, decoded: Decoded | None, decode_error: str | None,
                    report: CheckReport) -> bool:
    """Records what the engine makes of the text; False when the analysis
    should stop (the engine and the decoder disagree, or memory ran out)."""
    config = GameConfig()
    try:
        game = tarvik_ai.Game(text, config.fov_radius2, config.attack_radius2, config.food_radius2,
                              config.food_rate, config.max_turns, config.max_colony_size, config.seed)
    except EngineError as failure:
        report.errors.append(f"the engine refuses the map: {failure}")
        if decoded is not None:
            report.errors.append("the checker's decoder accepts what the engine refuses "
                                 "(please report this map)")
            return False
        return True
    except MemoryError:
        report.errors.append("the engine runs out of memory building this map")
        return False
    if decoded is None:
        report.errors.append(f"the checker's decoder refuses what the engine accepts "
                             f"({decode_error}; please report this map)")
        return False
    try:
        game.start()
    except EngineError as failure:
        report.errors.append(f"the game does not start: {failure}")
    except MemoryError:
        report.errors.append("the engine runs out of memory starting this map")
    return True


def _analyse(decoded: Decoded, report: CheckReport) -> None:
    rows, cols, players = decoded.rows, decoded.cols, decoded.players
    cells = decoded.cells
    hills = [(i, player_of(c)) for i, c in enumerate(cells) if is_hill(c)]
    hills_in_range = [(i, p) for i, p in hills if p is not None and p < players]
    passable = [c != WATER for c in cells]
    counts_hills = [0] * players
    counts_ants = [0] * players
    for c in cells:
        p = player_of(c)
        if p is None or p >= players:
            continue
        if is_hill(c):
            counts_hills[p] += 1
        if c in ANTS or c in ANTS_ON_HILLS:
            counts_ants[p] += 1
    without = [p for p in range(players) if counts_hills[p] == 0]
    if without:
        report.errors.append(f"player{'s' if len(without) > 1 else ''} without a hill: " + _runs(without))
    reach = None
    if hills:
        reach = distances(passable, rows, cols, [hills[0][0]])
        stranded = sum(1 for i, _ in hills if reach[i] == UNREACHED)
        report.hills_connected = stranded == 0
        if stranded:
            report.errors.append(f"{stranded} of {len(hills)} hills cannot reach the others over land")
            reach = distances(passable, rows, cols, [i for i, _ in hills])
    report.warnings += count_warnings(decoded, counts_hills, counts_ants, reach)
    measures = player_measures(passable, rows, cols, hills_in_range, players)
    report.player_reports = [PlayerReport(p, counts_hills[p], counts_ants[p],
                                          measures.nearest_enemy[p], measures.first_land[p])
                             for p in range(players)]
    with_hills = [p for p in range(players) if counts_hills[p]]
    found = [d for p in with_hills if (d := measures.nearest_enemy[p]) is not None]
    report.closest_enemy_hills = min(found) if found else None
    if len(with_hills) >= 2:
        report.distance_spread, report.land_spread = measures.spreads(with_hills)
    report.symmetries, report.symmetric_fair = _symmetries(decoded)
    measured_fair = (report.distance_spread is not None
                     and report.distance_spread <= DISTANCE_TOLERANCE
                     and report.land_spread is not None and report.land_spread <= LAND_TOLERANCE)
    report.fair = (not without and bool(report.hills_connected) and players >= 2
                   and report.closest_enemy_hills is not None
                   and report.closest_enemy_hills >= MIN_ENEMY_DISTANCE
                   and (report.symmetric_fair or measured_fair))


def _runs(numbers: list[int]) -> str:
    """Ascending numbers with each run of three or more written as "a to b"."""
    parts: list[str] = []
    start = 0
    for end in range(1, len(numbers) + 1):
        if end < len(numbers) and numbers[end] == numbers[end - 1] + 1:
            continue
        run = numbers[start:end]
        parts += [f"{run[0]} to {run[-1]}"] if len(run) >= 3 else map(str, run)
        start = end
    return ", ".join(parts)


def _symmetries(decoded: Decoded) -> tuple[list[str], bool]:
    """The symmetries under which water, food, hills and ants map onto
    themselves with one consistent relabelling of players; and whether those
    relabellings carry every player who owns something onto every other."""
    rows, cols, cells = decoded.rows, decoded.cols, decoded.cells
    holding: list[str] = []
    relabellings: list[dict[int, int]] = []
    for name in applicable(rows, cols):
        f = transform(name, rows, cols)
        relabel = _relabelling(cells, rows, cols, f)
        if relabel is not None:
            holding.append(name)
            relabellings.append(relabel)
    owners = sorted({p for c in cells if (p := player_of(c)) is not None})
    if len(owners) < 2 or len(owners) != decoded.players:
        return holding, False
    reached = {owners[0]}
    frontier = [owners[0]]
    while frontier:
        p = frontier.pop()
        for relabel in relabellings:
            q = relabel.get(p, p)
            if q not in reached:
                reached.add(q)
                frontier.append(q)
    return holding, len(reached) == len(owners)


def _relabelling(cells: list[str], rows: int, cols: int, f) -> dict[int, int] | None:
    relabel: dict[int, int] = {}
    taken: dict[int, int] = {}
    kind_of = {c: k for k, chars in enumerate((HILLS, ANTS, ANTS_ON_HILLS)) for c in chars}
    for i, c in enumerate(cells):
        r2, c2 = f(*divmod(i, cols))
        other = cells[r2 * cols + c2]
        p = player_of(c)
        if p is None:
            if other != c:
                return None
            continue
        q = player_of(other)
        if q is None or kind_of[c] != kind_of[other]:
            return None
        if relabel.setdefault(p, q) != q or taken.setdefault(q, p) != p:
            return None
    return relabel

"""Reading a replay document into what the page plays: the board of the map
text, then per turn the cells that change between the boards shown, and the
per-player counts.

Events are applied with the rules of the game, since an event alone does not
say what happened: a Move whose destination holds a live ant is a collision
(both ants die where they stand), an Attack marks its target dead, a razing
turns the hill under the ant into a razed hill, and the removal of a dead ant
puts back the hill it stood on. Ants written in the map have no Spawn event:
they are placed from the map and get their id from the first event that
names them at their cell. Anything that cannot have come from a game (an
unknown event, an event that matches no ant, turns out of order, a count
that disagrees with the board) is refused with a `ReplayError` saying where.

The board shown for turn t is the engine's board after the update that
produced turn t, plus the ants that died in that turn, shown dead where they
died.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any

from tarvik.engine import FINISHED_REASONS
from tarvik.maps.decode import MapParseError, MapTooLarge, read_header
from tarvik.maps.decode import decode as decode_map
from tarvik.viewer import board as B

# The viewer keeps the board and a snapshot every 64 turns in the page's memory.
MAX_CELLS = 1 << 22
# Integers the page holds exactly (doubles).
MAX_COUNT = (1 << 53) - 1


class ReplayError(ValueError):
    """The document is not a replay the viewer can show; the message says why, on one line."""


@dataclass
class Decoded:
    """Everything the page needs, in flat lists."""

    rows: int
    cols: int
    players: int
    map_cells: list[int]              # the board of the map text
    map_ants: list[int]               # ant index per cell on that board, -1 for none
    ant_ids: list[str]                # by ant index ("" for a map ant no event ever named)
    change_start: list[int]           # changes of turn t: change_start[t] .. change_start[t + 1]
    change_cell: list[int] = field(default_factory=list)
    change_value: list[int] = field(default_factory=list)
    change_ant: list[int] = field(default_factory=list)
    stats: list[int] = field(default_factory=list)  # per turn, per player: ants, hive, score
    finished_reason: str | None = None
    winner: int | None = None

    @property
    def turns(self) -> int:
        """The last turn number."""
        return len(self.change_start) - 2


def _fail(where: str, message: str) -> ReplayError:
    return ReplayError(f"{where}: {message}" if where else message)


def _is_count(value: Any) -> bool:
    return type(value) is int and 0 <= value <= MAX_COUNT


def _member(obj: dict[str, Any], key: str, where: str) -> Any:
    if key not in obj:
        raise _fail(where, f"missing {key!r}")
    return obj[key]


def _counts(obj: dict[str, Any], key: str, players: int, where: str) -> list[int]:
    value = _member(obj, key, where)
    if not (isinstance(value, list) and len(value) == players and all(_is_count(v) for v in value)):
        raise _fail(where, f"{key!r} is not a list of {players} counts")
    return value


class _Board:
    """The engine's board while the events are applied, with the ants' identities."""

    def __init__(self, cells: list[int], map_ant: list[bool], rows: int, cols: int, players: int) -> None:
        self.rows, self.cols = rows, cols
        self.cells = cells
        self.live = _live_ants(cells, players)
        self.ant_at = [-1] * len(cells)
        self.ant_ids: list[str] = []
        self.ant_cell: list[int] = []
        self.by_id: dict[str, int] = {}
        for index, is_ant in enumerate(map_ant):
            if is_ant:
                self.ant_at[index] = self._new_ant("", index)

    def _new_ant(self, ant_id: str, cell: int) -> int:
        number = len(self.ant_ids)
        self.ant_ids.append(ant_id)
        self.ant_cell.append(cell)
        if ant_id:
            self.by_id[ant_id] = number
        return number

    def name(self, number: int, ant_id: str) -> None:
        self.ant_ids[number] = ant_id
        self.by_id[ant_id] = number

    def cell(self, location: Any, where: str) -> int:
        if not (isinstance(location, list) and len(location) == 2 and all(type(v) is int for v in location)):
            raise _fail(where, f"location {location!r} is not a [row, col] pair")
        row, col = location
        if not (0 <= row < self.rows and 0 <= col < self.cols):
            raise _fail(where, f"cell ({row}, {col}) is outside the {self.rows}x{self.cols} map")
        return row * self.cols + col

    def at(self, index: int) -> str:
        return f"({index // self.cols}, {index % self.cols})"


@dataclass
class _Turn:
    """What one turn's events did so far."""

    number: int
    touched: set[int] = field(default_factory=set)
    victims: set[int] = field(default_factory=set)   # cells of ants killed in combat
    removing: list[int] | None = None                 # dead ants still to remove, in row-major order
    dead: dict[int, tuple[int, int]] = field(default_factory=dict)  # cell -> (dead ant value, ant number)


def _event_where(turn: int, index: int) -> str:
    return f"turn {turn}, event {index}"


def _ant_id(event: dict[str, Any], where: str) -> str:
    ant_id = event["entity_id"]
    if not (isinstance(ant_id, str) and ant_id):
        raise _fail(where, "an ant event without an ant id")
    return ant_id


def _apply_move(b: _Board, t: _Turn, event: dict[str, Any], where: str) -> None:
    ant_id = _ant_id(event, where)
    source = b.cell(event["location"], where)
    target = b.cell(event["destination"], where)
    if abs(source // b.cols - target // b.cols) + abs(source % b.cols - target % b.cols) != 1:
        raise _fail(where, f"a move from {b.at(source)} to {b.at(target)} is not one step")
    value = b.cells[source]
    number = b.ant_at[source]
    if B.kind_of(value) != B.ANT or not B.is_alive(value):
        raise _fail(where, f"ant {ant_id} moves from {b.at(source)}, where no live ant stands")
    known = b.by_id.get(ant_id)
    if known is None and b.ant_ids[number]:
        raise _fail(where, f"ant {ant_id} moves from {b.at(source)}, where ant {b.ant_ids[number]} stands")
    if known is not None and known != number:
        elsewhere = b.ant_cell[known]
        raise _fail(where, f"ant {ant_id} moves from {b.at(source)}, but "
                    + (f"it stands at {b.at(elsewhere)}" if elsewhere >= 0 else "it was removed"))
    if known is None:
        b.name(number, ant_id)
    there = b.cells[target]
    kind = B.kind_of(there)
    if kind == B.ANT and B.is_alive(there):
        # A collision: both ants die where they stand.
        b.cells[source] = value & ~B.ALIVE
        b.cells[target] = there & ~B.ALIVE
        b.live[B.player_of(value)] -= 1
        b.live[B.player_of(there)] -= 1
    elif kind in (B.LAND, B.HILL):
        under = B.hill_under(value)
        b.cells[target] = B.ant(B.player_of(value), under=there if kind == B.HILL else None)
        b.cells[source] = under if under is not None else B.LAND
        b.ant_at[target], b.ant_at[source] = number, -1
        b.ant_cell[number] = target
    else:
        raise _fail(where, f"ant {ant_id} moves into {B.KIND_NAMES[kind].lower()} at {b.at(target)}")
    t.touched.update((source, target))


def _apply_attack(b: _Board, t: _Turn, event: dict[str, Any], where: str) -> None:
    attacker = b.cell(event["location"], where)
    victim = b.cell(event["destination"], where)
    a, v = b.cells[attacker], b.cells[victim]
    if B.kind_of(a) != B.ANT or B.kind_of(v) != B.ANT:
        raise _fail(where, f"an attack from {b.at(attacker)} on {b.at(victim)} names a cell without an ant")
    if B.player_of(a) == B.player_of(v):
        raise _fail(where, f"an attack from {b.at(attacker)} on {b.at(victim)} within one colony")
    if not B.is_alive(v) and victim not in t.victims:
        raise _fail(where, f"an attack on {b.at(victim)}, where the ant was already dead")
    if not B.is_alive(a) and attacker not in t.victims:
        raise _fail(where, f"an attack from {b.at(attacker)}, where the ant was already dead")
    if B.is_alive(v):
        b.cells[victim] = v & ~B.ALIVE
        b.live[B.player_of(v)] -= 1
    t.victims.add(victim)
    t.touched.add(victim)


def _apply_raze(b: _Board, t: _Turn, event: dict[str, Any], where: str) -> None:
    index = b.cell(event["location"], where)
    value = b.cells[index]
    under = B.hill_under(value) if B.kind_of(value) == B.ANT else None
    if (under is None or not B.is_alive(value) or not B.is_alive(under)
            or B.player_of(under) == B.player_of(value)):
        raise _fail(where, f"a hill razed at {b.at(index)}, where no live ant stands on an intact enemy hill")
    b.cells[index] = B.ant(B.player_of(value), under=B.hill(B.player_of(under), alive=False))
    t.touched.add(index)


def _apply_spawn_ant(b: _Board, t: _Turn, event: dict[str, Any], where: str, players: int) -> None:
    ant_id = _ant_id(event, where)
    player = event["player"]
    if not (type(player) is int and 0 <= player < players):
        raise _fail(where, f"an ant spawned for player {player!r} of {players}")
    index = b.cell(event["location"], where)
    if b.cells[index] != B.hill(player):
        raise _fail(where, f"ant {ant_id} spawned at {b.at(index)}, which is not a free hill of player {player}")
    if ant_id in b.by_id:
        raise _fail(where, f"ant {ant_id} spawned twice")
    b.cells[index] = B.ant(player, under=B.hill(player))
    b.ant_at[index] = b._new_ant(ant_id, index)
    b.live[player] += 1
    t.touched.add(index)


def _apply_food(b: _Board, t: _Turn, event: dict[str, Any], where: str, spawn: bool) -> None:
    index = b.cell(event["location"], where)
    kind = B.kind_of(b.cells[index])
    if spawn:
        # The opening food of two hills may fall on one cell twice.
        if not (kind == B.LAND or (kind == B.FOOD and t.number == 0)):
            raise _fail(where, f"food spawned at {b.at(index)}, which is not empty")
        b.cells[index] = B.FOOD
    else:
        if kind != B.FOOD:
            raise _fail(where, f"food removed at {b.at(index)}, where there is none")
        b.cells[index] = B.LAND
    t.touched.add(index)


def _apply_remove_ant(b: _Board, t: _Turn, event: dict[str, Any], where: str) -> None:
    ant_id = _ant_id(event, where)
    if t.removing is None:
        # Dead ants are removed last, all of them, in row-major order.
        t.removing = [i for i in sorted(t.touched)
                      if B.kind_of(b.cells[i]) == B.ANT and not B.is_alive(b.cells[i])]
        t.removing.reverse()
    if not t.removing:
        raise _fail(where, f"ant {ant_id} removed, but no dead ant is left on the board")
    index = t.removing.pop()
    number = b.ant_at[index]
    known = b.by_id.get(ant_id)
    if known is None and not b.ant_ids[number]:
        b.name(number, ant_id)
    elif known != number:
        raise _fail(where, f"ant {ant_id} removed, but the next dead ant is at {b.at(index)}"
                    + (f" ({b.ant_ids[number]})" if b.ant_ids[number] else ""))
    t.dead[index] = (b.cells[index], number)
    under = B.hill_under(b.cells[index])
    b.cells[index] = under if under is not None else B.LAND
    b.ant_at[index] = -1
    b.ant_cell[number] = -1


EVENT_KINDS = {
    ("Move", "Ant"): "move", ("Attack", "Ant"): "attack", ("Remove", "Hill"): "raze",
    ("Spawn", "Ant"): "spawn_ant", ("Remove", "Food"): "remove_food", ("Spawn", "Food"): "spawn_food",
    ("Remove", "Ant"): "remove_ant",
}
# Which of location / destination / entity_id / player each kind carries.
EVENT_SHAPES = {
    "move": (True, True, True, False), "attack": (True, True, False, False),
    "raze": (True, False, False, False), "spawn_ant": (True, False, True, True),
    "remove_food": (True, False, False, False), "spawn_food": (True, False, False, False),
    "remove_ant": (False, False, True, False),
}
EVENT_KEYS = ("destination", "entity", "entity_id", "event_type", "location", "player")


def _event_kind(event: Any, where: str) -> str:
    if not isinstance(event, dict) or any(key not in event for key in EVENT_KEYS):
        raise _fail(where, "not an event object with " + ", ".join(EVENT_KEYS))
    names = (event["event_type"], event["entity"])
    kind = EVENT_KINDS.get(names) if all(isinstance(name, str) for name in names) else None
    if kind is None:
        raise _fail(where, f"unknown event {event['event_type']!r} of {event['entity']!r}")
    location, destination, ant_id, player = EVENT_SHAPES[kind]
    present = (event["location"] is not None, event["destination"] is not None,
               event["entity_id"] is not None, event["player"] is not None)
    if present != (location, destination, ant_id, player):
        raise _fail(where, f"a {event['event_type']} {event['entity']} event with the wrong members set")
    return kind


def _apply_events(b: _Board, t: _Turn, events: Any, players: int) -> None:
    if not isinstance(events, list):
        raise _fail(f"turn {t.number}", "'events' is not a list")
    for n, event in enumerate(events):
        where = _event_where(t.number, n)
        kind = _event_kind(event, where)
        if t.removing is not None and kind != "remove_ant":
            raise _fail(where, "an event after the removal of the dead ants")
        if t.number == 0 and kind not in ("spawn_ant", "spawn_food"):
            raise _fail(where, "turn 0 holds only the opening food and ants")
        if kind == "move":
            _apply_move(b, t, event, where)
        elif kind == "attack":
            _apply_attack(b, t, event, where)
        elif kind == "raze":
            _apply_raze(b, t, event, where)
        elif kind == "spawn_ant":
            _apply_spawn_ant(b, t, event, where, players)
        elif kind in ("spawn_food", "remove_food"):
            _apply_food(b, t, event, where, spawn=kind == "spawn_food")
        else:
            _apply_remove_ant(b, t, event, where)
    if t.removing:
        raise _fail(f"turn {t.number}", f"the dead ant at {b.at(t.removing[-1])} is never removed")
    if t.removing is None and any(B.kind_of(b.cells[i]) == B.ANT and not B.is_alive(b.cells[i])
                                  for i in t.touched):
        raise _fail(f"turn {t.number}", "dead ants are never removed")


def _live_ants(cells: list[int], players: int) -> list[int]:
    counts = [0] * players
    for value in cells:
        if value & 7 == B.ANT and value & B.ALIVE:
            counts[B.player_of(value)] += 1
    return counts


def decode(doc: Any) -> Decoded:
    """The page's data for a parsed replay document; `ReplayError` when it is not one."""
    if not isinstance(doc, dict):
        raise ReplayError("not a replay: the document is not a JSON object")
    game_map = _member(doc, "map", "")
    if not isinstance(game_map, dict):
        raise ReplayError("not a replay: 'map' is not an object")
    text, height, width = (_member(game_map, key, "map") for key in ("contents", "height", "width"))
    players = _member(doc, "players", "")
    turns = _member(doc, "turns", "")
    if not isinstance(text, str) or not _is_count(height) or not _is_count(width) or not _is_count(players):
        raise ReplayError("not a replay: the map's contents, height, width or the players are of the wrong type")
    if not isinstance(turns, list) or not turns:
        raise ReplayError("not a replay: 'turns' is not a non-empty list")
    try:
        # The header alone first: a map of another size or beyond the viewer's
        # limits is refused before its grid is built.
        rows, cols, map_players = read_header(text)
        if (rows, cols, map_players) != (height, width, players):
            raise ReplayError(f"the map text is {rows}x{cols} for {map_players} players, but the replay "
                              f"says {height}x{width} for {players}")
        if players > B.MAX_PLAYERS:
            raise ReplayError(f"{players} players: the viewer shows at most {B.MAX_PLAYERS}, as the map format names")
        if rows * cols > MAX_CELLS:
            raise ReplayError(f"the map has {rows * cols} cells; the viewer shows at most {MAX_CELLS}")
        cells, map_ant = B.map_cells(decode_map(text))
    except (MapParseError, MapTooLarge) as bad:
        raise ReplayError(f"the map text does not parse: {bad}") from None
    for index, value in enumerate(cells):
        if value & 7 in (B.HILL, B.ANT) and B.player_of(value) >= players:
            raise ReplayError(f"the map puts player {B.player_of(value)} at "
                              f"({index // cols}, {index % cols}), but has {players} players")

    b = _Board(list(cells), map_ant, rows, cols, players)
    decoded = Decoded(rows, cols, players, cells, [], [], [0])
    shown = list(cells)           # the board the page shows at the previous turn
    shown_ant = list(b.ant_at)
    decoded.map_ants = list(b.ant_at)
    dead_shown: list[int] = []    # cells showing a dead ant at the previous turn
    for number, record in enumerate(turns):
        where = f"turn {number}"
        if not isinstance(record, dict):
            raise _fail(where, "not a turn object")
        if _member(record, "turn", where) != number:
            raise _fail(f"turn record {number}", f"has turn number {record['turn']!r}; turns must count up from 0")
        t = _Turn(number)
        _apply_events(b, t, _member(record, "events", where), players)
        ants = _counts(record, "ants", players, where)
        hive = _counts(record, "hive", players, where)
        scores = _counts(record, "scores", players, where)
        if b.live != ants:
            raise _fail(where, f"the board has {b.live} live ants per player, the record says {ants}")
        for p in range(players):
            decoded.stats += (ants[p], hive[p], scores[p])
        # Ants that died in this turn are shown dead where they died.
        for index in sorted(t.touched.union(dead_shown)):
            value, ant_number = t.dead.get(index, (b.cells[index], b.ant_at[index]))
            if value != shown[index] or ant_number != shown_ant[index]:
                shown[index], shown_ant[index] = value, ant_number
                decoded.change_cell.append(index)
                decoded.change_value.append(value)
                decoded.change_ant.append(ant_number)
        dead_shown = list(t.dead)
        decoded.change_start.append(len(decoded.change_cell))
    decoded.ant_ids = b.ant_ids
    decoded.finished_reason, decoded.winner = _result(doc, players)
    return decoded


def _result(doc: dict[str, Any], players: int) -> tuple[str | None, int | None]:
    reason = _member(doc, "finished_reason", "")
    winner = _member(doc, "winner", "")
    if reason is not None and reason not in FINISHED_REASONS:
        raise ReplayError(f"unknown finished_reason {reason!r}")
    if winner is not None and not (type(winner) is int and 0 <= winner < players):
        raise ReplayError(f"winner {winner!r} is not a player of {players}")
    return reason, winner

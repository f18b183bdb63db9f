"""The bot protocol, version 1, for a bot written in Python (standard library only).

`run(bot)` plays one game over stdin and stdout: it reads each message into a
`Game`, calls `bot.turn(game)` for every turn, and writes the orders the bot
gave with `game.order(...)`. The `Game` keeps what the bot has seen across
turns (water, hills, when each cell was last in view), so a strategy only
decides.
"""

from __future__ import annotations

import json
import os
import sys
from collections import deque
from collections.abc import Callable, Container, Iterable, Iterator
from typing import IO, Any, Protocol

Cell = tuple[int, int]  # (row, col)

# Directions and the step each one takes, as (row, col) deltas.
DIRECTIONS = {"N": (-1, 0), "E": (0, 1), "S": (1, 0), "W": (0, -1)}
NEVER = -1  # the `last_seen` of a cell that was never in view


def distance2(a: Cell, b: Cell) -> int:
    """Squared distance between two cells: what the game's radii measure."""
    return (a[0] - b[0]) ** 2 + (a[1] - b[1]) ** 2


def manhattan(a: Cell, b: Cell) -> int:
    """Steps between two cells on an open map."""
    return abs(a[0] - b[0]) + abs(a[1] - b[1])


def offsets_within(radius2: int) -> list[Cell]:
    """Every (drow, dcol) with drow² + dcol² <= radius2."""
    reach = int(radius2 ** 0.5) + 1
    return [(dr, dc) for dr in range(-reach, reach + 1) for dc in range(-reach, reach + 1)
            if dr * dr + dc * dc <= radius2]


class Game:
    """What the bot knows: the game's parameters, this turn's view, and what it
    remembers from earlier turns. Cells are (row, col) tuples."""

    def __init__(self, start: dict[str, Any]) -> None:
        self.player: int = start["player"]
        self.players: int = start["players"]
        self.rows: int = start["rows"]
        self.cols: int = start["cols"]
        self.fov_radius2: int = start["fov_radius2"]
        self.attack_radius2: int = start["attack_radius2"]
        self.food_radius2: int = start["food_radius2"]
        self.max_turns: int = start["max_turns"]
        self.turn_ms: int = start["turn_ms"]
        self.turn = -1
        # Remembered across turns.
        self.water: set[Cell] = set()
        self.hills: dict[Cell, int] = {}          # cell -> owner of every hill seen and not razed since
        self.last_seen = [[NEVER] * self.cols for _ in range(self.rows)]
        # This turn's view.
        self.my_ants: list[Cell] = []
        self.enemy_ants: dict[Cell, int] = {}     # cell -> owner
        self.dead_ants: list[tuple[Cell, int]] = []  # (cell, owner) of ants that died in the last turn
        self.food: list[Cell] = []
        self._food_cells: set[Cell] = set()
        self.visible: set[Cell] = set()
        self.scores: list[int] = []
        self.hive = 0
        self._fov = offsets_within(self.fov_radius2)
        self._adjacent: dict[Cell, tuple[tuple[str, Cell], ...]] = {}  # cell -> its neighbours, worked out once: searches ask often
        self._orders: list[list[Any]] = []
        self._debug: dict[str, list[Any]] = {}

    # -- reading a turn ------------------------------------------------------
    def update(self, message: dict[str, Any]) -> None:
        """Takes in one `turn` message."""
        self.turn = message.get("turn", self.turn + 1)
        self.my_ants = [(ant[0], ant[1]) for ant in message.get("ants", [])]
        self.scores = message.get("scores", [])
        self.hive = message.get("hive", 0)
        self.enemy_ants, self.dead_ants, self.food = {}, [], []
        self.visible = self.field_of_vision(self.my_ants)
        for row, col in self.visible:
            self.last_seen[row][col] = self.turn
        listed: dict[Cell, int | None] = {}   # the hills of this message: owner, or None for a razed one
        for thing in message.get("seen", []):
            kind, cell, owner = thing.get("kind"), (thing.get("row"), thing.get("col")), thing.get("player")
            if not (type(cell[0]) is int and type(cell[1]) is int and self.inside(cell)):
                continue  # not a cell of this map: nothing to remember
            alive = thing.get("alive")
            if kind == "Water":
                self.water.add(cell)
            elif kind == "Food":
                self.food.append(cell)
            elif kind == "Hill":
                listed[cell] = owner if alive else None
            elif kind == "Ant":
                if not alive:
                    self.dead_ants.append((cell, owner))
                elif owner != self.player:
                    self.enemy_ants[cell] = owner
        # A hill in view that is not listed any more is gone from memory.
        for cell in [cell for cell in self.hills if cell in self.visible and cell not in listed]:
            del self.hills[cell]
        for cell, owner in listed.items():
            if owner is None:
                self.hills.pop(cell, None)
            else:
                self.hills[cell] = owner
        self._food_cells = set(self.food)
        self._orders, self._debug = [], {}

    # -- the map ---------------------------------------------------------------
    def inside(self, cell: Cell) -> bool:
        return 0 <= cell[0] < self.rows and 0 <= cell[1] < self.cols

    def passable(self, cell: Cell) -> bool:
        """Inside the map and not known water or food (ants cannot step there)."""
        return self.inside(cell) and cell not in self.water and cell not in self._food_cells

    def step(self, cell: Cell, direction: str) -> Cell:
        dr, dc = DIRECTIONS[direction]
        return cell[0] + dr, cell[1] + dc

    def neighbours(self, cell: Cell) -> list[tuple[str, Cell]]:
        """(direction, cell) of the four cells next to `cell` that lie inside the map."""
        return list(self._adjacent_to(cell))

    def _adjacent_to(self, cell: Cell) -> tuple[tuple[str, Cell], ...]:
        """`neighbours(cell)`, shared: not to be changed by the caller."""
        found = self._adjacent.get(cell)
        if found is None:
            found = self._adjacent[cell] = tuple(
                (direction, nxt) for direction, nxt in
                ((direction, (cell[0] + dr, cell[1] + dc)) for direction, (dr, dc) in DIRECTIONS.items())
                if self.inside(nxt))
        return found

    def my_hills(self) -> list[Cell]:
        return [cell for cell, owner in self.hills.items() if owner == self.player]

    def enemy_hills(self) -> list[Cell]:
        return [cell for cell, owner in self.hills.items() if owner != self.player]

    def seen_since(self, turn: int) -> set[Cell]:
        """The cells in view at `turn` or later."""
        return {(row, col) for row, seen in enumerate(self.last_seen)
                for col, last in enumerate(seen) if last >= turn}

    def field_of_vision(self, ants: Iterable[Cell]) -> set[Cell]:
        """The cells within `fov_radius2` of any of `ants`."""
        seen = set()
        rows, cols, fov = self.rows, self.cols, self._fov
        reach = int(self.fov_radius2 ** 0.5)
        for row, col in ants:
            if reach <= row < rows - reach and reach <= col < cols - reach:
                seen.update([(row + dr, col + dc) for dr, dc in fov])   # all inside: no test
            else:
                seen.update([(row + dr, col + dc) for dr, dc in fov
                             if 0 <= row + dr < rows and 0 <= col + dc < cols])
        return seen

    def bfs(self, sources: Iterable[Cell], max_steps: int | None = None,
            passable: Callable[[Cell], bool] | None = None, goals: Container[Cell] | None = None) -> dict[Cell, int]:
        """Breadth-first search from `sources` around water and food: the steps
        from the nearest source to every cell reached, as a dict. The sources
        themselves may be impassable (a food, say); `passable` replaces the
        test of which cells a path may cross. With `goals` (cells, as a set or a dict),
        the search ends with the steps at which it first reaches one of them:
        every goal that near is in the answer, and so is every cell nearer."""
        passable = passable or self.passable
        adjacent = self._adjacent_to
        distance: dict[Cell, int] = {}
        frontier: deque[Cell] = deque()
        for source in sources:
            if source not in distance:
                distance[source] = 0
                frontier.append(source)
                if goals is not None and source in goals:
                    max_steps = 0
        while frontier:
            cell = frontier.popleft()
            steps = distance[cell] + 1
            if max_steps is not None and steps > max_steps:
                break   # the frontier is in order of steps: the rest are as far
            for _, nxt in adjacent(cell):
                if nxt not in distance and passable(nxt):
                    distance[nxt] = steps
                    frontier.append(nxt)
                    if goals is not None and nxt in goals and (max_steps is None or steps < max_steps):
                        max_steps = steps
        return distance

    # -- orders and drawings ----------------------------------------------------
    def order(self, ant: Cell, direction: str) -> None:
        """Moves the ant standing on `ant` one step towards N, E, S or W."""
        self._orders.append([ant[0], ant[1], direction])

    def debug_text(self, cell: Cell, text: object) -> None:
        """Text for `cell`, shown in the viewer's hover line."""
        self._debug.setdefault("text", []).append([cell[0], cell[1], str(text)])

    def debug_cell(self, cell: Cell) -> None:
        """Highlights `cell`."""
        self._debug.setdefault("marks", []).append({"kind": "cell", "at": [cell[0], cell[1]]})

    def debug_line(self, start: Cell, end: Cell) -> None:
        """A line from `start` to `end`."""
        self._debug.setdefault("marks", []).append({"kind": "line", "from": [start[0], start[1]],
                                                    "to": [end[0], end[1]]})

    def debug_label(self, cell: Cell, text: object) -> None:
        """A short label drawn on `cell`."""
        self._debug.setdefault("marks", []).append({"kind": "label", "at": [cell[0], cell[1]],
                                                    "text": str(text)})

    def answer(self) -> str:
        """This turn's answer line: the orders, and the drawings if there are any."""
        message: dict[str, Any] = {"orders": self._orders}
        if self._debug:
            message["debug"] = self._debug
        return json.dumps(message, separators=(",", ":")) + "\n"


def read_messages(stream: Iterable[bytes]) -> Iterator[dict[str, Any]]:
    """The runner's messages: JSON objects, one a line (bytes, so that a line
    that is not UTF-8 is skipped like any other that is not JSON); a blank
    line or one that is not a JSON object is skipped."""
    for line in stream:
        if not line.strip():
            continue
        try:
            message = json.loads(line)
        except ValueError:
            continue
        if isinstance(message, dict):
            yield message


class Strategy(Protocol):
    """What `run` plays: `turn(game)` orders this turn's moves; a bot may
    also have `start(game)`, called once after the `start` message."""

    def turn(self, game: Game) -> None: ...


def run(bot: Strategy, stdin: Iterable[bytes] | None = None, stdout: IO[str] | None = None) -> None:
    """Plays one game: `bot.start(game)` (if it has one) after the `start`
    message, `bot.turn(game)` for every turn, and returns at `end` or when
    stdin closes. Unknown message types are ignored, as the protocol asks."""
    stdin = stdin or sys.stdin.buffer
    stdout = stdout or sys.stdout
    game = None
    try:
        for message in read_messages(stdin):
            kind = message.get("type")
            if kind == "start":
                game = Game(message)
                if hasattr(bot, "start"):
                    bot.start(game)
            elif kind == "turn":
                if game is None:  # no start message: nothing to play with
                    stdout.write('{"orders":[]}\n')
                else:
                    game.update(message)
                    bot.turn(game)
                    stdout.write(game.answer())
                stdout.flush()
            elif kind == "end":
                return
    except BrokenPipeError:
        # The runner has gone: nothing is listening, and nothing to flush at exit.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())

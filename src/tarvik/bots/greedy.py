"""Greedy: every food in sight calls the nearest ant that has nothing to do;
the other ants explore.

Each turn the bot

1. remembers: water never moves, so every water cell it has ever seen is kept
   (the view only shows what the ants see now);
2. gathers: from each food in sight, a breadth-first search over the map as
   the bot knows it (remembered water and visible food block, every other cell
   counts as land) finds the nearest ant without a job, which takes one step
   along a shortest path. An ant already within reach of the food stays where
   it is: it harvests at the end of the turn;
3. explores with the ants left: the map is cut into squares, the bot notes the
   turn one of its ants last stood in each, and an idle ant walks towards the
   nearby square it has seen least recently, keeping that goal until it gets
   there;
4. never runs into itself: no ant steps onto a cell that holds one of the
   bot's ants or onto a cell that another of its ants steps onto this turn
   (two ants meeting in one cell both die), nor onto a visible enemy ant.

The searches stop after a few steps, so a turn stays cheap with a hundred ants.
"""

from __future__ import annotations

import random
from collections import deque
from collections.abc import Iterator

from tarvik.views import PlayerView

Cell = tuple[int, int]
STEPS = (("N", -1, 0), ("E", 0, 1), ("S", 1, 0), ("W", 0, -1))
FOOD_SEARCH_STEPS = 12   # food farther away than this is left to the explorers
SQUARE = 8               # side of the exploration squares, in cells
SQUARE_REACH = 2         # an explorer picks its goal among squares this close


def squared_distance(a: Cell, b: Cell) -> int:
    return (a[0] - b[0]) ** 2 + (a[1] - b[1]) ** 2


class Orders:
    """The orders of one turn, and which ants and cells they have used up."""

    def __init__(self, ants: list[Cell]) -> None:
        self.idle = dict.fromkeys(ants)   # ants without a job yet, in view order
        self.taken = set(ants)            # cells no ant of ours may step onto
        self.moves: list[tuple[int, int, str]] = []

    def stay(self, ant: Cell) -> None:
        del self.idle[ant]

    def move(self, ant: Cell, letter: str, destination: Cell) -> None:
        self.idle.pop(ant, None)
        self.taken.add(destination)
        self.moves.append((ant[0], ant[1], letter))


class Agent:
    # The jobs handed out each turn, in this order; each takes idle ants.
    jobs: tuple[str, ...] = ("gather", "explore")

    def __init__(self, seed: int = 0) -> None:
        self.rng = random.Random(seed)
        self.water: set[Cell] = set()
        self.last_visit: dict[Cell, int] = {}   # square -> turn an ant of ours was last in it
        self.goals: dict[Cell, Cell] = {}       # explorer's cell -> the square it heads for

    def __call__(self, view: PlayerView) -> list[tuple[int, int, str]]:
        self.look(view)
        orders = Orders(view.ants)
        for job in self.jobs:
            getattr(self, job)(view, orders)
        return orders.moves

    def look(self, view: PlayerView) -> None:
        """Takes in this turn's view; the only memory is what this object keeps."""
        self.rows, self.cols, self.me = view.info.rows, view.info.cols, view.player
        self.food: list[Cell] = []
        self.enemies: set[Cell] = set()
        for kind, row, col, player, alive in view.seen:
            if kind == "Water":
                self.water.add((row, col))
            elif kind == "Food":
                self.food.append((row, col))
            elif kind == "Ant" and alive and player != self.me:
                self.enemies.add((row, col))
        self.blocked = self.water.union(self.food)

    # -- the map as the bot knows it ------------------------------------------

    def passable(self, cell: Cell, blocked: set[Cell] | None = None) -> bool:
        row, col = cell
        return (0 <= row < self.rows and 0 <= col < self.cols
                and cell not in (self.blocked if blocked is None else blocked))

    def can_enter(self, cell: Cell, orders: Orders) -> bool:
        return self.passable(cell) and cell not in orders.taken and cell not in self.enemies

    def search(self, start: Cell, max_steps: int,
               blocked: set[Cell] | None = None) -> Iterator[tuple[Cell, dict[Cell, int]]]:
        """Breadth-first search from `start` (which may itself be blocked, like a
        food) around the `blocked` cells (by default water and visible food):
        yields each reachable cell, nearest first, with the distances found so
        far, which include every cell one step nearer to `start`."""
        blocked = self.blocked if blocked is None else blocked
        distance = {start: 0}
        frontier = deque([start])
        while frontier:
            cell = frontier.popleft()
            yield cell, distance
            steps = distance[cell] + 1
            if steps > max_steps:
                continue
            row, col = cell
            for _, dr, dc in STEPS:
                nxt = (row + dr, col + dc)
                if nxt not in distance and self.passable(nxt, blocked):
                    distance[nxt] = steps
                    frontier.append(nxt)

    def step_along(self, ant: Cell, distance: dict[Cell, int], orders: Orders) -> None:
        """Moves `ant` one step nearer to where `distance` was measured from,
        or keeps it in place when every such step is taken."""
        nearer = distance[ant] - 1
        row, col = ant
        for letter, dr, dc in STEPS:
            nxt = (row + dr, col + dc)
            if distance.get(nxt) == nearer and self.can_enter(nxt, orders):
                orders.move(ant, letter, nxt)
                return
        orders.stay(ant)

    # -- jobs -----------------------------------------------------------------

    def gather(self, view: PlayerView, orders: Orders) -> None:
        reach = view.info.food_radius2
        for food in self.food:
            for cell, distance in self.search(food, FOOD_SEARCH_STEPS):
                if cell in orders.idle:
                    if squared_distance(cell, food) <= reach:
                        orders.stay(cell)
                    else:
                        self.step_along(cell, distance, orders)
                    break
            if not orders.idle:
                return

    def explore(self, view: PlayerView, orders: Orders) -> None:
        for ant in orders.idle:
            self.last_visit[self.square_of(ant)] = view.turn
        goals = {}
        for ant in list(orders.idle):
            goal = self.goals.get(ant)
            if goal is None or goal == self.square_of(ant):
                goal = self.pick_square(ant, view.turn)
            destination = self.walk_towards(ant, self.centre_of(goal), orders)
            if destination is not None:
                goals[destination] = goal
        self.goals = goals

    def square_of(self, cell: Cell) -> Cell:
        return cell[0] // SQUARE, cell[1] // SQUARE

    def centre_of(self, square: Cell) -> Cell:
        return (min(square[0] * SQUARE + SQUARE // 2, self.rows - 1),
                min(square[1] * SQUARE + SQUARE // 2, self.cols - 1))

    def pick_square(self, ant: Cell, turn: int) -> Cell:
        """The nearby square visited longest ago (never visited first); marking it
        as visited now sends the next explorer elsewhere."""
        here = self.square_of(ant)
        last_rows, last_cols = self.square_of((self.rows - 1, self.cols - 1))
        squares = [(r, c)
                   for r in range(max(0, here[0] - SQUARE_REACH), min(last_rows, here[0] + SQUARE_REACH) + 1)
                   for c in range(max(0, here[1] - SQUARE_REACH), min(last_cols, here[1] + SQUARE_REACH) + 1)
                   if (r, c) != here]
        if not squares:
            return here
        self.rng.shuffle(squares)
        goal = min(squares, key=lambda square: self.last_visit.get(square, -1))
        self.last_visit[goal] = turn
        return goal

    def walk_towards(self, ant: Cell, target: Cell, orders: Orders) -> Cell | None:
        """One step that brings `ant` nearer to `target` (straight line, no search),
        else any free step, so that water does not trap it. Returns where the ant
        will stand, or None when it is stuck (it then forgets its goal)."""
        row, col = ant
        free = [(letter, (row + dr, col + dc)) for letter, dr, dc in STEPS
                if self.can_enter((row + dr, col + dc), orders)]
        if not free:
            orders.stay(ant)
            return None
        self.rng.shuffle(free)
        now = abs(target[0] - row) + abs(target[1] - col)
        nearer = [step for step in free if abs(target[0] - step[1][0]) + abs(target[1] - step[1][1]) < now]
        letter, destination = (nearer or free)[0]
        orders.move(ant, letter, destination)
        return destination if nearer else None


if __name__ == "__main__":
    from tarvik.bots.protocol import main

    main(Agent)

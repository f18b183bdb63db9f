"""A sample strategy: gather the food in sight, raze the enemy hills the bot
knows of, and send every other ant to the cells seen least recently.

Each turn hands out jobs in that order, each to the ants still idle. No ant
steps onto a cell that holds one of our ants or that another of our ants
steps onto this turn (two ants meeting in a cell both die), nor onto an enemy
ant; and while few ants wait in the hive, none steps where the enemy ants one
step from fighting range outnumber ours (with reinforcements waiting, the
colony fights and sends every idle ant to a known hill). Run with `--debug`
to draw the plan on the replay.
"""

from __future__ import annotations

import random
import sys

from ants import NEVER, Cell, Game, distance2, run

FOOD_STEPS = 12    # food farther away than this is left to the explorers
HILL_STEPS = 24    # idle ants this close to a known enemy hill go and raze it
STALE_TURNS = 10   # a cell out of view this long is worth a look again
RESERVE = 5        # with this many ants waiting in the hive, a lost ant is soon replaced


class Plan:
    """This turn's orders, and which ants and cells they have used up."""

    def __init__(self, game: Game) -> None:
        self.game = game
        self.idle = dict.fromkeys(game.my_ants)   # ants without a job yet, in view order
        self.taken = set(game.my_ants)            # cells no ant of ours may step onto

    def free(self, cell: Cell, careful: bool = True) -> bool:
        """A cell an ant of ours may step onto: passable, not taken, no enemy on
        it, and, for a careful ant, not where enemies that step in next could
        outnumber us."""
        game = self.game
        return (game.passable(cell) and cell not in self.taken and cell not in game.enemy_ants
                and (not careful or self.safe(cell)))

    def safe(self, cell: Cell) -> bool:
        """Fewer enemies than ants of ours within one step of fighting range of `cell`."""
        game = self.game
        reach = game.attack_radius2 + 2 * int(game.attack_radius2 ** 0.5) + 1
        enemies = sum(1 for enemy in game.enemy_ants if distance2(cell, enemy) <= reach)
        if enemies == 0:
            return True
        return sum(1 for ant in game.my_ants if distance2(cell, ant) <= reach) > enemies

    def stay(self, ant: Cell) -> None:
        del self.idle[ant]

    def move(self, ant: Cell, direction: str, destination: Cell) -> None:
        del self.idle[ant]
        self.taken.add(destination)
        self.game.order(ant, direction)


class Bot:
    def __init__(self, debug: bool = False) -> None:
        self.debug = debug
        self.careful = True
        self.rng = random.Random(0)

    def start(self, game: Game) -> None:
        # Two copies of this bot in one match should not play alike.
        self.rng = random.Random(game.player)

    def turn(self, game: Game) -> None:
        plan = Plan(game)
        # Ants waiting in the hive replace any ant lost: then no ant shuns a fight.
        self.careful = game.hive < RESERVE
        self.gather(game, plan)
        self.attack(game, plan)
        self.explore(game, plan)

    def gather(self, game: Game, plan: Plan) -> None:
        for food in game.food:
            if not plan.idle:
                return
            distance = game.bfs([food], FOOD_STEPS, goals=plan.idle)   # the nearest idle ants are enough
            ants = [ant for ant in plan.idle if ant in distance]
            if not ants:
                continue
            ant = min(ants, key=lambda a: distance[a])
            if self.debug:
                game.debug_line(ant, food)
            if distance2(ant, food) <= game.food_radius2:
                plan.stay(ant)   # close enough: it harvests at the end of the turn
            else:
                self.step_along(game, plan, ant, distance, wander=False)

    def attack(self, game: Game, plan: Plan) -> None:
        hills = game.enemy_hills()
        if not hills or not plan.idle:
            return
        # A bold colony sends every idle ant, however far.
        distance = game.bfs(hills, HILL_STEPS if self.careful else None)
        for ant in [ant for ant in plan.idle if ant in distance]:
            if self.debug:
                game.debug_label(ant, "raze")
            self.step_along(game, plan, ant, distance, wander=False)
        if self.debug:
            for hill in hills:
                game.debug_cell(hill)

    def explore(self, game: Game, plan: Plan) -> None:
        if not plan.idle:
            return
        stale = game.turn - STALE_TURNS
        if stale <= NEVER:
            distance = {}   # no cell has been out of view that long yet
        else:
            # The targets are the cells out of view since before `stale`. Every
            # ant stands on a cell in view, so its nearest target lies next to a
            # cell seen since: searching from those targets alone, across the
            # cells seen since, finds the same steps and leaves the rest of the
            # map alone (a search of the whole map is too slow on a large one).
            fresh = game.seen_since(stale)
            targets = {cell for near in fresh for _, cell in game.neighbours(near)
                       if cell not in fresh and cell not in game.water}
            distance = game.bfs(targets, passable={cell for cell in fresh if game.passable(cell)}.__contains__)
        for ant in list(plan.idle):
            if self.debug and ant in distance:
                game.debug_text(ant, f"explore: {distance[ant]} steps to go")
            self.step_along(game, plan, ant, distance, wander=True)

    def step_along(self, game: Game, plan: Plan, ant: Cell, distance: dict[Cell, int], wander: bool) -> None:
        """Moves `ant` one step nearer to where `distance` was measured from;
        when no such step is free, a wanderer takes any free step and the
        others stay."""
        steps = game.neighbours(ant)
        self.rng.shuffle(steps)
        if ant in distance:
            for direction, cell in steps:
                if distance.get(cell) == distance[ant] - 1 and plan.free(cell, self.careful):
                    plan.move(ant, direction, cell)
                    return
        if wander:
            for direction, cell in steps:
                if plan.free(cell, self.careful):
                    plan.move(ant, direction, cell)
                    return
        plan.stay(ant)


if __name__ == "__main__":
    run(Bot(debug="--debug" in sys.argv[1:]))

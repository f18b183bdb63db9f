"""Hunter: greedy, plus an army. It remembers every hill it has seen; ants
go and meet enemy ants close to its own hills, a share of the colony marches
on the nearest known enemy hill, and the rest gather food and explore exactly
like `greedy`.

Each turn, after greedy's food gathering (a colony that stops gathering
shrinks, and a shrinking colony loses its fights), the ants still idle get:

1. defend: every visible enemy ant within `GUARD_RADIUS2` of one of the bot's
   intact hills calls the `DEFENDERS` nearest idle ants (a breadth-first
   search from the intruder); they close in and fight it (ants within the
   attack radius of each other fight at the end of the turn);
2. raze: an idle ant within `RAZE_STEPS` steps of a known intact enemy
   hill goes for it, whatever the colony's size: an ant that survives a turn
   on an enemy hill razes it (2 points to the razer, 1 taken from the owner).
   An enemy ant on the hill is rammed (both die, and the hill is free for
   the next raider);
3. attack: once the colony has `ARMY_FROM` ants, the idle ants nearest to a
   target (up to a third of the colony) walk to it along the distance map
   from it. The targets are the known intact enemy hills; while none is
   known, the places where maps usually put them: maps are drawn symmetric
   for fairness, so the mirror images of the bot's own hills (turned half a
   turn, mirrored left-right, mirrored top-bottom), each dropped once an ant
   has seen it without a hill on it;
4. explore, like greedy.

Raiders and the army hold their ground rather than step where the enemy ants
in sight would outnumber them (counted within `ENGAGE_RADIUS2` of the step):
ants that walk one by one into an enemy colony only feed its fights, while
ants that wait for the ones behind them arrive together and win theirs.

The distance map of a target covers the whole map as the bot knows it; it is
kept across turns and measured again only when the bot has learnt of new
water, at most every `REMAP_TURNS` turns.
"""

from __future__ import annotations

from tarvik.bots import greedy
from tarvik.bots.greedy import STEPS, Cell, Orders, squared_distance
from tarvik.views import PlayerView

GUARD_RADIUS2 = 100   # enemy ants within 10 cells of a hill of ours are met
DEFENDERS = 2         # ants sent after each of them
DEFEND_STEPS = 12
ARMY_FROM = 8         # no attack with fewer ants than this
ARMY_SHARE = 3        # at most one ant in this many attacks
RAZE_STEPS = 10       # an enemy hill this close is worth going for with any colony
REMAP_TURNS = 10
ENGAGE_RADIUS2 = 20   # enemies and friends this close to a step are counted before taking it


class Agent(greedy.Agent):
    jobs = ("gather", "defend", "raze", "attack", "explore")

    def __init__(self, seed: int = 0) -> None:
        super().__init__(seed)
        self.own_hills: set[Cell] = set()
        self.enemy_hills: set[Cell] = set()
        self.guesses: set[Cell] | None = None   # where enemy hills may be, until one is seen
        # target -> (turn measured, water cells known then, distance map)
        self.maps: dict[Cell, tuple[int, int, dict[Cell, int]]] = {}

    def look(self, view: PlayerView) -> None:
        super().look(view)
        for kind, row, col, player, alive in view.seen:
            if kind == "Hill":
                hills = self.own_hills if player == self.me else self.enemy_hills
                if alive:
                    hills.add((row, col))
                else:   # razed hills stay razed
                    hills.discard((row, col))
                    self.maps.pop((row, col), None)
        if self.guesses is None:
            self.guesses = {image for hill in self.own_hills for image in self.mirror_images(hill)}
        seen_hills = {(row, col) for kind, row, col, _, _ in view.seen if kind == "Hill"}
        reach = view.info.fov_radius2
        for guess in [g for g in self.guesses if g not in seen_hills]:
            if any(squared_distance(guess, ant) <= reach for ant in view.ants):
                self.guesses.discard(guess)
                self.maps.pop(guess, None)

    def mirror_images(self, cell: Cell) -> list[Cell]:
        row, col = cell
        last_row, last_col = self.rows - 1, self.cols - 1
        images = [(last_row - row, last_col - col), (row, last_col - col), (last_row - row, col)]
        return [image for image in images if image != cell]

    def targets(self) -> list[Cell]:
        return sorted(self.enemy_hills or self.guesses or ())

    def defend(self, view: PlayerView, orders: Orders) -> None:
        intruders = [enemy for enemy in sorted(self.enemies)
                     if any(squared_distance(enemy, hill) <= GUARD_RADIUS2 for hill in self.own_hills)]
        for enemy in intruders:
            sent = 0
            for cell, distance in self.search(enemy, DEFEND_STEPS):
                if cell in orders.idle:
                    self.step_along(cell, distance, orders)
                    sent += 1
                    if sent == DEFENDERS:
                        break

    def raze(self, view: PlayerView, orders: Orders) -> None:
        for hill in sorted(self.enemy_hills):
            distance = self.distance_map(hill, view.turn)
            for ant in [ant for ant in orders.idle if distance.get(ant, RAZE_STEPS + 1) <= RAZE_STEPS]:
                self.advance(ant, distance, orders)

    def attack(self, view: PlayerView, orders: Orders) -> None:
        targets = self.targets()
        if len(view.ants) < ARMY_FROM or not targets:
            return
        maps = [self.distance_map(target, view.turn) for target in targets]
        marchers = []
        for ant in orders.idle:
            reachable = [(distance[ant], distance) for distance in maps if ant in distance]
            if reachable:
                marchers.append((min(reachable, key=lambda pair: pair[0]), ant))
        marchers.sort(key=lambda marcher: marcher[0][0])
        for (_, distance), ant in marchers[:len(view.ants) // ARMY_SHARE]:
            self.advance(ant, distance, orders)

    def advance(self, ant: Cell, distance: dict[Cell, int], orders: Orders) -> None:
        """Like `step_along`, but only onto a step where the ant's side is the
        stronger one; else it waits for the others."""
        nearer = distance[ant] - 1
        row, col = ant
        for letter, dr, dc in STEPS:
            nxt = (row + dr, col + dc)
            if distance.get(nxt) != nearer:
                continue
            if (self.can_enter(nxt, orders) and self.stronger_at(nxt, orders)) or self.rams(nxt, orders):
                orders.move(ant, letter, nxt)
                return
        orders.stay(ant)

    def rams(self, cell: Cell, orders: Orders) -> bool:
        """An enemy ant on its own hill keeps it from being razed, and a colony
        with food in its hive puts a new one there as soon as it leaves.
        Walking into it kills both; the hill is then empty at the next turn,
        for the ant behind."""
        return cell in self.enemy_hills and cell in self.enemies and cell not in orders.taken

    def stronger_at(self, cell: Cell, orders: Orders) -> bool:
        enemies = sum(1 for enemy in self.enemies if squared_distance(enemy, cell) <= ENGAGE_RADIUS2)
        if not enemies:
            return True
        # Our ants where they stand or where this turn's orders take them.
        friends = sum(1 for friend in orders.taken if squared_distance(friend, cell) <= ENGAGE_RADIUS2)
        return friends > enemies

    def distance_map(self, target: Cell, turn: int) -> dict[Cell, int]:
        measured = self.maps.get(target)
        if measured is None or (len(self.water) != measured[1] and turn - measured[0] >= REMAP_TURNS):
            # Only water counts here: food comes and goes, the map is kept for turns.
            distance: dict[Cell, int] = {}
            for _, distance in self.search(target, self.rows * self.cols, self.water):
                pass
            measured = (turn, len(self.water), distance)
            self.maps[target] = measured
        return measured[2]


if __name__ == "__main__":
    from tarvik.bots.protocol import main

    main(Agent)

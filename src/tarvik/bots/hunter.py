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
2. attack: once the colony has `ARMY_FROM` ants, the idle ants nearest to a
   known intact enemy hill (up to a third of the colony) walk to it along
   the distance map from that hill. An ant that survives a turn on an enemy
   hill razes it: 2 points to the razer, 1 taken from the owner;
3. explore, like greedy.

The distance map of a hill reaches `MARCH_STEPS` steps over the map as the
bot knows it; it is kept across turns and measured again only when the bot
has learnt of new water, at most every `REMAP_TURNS` turns.
"""

from __future__ import annotations

from tarvik.bots import greedy
from tarvik.bots.greedy import Cell, Orders, squared_distance
from tarvik.views import PlayerView

GUARD_RADIUS2 = 100   # enemy ants within 10 cells of a hill of ours are met
DEFENDERS = 2         # ants sent after each of them
DEFEND_STEPS = 12
ARMY_FROM = 8         # no attack with fewer ants than this
ARMY_SHARE = 3        # at most one ant in this many attacks
MARCH_STEPS = 80
REMAP_TURNS = 10


class Agent(greedy.Agent):
    jobs = ("gather", "defend", "attack", "explore")

    def __init__(self, seed: int = 0) -> None:
        super().__init__(seed)
        self.own_hills: set[Cell] = set()
        self.enemy_hills: set[Cell] = set()
        # enemy hill -> (turn measured, water cells known then, distance map)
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

    def attack(self, view: PlayerView, orders: Orders) -> None:
        if len(view.ants) < ARMY_FROM or not self.enemy_hills:
            return
        maps = [self.distance_map(hill, view.turn) for hill in sorted(self.enemy_hills)]
        marchers = []
        for ant in orders.idle:
            reachable = [(distance[ant], distance) for distance in maps if ant in distance]
            if reachable:
                marchers.append((min(reachable, key=lambda pair: pair[0]), ant))
        marchers.sort(key=lambda marcher: marcher[0][0])
        for (_, distance), ant in marchers[:len(view.ants) // ARMY_SHARE]:
            self.step_along(ant, distance, orders)

    def distance_map(self, hill: Cell, turn: int) -> dict[Cell, int]:
        measured = self.maps.get(hill)
        if measured is None or (len(self.water) != measured[1] and turn - measured[0] >= REMAP_TURNS):
            # Only water counts here: food comes and goes, the map is kept for turns.
            distance: dict[Cell, int] = {}
            for _, distance in self.search(hill, MARCH_STEPS, self.water):
                pass
            measured = (turn, len(self.water), distance)
            self.maps[hill] = measured
        return measured[2]


if __name__ == "__main__":
    from tarvik.bots.protocol import main

    main(Agent)

"""Small helpers for rule tests: build games from map rows, read the board
through draw() (captured on file descriptor 1), read replay documents."""

from __future__ import annotations

import json
import re

import tarvik_ai
from tarvik_ai import Action, Direction

N, E, S, W = Direction.North, Direction.East, Direction.South, Direction.West
ESCAPE = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]")


def map_text(rows, players=2):
    return (f"rows {len(rows)}\ncols {len(rows[0])}\nplayers {players}\n"
            + "".join(f"m {row}\n" for row in rows))


def new_game(rows, players=2, fov=0, attack=0, food=0, food_rate=0, max_turns=1000,
             colony=100, seed=0, replay=None):
    return tarvik_ai.Game(map_text(rows, players), fov, attack, food, food_rate, max_turns,
                          colony, seed, replay)


def act(*orders):
    """act((row, col, direction), ...) -> list of Action."""
    return [Action(r, c, d) for r, c, d in orders]


def board(game, capfd):
    """The board as drawn: one string of symbols per row."""
    capfd.readouterr()
    game.draw()
    out = ESCAPE.sub("", capfd.readouterr().out)
    return out.split("\n")[-(game.height() + 1):-1]


def replay(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def events(doc, turn):
    """Events of one turn as tuples (type, entity, location, destination, player)."""
    record = next(t for t in doc["turns"] if t["turn"] == turn)
    return [(e["event_type"], e["entity"],
             tuple(e["location"]) if e["location"] else None,
             tuple(e["destination"]) if e["destination"] else None,
             e["player"]) for e in record["events"]]


def stats(state, player):
    s = state.turn_stats[player]
    return dict(turn=s.turn, food_harvested=s.food_harvested, ants_spawned=s.ants_spawned,
                ants_killed=s.ants_killed, hills_razed=s.hills_razed, ants_lost=s.ants_lost,
                hills_lost=s.hills_lost)


def positions(state):
    """Live ants per player as lists of (row, col)."""
    return [[(a.row, a.col) for a in ants] for ants in state.ants]


def fingerprint(state):
    """Everything a state shows except the random ant ids: two games with the
    same map, parameters, seed and orders give equal fingerprints."""
    reason = state.finished_reason
    return (state.turn, state.scores, state.hive, state.finished, None if reason is None else int(reason),
            state.winner,
            [(s.turn, s.food_harvested, s.ants_spawned, s.ants_killed, s.hills_razed, s.ants_lost, s.hills_lost)
             for s in state.turn_stats],
            [[(a.row, a.col, a.player, a.alive,
               [(e.name, e.row, e.col, e.player, e.alive) for e in a.field_of_vision]) for a in ants]
             for ants in state.ants])


class HookedOrders:
    """A sequence of orders whose protocol runs hooks: `on_len` in __len__,
    `on_iter` in __iter__, `on_next` before each element. `length` replaces
    the length it reports."""

    def __init__(self, items, on_len=None, on_iter=None, on_next=None, length=None):
        self.items, self.on_len, self.on_iter, self.on_next = list(items), on_len, on_iter, on_next
        self.length = length

    def __len__(self):
        if self.on_len:
            self.on_len()
        return len(self.items) if self.length is None else self.length

    def __getitem__(self, index):
        return self.items[index]

    def __iter__(self):
        if self.on_iter:
            self.on_iter()
        for item in self.items:
            if self.on_next:
                self.on_next()
            yield item

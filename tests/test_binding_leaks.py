"""Every binding path, repeated: no Python object or block may be left behind."""

import gc
import pathlib
import sys

from tarvik_ai import Action, Ant, Direction, Entity, FinishedReason, Game, GameState, TurnStats
from conftest import NUMBERS, SMALL_MAP, TWO_HILLS_MAP

N = Direction.North


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        if isinstance(self.value, BaseException):
            raise self.value
        return self.value


class Orders:
    def __init__(self, items, hook=None, where="iter"):
        self.items, self.hook, self.where = items, hook, where

    def __len__(self):
        if self.where == "len":
            self.hook()
        return len(self.items)

    def __getitem__(self, i):
        return self.items[i]

    def __iter__(self):
        if self.where == "iter":
            self.hook()
        return iter(self.items)


def typed_error_with_cause():
    error = TypeError("inner")
    error.__cause__ = KeyError("cause")
    return error


def failing_calls(game, started):
    """Each entry fails inside the binding or the engine."""
    return [
        lambda: Game(),
        lambda: Game(SMALL_MAP, *NUMBERS, None, 1),
        lambda: Game(SMALL_MAP, *NUMBERS, seed=1),
        lambda: Game(SMALL_MAP, *NUMBERS, bogus=1),
        lambda: Game(b"map", *NUMBERS),
        lambda: Game(SMALL_MAP, 1.5, *NUMBERS[1:]),
        lambda: Game(SMALL_MAP, -1, *NUMBERS[1:]),
        lambda: Game(SMALL_MAP, *NUMBERS[:6], Index(typed_error_with_cause())),
        lambda: Game(SMALL_MAP, *NUMBERS[:6], Index(ValueError("v"))),
        lambda: Game("m \udc80", *NUMBERS),
        lambda: Game(SMALL_MAP, *NUMBERS, pathlib.PurePath("x")),
        lambda: Game("rows 1\ncols 3\nplayers 1\nm .\0.\n", *NUMBERS),
        lambda: Game("", *NUMBERS),
        lambda: Action(),
        lambda: Action(1, 2, 0),
        lambda: Action(-1, 0, N),
        lambda: Action(1, 2, N, row=1),
        lambda: game.update([]),
        lambda: started.update(),
        lambda: started.update(action=[]),
        lambda: started.update("N"),
        lambda: started.update({1}),
        lambda: started.update([(1, 1, N)]),
        lambda: started.update(Orders([], lambda: (_ for _ in ()).throw(ValueError("x")))),
        lambda: started.update(Orders([], lambda: (_ for _ in ()).throw(typed_error_with_cause()))),
        lambda: started.update(Orders([Action(1, 1, N)], started.width)),
        lambda: started.update(Orders([Action(1, 1, N)], started.start)),
        lambda: Direction(0),
        lambda: FinishedReason(),
        lambda: GameState(),
        lambda: Ant(1),
        lambda: Entity(),
        lambda: TurnStats(x=1),
        lambda: hash(Direction.North),
        lambda: Direction.North < Index(1),
        lambda: Game.width(N),
    ]


def read_everything(state):
    values = [state.turn, state.scores, state.hive, state.finished, state.finished_reason, state.winner]
    for stats in state.turn_stats:
        values.append((stats.turn, stats.food_harvested, stats.ants_spawned, stats.ants_killed,
                       stats.hills_razed, stats.ants_lost, stats.hills_lost))
    for player in state.ants:
        for ant in player:
            values.append((ant.id, ant.row, ant.col, ant.player, ant.alive))
            for e in ant.field_of_vision:
                values.append((e.name, e.row, e.col, e.player, e.alive))
    return values


def workload():
    game = Game(TWO_HILLS_MAP, *NUMBERS)
    started = Game(TWO_HILLS_MAP, *NUMBERS)
    started.start()
    for call in failing_calls(game, started):
        try:
            call()
        except BaseException:  # noqa: BLE001 - every kind of failure is exercised
            pass
        else:
            raise AssertionError("a failing call succeeded")
    read_everything(Game(SMALL_MAP, *NUMBERS, None).start())
    short = Game(TWO_HILLS_MAP, *NUMBERS[:4], 1, *NUMBERS[5:])
    short.start()
    read_everything(short.update([Action(1, 1, Direction.East), Action(1, 3, Direction.West)]))
    started.update(Orders([Action(1, 1, N)], lambda: short.width()))
    started.update(Orders([Action(1, 1, N)], started.start, where="len"))  # a refused __len__ is ignored
    started.draw()
    values = [Direction.West == Index(3), FinishedReason.TooMuchFood != "x", int(Direction.South),
              repr(FinishedReason.RankStabilized), Action(row=1, col=2, direction=N)]
    return values


def shared_objects():
    """Objects every round touches without creating them: a reference leaked
    on one of these allocates nothing, so it is checked by count."""
    members = [getattr(Direction, n) for n in ("North", "East", "South", "West")] + \
              [getattr(FinishedReason, n) for n in ("LoneSurvivor", "RankStabilized", "TooMuchFood",
                                                    "TurnLimitReached")]
    return [Action, Direction, FinishedReason, Game, GameState, Ant, TurnStats, Entity, *members]


def test_no_growth_of_allocated_blocks_or_references(capfd):
    for _ in range(20):
        workload()
    gc.collect()
    refcounts = [sys.getrefcount(obj) for obj in shared_objects()]
    before = sys.getallocatedblocks()
    rounds = 200
    for _ in range(rounds):
        workload()
    gc.collect()
    grown = sys.getallocatedblocks() - before
    capfd.readouterr()
    # One block lost per round would show as `rounds`; allow interpreter noise.
    assert grown < rounds // 4, f"{grown} blocks more after {rounds} rounds"
    assert [sys.getrefcount(obj) for obj in shared_objects()] == refcounts

"""Every binding path, repeated: no Python object or block may be left behind."""

import gc
import os
import pathlib
import sys

from tarvik_ai import Action, Ant, Direction, Entity, FinishedReason, Game, GameState, TurnStats
from conftest import NUMBERS, SMALL_MAP, TWO_HILLS_MAP
from gamekit import HookedOrders

N = Direction.North


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        if isinstance(self.value, BaseException):
            raise self.value
        return self.value


def typed_error_with_cause():
    error = TypeError("inner")
    error.__cause__ = KeyError("cause")
    return error


HEAD = "rows 1 cols 3 players 1\n"
# Engine failures of the parser, and MemoryError for the player lists.
BAD_MAPS = ["players 1", "rows 1 cols 1", "rows 1 cols \u0663 players 1",
            "rows 1 cols 1 players 99999999999999999999", f"rows {2**62} cols 4 players 1",
            HEAD + "m ...a", HEAD + "m .x.", f"rows 1 cols 1 players {2**61}"]


def failing_calls(game, started, finished, unwritable):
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
        lambda: started.update(HookedOrders([], on_iter=lambda: (_ for _ in ()).throw(ValueError("x")))),
        lambda: started.update(HookedOrders([], on_iter=lambda: (_ for _ in ()).throw(typed_error_with_cause()))),
        lambda: started.update(HookedOrders([Action(1, 1, N)], on_iter=started.width)),
        lambda: started.update(HookedOrders([Action(1, 1, N)], on_iter=started.start)),
        lambda: Direction(0),
        lambda: FinishedReason(),
        lambda: GameState(),
        lambda: Ant(1),
        lambda: Entity(),
        lambda: TurnStats(x=1),
        lambda: hash(Direction.North),
        lambda: Direction.North < Index(1),
        lambda: Game.width(N),
        # Conversions, engine refusals and re-entry through every hook.
        lambda: Game(SMALL_MAP, *NUMBERS[:7], 2**64),
        lambda: Game(SMALL_MAP, *NUMBERS, 5),
        lambda: Game(SMALL_MAP, *NUMBERS, "r\udc80"),
        *[lambda text=text: Game(text, *NUMBERS) for text in BAD_MAPS],
        lambda: Action(1.5, 0, N),
        lambda: Action(0, Index(2**64), N),
        lambda: Action(0, 0, FinishedReason.LoneSurvivor),
        lambda: finished.update([]),
        lambda: finished.update([Action(1, 1, N)]),
        lambda: (unwritable.start(), unwritable.update([])),   # the replay cannot be written
        lambda: started.update(HookedOrders([Action(1, 1, N), 5])),
        lambda: started.update(HookedOrders([Action(1, 1, N)], on_iter=lambda: started.update([]))),
        lambda: started.update(HookedOrders([Action(1, 1, N)], on_iter=lambda: started.draw())),
        lambda: started.update(HookedOrders([Action(1, 1, N)], on_iter=started.height)),
        lambda: setattr(started.start(), "turn", 5),
        lambda: delattr(started.start().ants[0][0], "row"),
        lambda: started.start().turn_stats[0].nothing,
        lambda: Action(0, 0, N).row,
        lambda: setattr(N, "x", 1),
        lambda: setattr(Direction, "North", 1),
        lambda: Direction.North < Direction.East,
        lambda: [][Direction.East],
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


def workload(folder):
    game = Game(TWO_HILLS_MAP, *NUMBERS)
    started = Game(TWO_HILLS_MAP, *NUMBERS)
    started.start()
    finished = Game(TWO_HILLS_MAP, *NUMBERS[:4], 1, *NUMBERS[5:])
    finished.start()
    finished.update([])
    unwritable = Game(TWO_HILLS_MAP, *NUMBERS[:4], 1, *NUMBERS[5:], os.path.join(folder, "no", "r.json"))
    for call in failing_calls(game, started, finished, unwritable):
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
    started.update(HookedOrders([Action(1, 1, N)], on_iter=lambda: short.width()))
    started.update(HookedOrders([Action(1, 1, N)], on_len=started.start))  # a refused __len__ is ignored
    started.draw()
    # A finished game leaves its replay; the next round overwrites it.
    replayed = Game(SMALL_MAP, *NUMBERS[:4], 2, *NUMBERS[5:], os.path.join(folder, "replay.json"))
    replayed.start()
    while not read_everything(replayed.update([Action(1, 1, Direction.East)]))[3]:
        pass
    values = [Direction.West == Index(3), FinishedReason.TooMuchFood != "x", int(Direction.South),
              repr(FinishedReason.RankStabilized), Action(row=1, col=2, direction=N)]
    return values


def shared_objects():
    """Objects every round touches without creating them: a reference leaked
    on one of these allocates nothing, so it is checked by count."""
    members = [getattr(Direction, n) for n in ("North", "East", "South", "West")] + \
              [getattr(FinishedReason, n) for n in ("LoneSurvivor", "RankStabilized", "TooMuchFood",
                                                    "TurnLimitReached")]
    return [Action, Direction, FinishedReason, Game, GameState, Ant, TurnStats, Entity, *members,
            engine_error_class()]


def engine_error_class():
    try:
        Game("", *NUMBERS)
    except BaseException as e:  # noqa: BLE001 - the class is what we are after
        return type(e)
    raise AssertionError("an empty map was accepted")


def test_no_growth_of_allocated_blocks_or_references(capfd, tmp_path):
    for _ in range(20):
        workload(tmp_path)
    gc.collect()
    refcounts = [sys.getrefcount(obj) for obj in shared_objects()]
    before = sys.getallocatedblocks()
    rounds = 200
    for _ in range(rounds):
        workload(tmp_path)
    gc.collect()
    grown = sys.getallocatedblocks() - before
    capfd.readouterr()
    # One block lost per round would show as `rounds`; a few blocks are
    # interpreter noise (caches filled late).
    assert grown <= 10, f"{grown} blocks more after {rounds} rounds"
    assert [sys.getrefcount(obj) for obj in shared_objects()] == refcounts

"""The workload of scripts/leakcheck.sh: one complete game with a replay file
and a drawing, a restart, and the engine's failure paths (each unwinds a
partly built record or a turn), so that a leak anywhere on them shows; then
the same through the runner's MatchGame (tarvik._native), with every view and
turn message read and its refusals."""

import os
import sys
import tempfile

import tarvik_ai
from tarvik_ai import Action, Direction

DIRECTIONS = [Direction.North, Direction.East, Direction.South, Direction.West]
PARAMS = dict(fov_radius2=77, attack_radius2=5, food_radius2=1, food_rate=4, max_turns=100, max_colony_size=60,
              seed=1)


def expect_failure(call):
    try:
        call()
    except BaseException as e:  # noqa: BLE001 - every kind of failure is wanted here
        if isinstance(e, (KeyboardInterrupt, SystemExit)):
            raise
        return
    raise AssertionError("call did not fail")


def read_everything(state):
    values = [state.turn, state.scores, state.hive, state.finished, state.finished_reason, state.winner]
    values += [(s.turn, s.food_harvested, s.ants_spawned, s.ants_killed, s.hills_razed, s.ants_lost,
                s.hills_lost) for s in state.turn_stats]
    for ants in state.ants:
        for a in ants:
            values.append((a.id, a.row, a.col, a.player, a.alive))
            values += [(e.name, e.row, e.col, e.player, e.alive) for e in a.field_of_vision]
    return values


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        text = f.read()
    with tempfile.TemporaryDirectory() as tmp:
        game = tarvik_ai.Game(text, **PARAMS, replay_filename=os.path.join(tmp, "replay.json"))
        expect_failure(lambda: game.update([]))
        state = game.start()
        while not state.finished:
            orders = [Action(a.row, a.col, DIRECTIONS[(a.row + a.col + state.turn) % 4])
                      for ants in state.ants for a in ants]
            state = game.update(orders + [Action(2**64 - 1, 0, Direction.East)])
            read_everything(state)
        game.draw()
        expect_failure(lambda: game.update([]))
        game.start()                                   # a restart discards a running game
        assert os.path.getsize(os.path.join(tmp, "replay.json")) > 0

        unwritable = tarvik_ai.Game(text, **{**PARAMS, "max_turns": 1},
                                    replay_filename=os.path.join(tmp, "no", "r.json"))
        unwritable.start()
        expect_failure(lambda: unwritable.update([]))
    for bad in ["", "rows 1 cols 1", "rows 1 cols 99999999999999999999 players 1",
                f"rows {2**62} cols 4 players 1", "rows 1 cols 2 players 1\nm a.a",
                "rows 1 cols 2 players 1\nm a?", f"rows 1 cols 1 players {2**61}"]:
        expect_failure(lambda: tarvik_ai.Game(bad, **PARAMS))
    expect_failure(lambda: tarvik_ai.Game("rows 1 cols 2 players 1\nm 01", **PARAMS).start())
    match_game(text)
    print(f"leakcheck workload: {state.turn} turns, {state.finished_reason}")


def match_game(text):
    from tarvik.engine import MatchGame

    with tempfile.TemporaryDirectory() as tmp:
        game = MatchGame(text, **PARAMS, replay_filename=os.path.join(tmp, "replay.json"))
        expect_failure(lambda: game.view(0))
        game.start()
        players = game.players()
        while not game.finished:
            merged = []
            for player in range(players):
                ants, seen = game.view(player)
                game.view_message(player)
                merged += [(player, r, c, "NESW"[(r + c + game.turn) % 4]) for r, c in game.ants(player)]
            expect_failure(lambda: game.update(merged + [(0, 0, 0, "X")]))
            game.update(merged + [(0, 2**64 - 1, 0, "E")])
        game.draw()
        expect_failure(lambda: game.update([]))
        expect_failure(lambda: game.view(players))
        unwritable = MatchGame(text, **{**PARAMS, "max_turns": 1}, replay_filename=os.path.join(tmp, "no", "r.json"))
        unwritable.start()
        expect_failure(lambda: unwritable.update([]))
    expect_failure(lambda: MatchGame("rows 1 cols 2 players 1\nm a?", **PARAMS))


if __name__ == "__main__":
    main()

"""A small bot written against the typed API; checked by mypy --strict in
test_stubs.py. Lines marked `type: ignore[...]` are misuses the stubs must
reject: with --warn-unused-ignores, a stub that lets one through fails."""

from __future__ import annotations

import random
from collections.abc import Hashable, Sequence

import tarvik_ai
from tarvik_ai import Action, Ant, Direction, Entity, FinishedReason, Game, GameState, TurnStats

STEPS: list[tuple[Direction, int, int]] = [
    (Direction.North, -1, 0), (Direction.East, 0, 1), (Direction.South, 1, 0), (Direction.West, 0, -1),
]


def seen_food(ant: Ant) -> list[Entity]:
    return [e for e in ant.field_of_vision if e.name == "Food" and e.player is None and e.alive is None]


def enemy_hills(ant: Ant) -> list[tuple[int, int]]:
    return [(e.row, e.col) for e in ant.field_of_vision
            if e.name == "Hill" and e.player is not None and e.player != ant.player and e.alive]


def orders(state: GameState, player: int, rng: random.Random) -> list[Action]:
    result: list[Action] = []
    for ant in state.ants[player]:
        direction, _, _ = rng.choice(STEPS)
        if seen_food(ant) or enemy_hills(ant):
            direction = Direction.North
        result.append(Action(ant.row, ant.col, direction))
    return result


def summary(state: GameState) -> str:
    stats: list[TurnStats] = state.turn_stats
    spawned = sum(s.ants_spawned + s.food_harvested + s.ants_killed + s.hills_razed for s in stats)
    lost = sum(s.ants_lost + s.hills_lost for s in stats if s.turn == state.turn)
    ids: set[str] = {a.id for ants in state.ants for a in ants if a.alive}
    reason: FinishedReason | None = state.finished_reason
    winner: int | None = state.winner
    ended = reason == FinishedReason.TurnLimitReached or reason != 3
    return f"{state.turn} {state.scores} {state.hive} {spawned} {lost} {len(ids)} {ended} {winner}"


def play(text: str, replay: str | None = None) -> GameState:
    game = tarvik_ai.Game(text, 77, 5, 1, 4, max_turns=50, max_colony_size=60, seed=2**64 - 1,
                          replay_filename=replay)
    size: tuple[int, int, int] = (game.width(), game.height(), game.players())
    rng = random.Random(sum(size))
    state = game.start()
    while not state.finished:
        moves: Sequence[Action] = [a for p in range(game.players()) for a in orders(state, p, rng)]
        state = game.update(actions=moves) if state.turn % 2 else game.update(moves)
    game.draw()
    code: int = int(Direction.West) + int(FinishedReason.TooMuchFood)
    summary(state)
    return state if code else game.start()


def misuses(game: Game, state: GameState, ant: Ant) -> None:
    state.turn = 5  # type: ignore[misc]
    ant.row = 1  # type: ignore[misc]
    game.update([(0, 0, Direction.North)])  # type: ignore[list-item]
    game.update(Action(0, 0, Direction.North))  # type: ignore[arg-type]
    Action(0, 0, 0)  # type: ignore[arg-type]
    Action(0, 0, Direction.North).row  # type: ignore[attr-defined]
    Direction.North < Direction.East  # type: ignore[operator]
    unhashable: Hashable = Direction.North  # type: ignore[assignment]
    Game(b"rows 1 cols 1 players 1", 1, 1, 1, 1, 1, 1, 1)  # type: ignore[arg-type]
    Game("", 1.5, 1, 1, 1, 1, 1, 1)  # type: ignore[arg-type]
    Game("", 1, 1, 1, 1, 1, 1, 1, replay="x")  # type: ignore[call-arg]
    game.width + 1  # type: ignore[operator]
    len(state.winner)  # type: ignore[arg-type]
    state.finished_reason.name  # type: ignore[union-attr]
    ant.field_of_vision[0].player + 1  # type: ignore[operator]

    class Mine(Game):  # type: ignore[misc]
        pass

"""The toolkit's door to the engine: the games it plays and the names it reads.

- `new_game` builds a `tarvik_ai.Game` (the public engine) from a `GameConfig`;
- `new_match_game` builds the `MatchGame` a match plays, from the private
  module `tarvik._native`: the same engine core, with each player's view
  (`view(player) -> (ants, seen)`, what `tarvik.player_views.player_view` builds) and
  the protocol's turn message (`view_message(player) -> bytes`) made in C++;
- `EngineError` is the engine's internal-failure class (`tarvik_ai`'s own, which
  every game of either module raises), caught by name as `tarvik.EngineError`;
- `FINISHED_REASONS` names the ways a game ends, indexed by the codes the
  native games report.

Parameters pass by name everywhere, so the order of the table never matters
outside the engine.
"""

from __future__ import annotations

from typing import Any

import tarvik_ai

from tarvik import _native
from tarvik.config import GameConfig

EngineError: type[BaseException] = _native.EngineError
MatchGame = _native.MatchGame
Games = _native.Games

FINISHED_REASONS: tuple[str, ...] = _native.FINISHED_REASONS
TURN_LIMIT_REACHED = FINISHED_REASONS.index("TurnLimitReached")


def new_game(map_text: str, config: GameConfig, replay_path: str | None = None) -> tarvik_ai.Game:
    """A `tarvik_ai.Game` with the parameters of `config`."""
    return tarvik_ai.Game(map_text, **config.as_dict(), replay_filename=replay_path)


def new_match_game(map_text: str, config: GameConfig, replay_path: str | None = None) -> Any:
    """The `MatchGame` a match plays, with the parameters of `config`."""
    return MatchGame(map_text, **config.as_dict(), replay_filename=replay_path)


def finished_reason_name(reason: tarvik_ai.FinishedReason) -> str:
    """The name of a `tarvik_ai.FinishedReason` member ("TurnLimitReached")."""
    for name in FINISHED_REASONS:
        if reason == getattr(tarvik_ai.FinishedReason, name):
            return name
    raise AssertionError(f"unknown finished reason {reason!r}")

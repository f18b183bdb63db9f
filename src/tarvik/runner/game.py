"""The engine game a match plays: `MatchGame` from the toolkit's private
extension module `tarvik._match`.

It links the same engine core as `tarvik_ai.Game`, so it plays the same games
and writes the same replays; what it adds is the runner's hot path in C++:
each player's view (`view(player) -> (ants, seen)`, exactly what
`tarvik.views.player_view` builds from a `GameState`) and the protocol's turn
message (`view_message(player) -> bytes`), straight from the engine's state,
without one Python object per entity. It takes the merged order list of
`tarvik.orders.merge_orders` as it is. `tarvik_ai` keeps its surface: this
module is not part of it, and `tarvik verify` re-plays records with
`tarvik_ai.Game`, independently of this path.
"""

from __future__ import annotations

from tarvik import _match
from tarvik.config import GameConfig
from tarvik.engine_error import EngineError

_match._set_engine_error(EngineError)

MatchGame = _match.MatchGame


def new_match_game(map_text: str, config: GameConfig, replay_path: str | None = None) -> MatchGame:
    return MatchGame(map_text, config.fov_radius2, config.attack_radius2, config.food_radius2, config.food_rate,
                     config.max_turns, config.max_colony_size, config.seed, replay_path)

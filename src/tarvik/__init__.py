"""Everything around the `tarvik_ai` engine: matches between bots, starter bots,
the `tarvik` command, and (in their own subpackages) the replay viewer, maps,
tournaments and reinforcement-learning environments."""

from tarvik.config import GameConfig, TimeControl
from tarvik.engine import EngineError
from tarvik.player_views import GameInfo, PlayerView

__all__ = ["EngineError", "GameConfig", "GameInfo", "PlayerView", "TimeControl"]

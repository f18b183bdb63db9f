"""Reinforcement-learning environments on the tarvik engine.

- `parallel_env(map=..., seed=..., reward=..., **game_parameters)`: a PettingZoo
  `ParallelEnv`, one agent per player;
- `SingleAgentEnv(map=..., opponents=[...], seed=..., **game_parameters)`: a
  Gymnasium `Env` for one seat against starter bots or in-process agents;
- `VectorEnv(num_envs, map=..., seed=..., threads=T, **game_parameters)`: many
  self-play games stepped at once in C++ across threads;
- `AgentVectorEnv(num_games, map=..., ...)`: the same games with one flat axis
  of agents (Gymnasium's `batch_space`), and `sb3_vec_env(...)` as
  stable-baselines3's `VecEnv`;
- `MapPoolParallelEnv`, `MapPoolEnv`, `MapPoolVectorEnv`: the same over a list
  of maps, observations padded to one board size;
- `ArrayOpponent`, `frozen`, `League`: opponents on array observations.

`tarvik.rl.ants_v0` is the versioned name of the first two (`parallel_env()`,
`env()`); Gymnasium knows them as `tarvik/Ants-v0`, `tarvik/AntsSelfPlay-v0` and
`tarvik/AntsAgents-v0`.

Observations are uint8 planes (see `PLANES`) and int8 move masks, filled in C++
by the private module `tarvik._native`. Needs the `rl` extra (NumPy,
Gymnasium, PettingZoo).
"""

from __future__ import annotations

_EXTRA = "pip install 'tarvik_ai[rl]'"

try:
    import gymnasium  # noqa: F401
    import numpy  # noqa: F401
    import pettingzoo  # noqa: F401
except ImportError as missing:  # pragma: no cover - exercised in a subprocess test
    raise ImportError(
        f"tarvik.rl needs the optional dependencies of the `rl` extra (NumPy, Gymnasium, PettingZoo); "
        f"{missing.name or 'one of them'} is missing: {_EXTRA}") from missing

from tarvik.rl import ants_v0
from tarvik.rl.agents_vector import AgentVectorEnv
from tarvik.rl.common import ACTIONS, PLANES
from tarvik.rl.opponents import ArrayOpponent, League, frozen
from tarvik.rl.parallel import TarvikParallelEnv, parallel_env
from tarvik.rl.pool import MapPoolEnv, MapPoolParallelEnv, MapPoolVectorEnv
from tarvik.rl.registration import register as _register
from tarvik.rl.sb3 import SelfPlayVecEnv, sb3_vec_env
from tarvik.rl.single import SingleAgentEnv
from tarvik.rl.spaces import MaskedMultiDiscrete
from tarvik.rl.vector import VectorEnv

__all__ = ["ACTIONS", "AgentVectorEnv", "ArrayOpponent", "League", "MapPoolEnv", "MapPoolParallelEnv",
           "MapPoolVectorEnv", "MaskedMultiDiscrete", "PLANES", "SelfPlayVecEnv", "SingleAgentEnv",
           "TarvikParallelEnv", "VectorEnv", "ants_v0", "frozen", "parallel_env", "sb3_vec_env"]

_register()

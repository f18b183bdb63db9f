"""Version 0 of the ant-colony environments, named the way PettingZoo names
its environments: code written against `ants_v0` keeps the behaviour it was
written for when a later version changes observations, rewards or rules.

    from tarvik.rl import ants_v0
    env = ants_v0.parallel_env(map="2p-cave-32")   # PettingZoo ParallelEnv
    env = ants_v0.env(map="2p-cave-32")            # PettingZoo AECEnv

The same version is registered with Gymnasium as `tarvik/Ants-v0` (one seat
against starter bots) and `tarvik/AntsSelfPlay-v0` (many self-play games at
once, for `gymnasium.make_vec`).
"""

from __future__ import annotations

from typing import Any

from pettingzoo.utils import parallel_to_aec
from pettingzoo.utils.env import AECEnv

from tarvik.rl.parallel import TarvikParallelEnv

DEFAULT_MAP = "2p-cave-32"


def parallel_env(map: Any = DEFAULT_MAP, seed: int = 0, reward: str = "score", render_mode: str | None = None,
                 **game_parameters: int) -> TarvikParallelEnv:
    """The PettingZoo `ParallelEnv`: every player of one game acts at once each turn."""
    return TarvikParallelEnv(map, seed=seed, reward=reward, render_mode=render_mode, **game_parameters)


def env(map: Any = DEFAULT_MAP, seed: int = 0, reward: str = "score", render_mode: str | None = None,
        **game_parameters: int) -> AECEnv:
    """The same game as a PettingZoo `AECEnv`: agents act one after the
    other, and the turn is played once the last one has acted."""
    return parallel_to_aec(parallel_env(map, seed=seed, reward=reward, render_mode=render_mode,
                                        **game_parameters))


raw_env = parallel_env

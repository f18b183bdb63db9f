"""The self-play games as a stable-baselines3 `VecEnv`: one environment per
agent (player p of game g at index g * players + p), reset in the step its
game ends, as SB3's convention has it.

SB3's `VecEnv` is an abstract class: `sb3_vec_env()` derives the adapter
from it when SB3 is installed (SB3's algorithms check `isinstance(env,
VecEnv)`), and returns the plain adapter, which has every method of that
interface, otherwise. Nothing here imports SB3 unless it is installed.
"""

from __future__ import annotations

import types
from collections.abc import Sequence
from typing import Any

import numpy as np

from tarvik.rl.agents_vector import AgentVectorEnv


class SelfPlayVecEnv:
    """SB3's vector interface over `AgentVectorEnv(num_games, map, **kwargs)`.

    `reset()` returns the observations; `step_wait()` returns
    `(observations, rewards, dones, infos)`, `infos` a list of one dict per
    agent (`turn`, `winner`, `player`, `score`, `live_ants`, `hive`, `alive`).
    Where a game ended, its agents are done, their infos hold
    `terminal_observation` (the last observation) and `TimeLimit.truncated`,
    and the observation returned is the next game's first. Observations are
    new arrays at every call (SB3 keeps the last ones while it steps).
    `env_method("action_masks")` gives each agent's flat mask, as
    sb3-contrib's `MaskablePPO` asks for them; `action_masks()` all of them
    at once."""

    metadata: dict[str, Any] = {"render_modes": []}
    render_mode = None

    def __init__(self, num_games: int, map: Any, **kwargs: Any) -> None:
        self.agents = AgentVectorEnv(num_games, map, **kwargs)
        self.num_envs = self.agents.num_envs
        self.observation_space = self.agents.single_observation_space
        self.action_space = self.agents.single_action_space
        self.reset_infos: list[dict] = [{} for _ in range(self.num_envs)]
        self._seed: int | None = None
        self._actions: np.ndarray | None = None

    # -- the stepping methods -------------------------------------------------

    def reset(self) -> dict[str, np.ndarray]:
        obs, infos = self.agents.reset(seed=self._seed)
        self._seed = None
        self.reset_infos = self._info_list(infos)
        return _copy(obs)

    def step_async(self, actions: np.ndarray) -> None:
        self.agents.step_async(actions)

    def step_wait(self) -> tuple[dict[str, np.ndarray], np.ndarray, np.ndarray, list[dict]]:
        obs, rewards, terminations, truncations, infos = self.agents.step_wait()
        dones = terminations | truncations
        rewards = rewards.astype(np.float32)
        info_list = self._info_list(infos)
        if dones.any():
            for index in np.flatnonzero(dones):
                info_list[index]["terminal_observation"] = {key: array[index].copy() for key, array in obs.items()}
                info_list[index]["TimeLimit.truncated"] = bool(truncations[index] and not terminations[index])
            self.agents.games.restart_ended()  # writes the new games' first observations into `obs`
        return _copy(obs), rewards, dones, info_list

    def step(self, actions: np.ndarray) -> tuple[dict[str, np.ndarray], np.ndarray, np.ndarray, list[dict]]:
        self.step_async(actions)
        return self.step_wait()

    def action_masks(self) -> np.ndarray:
        return self.agents.action_masks()

    def close(self) -> None:
        self.agents.close()

    # -- the rest of SB3's VecEnv interface ------------------------------------

    def seed(self, seed: int | None = None) -> Sequence[int | None]:
        """The seed of the next reset's games (they draw theirs from it)."""
        self._seed = seed
        return [seed] * self.num_envs

    def set_options(self, options: list[dict] | dict | None = None) -> None:
        if options:
            raise ValueError("the self-play games take no reset options")

    def get_attr(self, attr_name: str, indices: Any = None) -> list[Any]:
        return [getattr(self, attr_name)] * len(self._indices(indices))

    def set_attr(self, attr_name: str, value: Any, indices: Any = None) -> None:
        raise AttributeError(f"the agents of the self-play games share their attributes: cannot set {attr_name!r}")

    def env_method(self, method_name: str, *method_args: Any, indices: Any = None,
                   **method_kwargs: Any) -> list[Any]:
        chosen = self._indices(indices)
        if method_name == "action_masks":
            return list(self.action_masks()[chosen])
        result = getattr(self, method_name)(*method_args, **method_kwargs)
        return [result] * len(chosen)

    def env_is_wrapped(self, wrapper_class: type, indices: Any = None) -> list[bool]:
        return [False] * len(self._indices(indices))

    def get_images(self) -> Sequence[np.ndarray | None]:
        return [None] * self.num_envs

    def render(self, mode: str | None = None) -> np.ndarray | None:
        return None

    def getattr_depth_check(self, name: str, already_found: bool) -> str | None:
        return None

    @property
    def unwrapped(self) -> SelfPlayVecEnv:
        return self

    def _indices(self, indices: Any) -> list[int]:
        if indices is None:
            return list(range(self.num_envs))
        if isinstance(indices, int):
            return [indices]
        return list(indices)

    def _info_list(self, infos: dict[str, np.ndarray]) -> list[dict]:
        keys = ("turn", "winner", "player", "score", "live_ants", "hive", "alive")
        columns = [infos[key].tolist() for key in keys]
        return [dict(zip(keys, values)) for values in zip(*columns)]


def _copy(obs: dict[str, np.ndarray]) -> dict[str, np.ndarray]:
    return {key: array.copy() for key, array in obs.items()}


def sb3_vec_env(num_games: int, map: Any, **kwargs: Any) -> SelfPlayVecEnv:
    """`SelfPlayVecEnv`, made a subclass of SB3's `VecEnv` when SB3 is installed."""
    try:
        from stable_baselines3.common.vec_env import VecEnv
    except ImportError:
        return SelfPlayVecEnv(num_games, map, **kwargs)
    derived = types.new_class("SelfPlayVecEnv", (SelfPlayVecEnv, VecEnv))
    return derived(num_games, map, **kwargs)

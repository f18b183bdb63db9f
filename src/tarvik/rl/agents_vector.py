"""The self-play games with one flat axis of agents, as Gymnasium's vector
conventions have it (`batch_space` of one seat's spaces), so that its vector
wrappers (`RecordEpisodeStatistics`, ...) and single-agent learners take it."""

from __future__ import annotations

from typing import Any

import gymnasium
import numpy as np
from gymnasium.vector import AutoresetMode
from gymnasium.vector.utils import batch_space

from tarvik.rl.vector import VectorEnv


class AgentVectorEnv(gymnasium.vector.VectorEnv):
    """`num_games` self-play games of `map` (see `VectorEnv`, whose keyword
    arguments it takes), seen as `num_envs = num_games * players` agents:
    agent `g * players + p` is player p of game g.

    Spaces are `batch_space` of one seat's: observations
    `{"observation": (num_envs, planes, rows, cols), "action_mask":
    (num_envs, rows * cols, 5)}`, actions `(num_envs, rows * cols)`, rewards,
    terminations and truncations `(num_envs,)`; infos hold arrays of
    `(num_envs,)`: `turn`, `winner`, `seed`, `player`, and the agent's own
    `score`, `live_ants`, `hive`, `alive`.

    An agent's episode is its game: every agent of a game ends with it
    (terminated, or truncated at the turn limit), and the next step starts the
    next game (Gymnasium's next-step autoreset). A player out of a running
    game stays: zero rewards, no flag, an all-zero mask (its flat
    `action_masks()` allows only "stay"), until the game ends."""

    metadata = VectorEnv.metadata

    def __init__(self, num_games: int, map: Any, **kwargs: Any) -> None:
        self.games = VectorEnv(num_games, map, **kwargs)
        self.render_mode = self.games.render_mode
        self.players = self.games.players
        self.num_envs = num_games * self.players
        self.single_observation_space = self.games.single_observation_space
        self.single_action_space = self.games.single_action_space
        self.observation_space = batch_space(self.single_observation_space, self.num_envs)
        self.action_space = batch_space(self.single_action_space, self.num_envs)
        self._terminations = np.zeros(self.num_envs, bool)
        self._truncations = np.zeros(self.num_envs, bool)

    def reset(self, *, seed: int | None = None, options: dict | None = None) -> tuple[dict, dict]:
        obs, infos = self.games.reset(seed=seed, options=options)
        return self._flat(obs), self._infos(infos)

    def step(self, actions: Any) -> tuple[dict, np.ndarray, np.ndarray, np.ndarray, dict]:
        return self._after(*self.games.step(self._per_game(actions)))

    def step_async(self, actions: Any) -> None:
        """As `VectorEnv.step_async`: the step runs while the caller works."""
        self.games.step_async(self._per_game(actions))

    def step_wait(self) -> tuple[dict, np.ndarray, np.ndarray, np.ndarray, dict]:
        return self._after(*self.games.step_wait())

    def render(self) -> tuple[Any, ...] | None:
        """One picture per game, not per agent (see VectorEnv.render)."""
        return self.games.render()

    def action_masks(self) -> np.ndarray:
        """bool (num_envs, rows * cols * 5), sb3-contrib's layout."""
        return self.games.action_masks().reshape(self.num_envs, -1)

    def _per_game(self, actions: Any) -> np.ndarray:
        actions = np.asarray(actions)
        if actions.shape != self.action_space.shape:
            raise ValueError(f"actions must have shape {self.action_space.shape} (num_envs, rows * cols), not "
                             f"{actions.shape}")
        return actions.reshape(self.games.num_envs, self.players, -1)

    def _after(self, obs: dict, rewards: np.ndarray, terminations: np.ndarray, truncations: np.ndarray,
               infos: dict) -> tuple[dict, np.ndarray, np.ndarray, np.ndarray, dict]:
        ended = self.games.ended_games()
        turn_limit = truncations.any(axis=1)
        self._terminations[:] = np.repeat(ended & ~turn_limit, self.players)
        self._truncations[:] = np.repeat(ended & turn_limit, self.players)
        return self._flat(obs), rewards.reshape(-1), self._terminations, self._truncations, self._infos(infos)

    def _flat(self, obs: dict) -> dict:
        return {key: array.reshape(self.num_envs, *array.shape[2:]) for key, array in obs.items()}

    def _infos(self, infos: dict) -> dict[str, np.ndarray]:
        players = self.players
        return {"turn": np.repeat(infos["turn"], players), "winner": np.repeat(infos["winner"], players),
                "seed": np.repeat(infos["seed"], players),
                "player": np.tile(np.arange(players), self.games.num_envs),
                "score": infos["scores"].reshape(-1), "live_ants": infos["live_ants"].reshape(-1),
                "hive": infos["hive"].reshape(-1), "alive": infos["alive"].reshape(-1)}

    def close_extras(self, **kwargs: Any) -> None:
        self.games.close()

"""The PettingZoo environment: every player of one game is an agent, and all
of them act at once each turn."""

from __future__ import annotations

from typing import Any

import numpy as np
from gymnasium import spaces
from pettingzoo import ParallelEnv

from tarvik.rl.common import (CLOSED, GameTurn, SeedStream, StepOutputs, check_open, check_reward, check_seed,
                              game_parameters, load_map, new_games)
from tarvik.rl.dense import one_game_rewards
from tarvik.rl.render import RENDER_FPS, RENDER_MODES, BoardPainter, check_render_mode, render_game
from tarvik.rl.spaces import MaskedMultiDiscrete, action_space, observation_space, read_only


def parallel_env(map: Any, seed: int = 0, reward: str = "score", keep_dead_agents: bool = False,
                 **game_parameters: int) -> TarvikParallelEnv:
    """A PettingZoo `ParallelEnv` on `map` (map text, a shipped map's name or a
    file path). See `TarvikParallelEnv`."""
    return TarvikParallelEnv(map, seed=seed, reward=reward, keep_dead_agents=keep_dead_agents, **game_parameters)


class TarvikParallelEnv(ParallelEnv):
    """One game, one agent per player ("player_0", ...).

    Each agent observes `{"observation": (planes, rows, cols) uint8,
    "action_mask": (rows * cols, 5) int8}` from its own fog of war and acts
    with one value per cell (0 stay, 1 N, 2 E, 3 S, 4 W), used only where it
    has a live ant. An agent missing from the actions stays put. An agent with
    no live ant and an empty hive is terminated and removed for good; at the
    end of the game every remaining agent is truncated if the turn limit ended
    it and terminated otherwise. With `keep_dead_agents`, an agent out of the
    game stays in `agents` instead, with zero observations and masks and zero
    rewards, and ends with the game (what SuperSuit's vector conversion needs).

    `reset(seed=s)` plays the engine's seed s; `reset()` plays the next seed of
    a stream started by the last seed given (the constructor's at first).
    """

    metadata = {"name": "ants_v0", "render_modes": RENDER_MODES, "render_fps": RENDER_FPS, "is_parallelizable": True}

    def __init__(self, map: Any, seed: int = 0, reward: str = "score", render_mode: str | None = None,
                 keep_dead_agents: bool = False, **parameters: int) -> None:
        if type(keep_dead_agents) is not bool:
            raise TypeError(f"keep_dead_agents must be True or False, not {keep_dead_agents!r}")
        # What a copy is built from (pickling, copy.deepcopy): the games are native.
        self._config = dict(map=map, seed=seed, reward=reward, render_mode=render_mode,
                            keep_dead_agents=keep_dead_agents, **parameters)
        self.keep_dead_agents = keep_dead_agents
        self.render_mode = check_render_mode(render_mode)
        self._painter = BoardPainter()
        self.reward_kind, self._dense = check_reward(reward)
        self.parameters = game_parameters(parameters)
        self._games = new_games(load_map(map), self.parameters)
        self.players, self.rows, self.cols = self._games.players, self._games.rows, self._games.cols
        self.cells = self.rows * self.cols
        self.possible_agents = [f"player_{p}" for p in range(self.players)]
        self._index = {agent: p for p, agent in enumerate(self.possible_agents)}
        self._observation_spaces = {a: observation_space(self.rows, self.cols) for a in self.possible_agents}
        self._action_spaces = {a: action_space(self.rows, self.cols) for a in self.possible_agents}
        self._seeds = SeedStream(check_seed(seed))
        self._outputs = StepOutputs(self.players, self.rows, self.cols)
        self._dead = {key: read_only(np.zeros(space.shape, space.dtype))
                      for key, space in observation_space(self.rows, self.cols).items()}
        self.agents: list[str] = []
        self._started = False
        self._left: dict[str, int] = {}  # agent -> turn it left the game

    def observation_space(self, agent: str) -> spaces.Dict:
        return self._observation_spaces[self._check_agent(agent)]

    def action_space(self, agent: str) -> MaskedMultiDiscrete:
        return self._action_spaces[self._check_agent(agent)]

    def _check_agent(self, agent: Any) -> str:
        if agent not in self._index:
            raise KeyError(f"unknown agent {agent!r} (agents: {', '.join(self.possible_agents)})")
        return agent

    def reset(self, seed: int | None = None,
              options: dict | None = None) -> tuple[dict[str, Any], dict[str, Any]]:
        check_open(self._games)
        game_seed = self._seeds.next(None if seed is None else check_seed(seed))
        self._games.reset(0, game_seed)
        self._turn = GameTurn(self._games, self.reward_kind)
        self.agents = list(self.possible_agents)
        self._left = {}
        self._started = True
        observations, masks = self._observe()
        return self._per_agent(self.agents, observations, masks), self._infos(self.agents)

    def step(self, actions: dict[str, Any]) -> tuple[dict, dict, dict, dict, dict]:
        games = self._games
        check_open(games)
        if not self.agents:
            if not self._started:
                raise RuntimeError("call reset() before step()")
            raise RuntimeError(f"the game has ended (turn {self._turn.turn}): call reset() before stepping again")
        per_player = self._given_actions(actions)
        observations, masks = self._outputs.take()
        try:
            games.step(per_player, observations, masks)
            stepped = True
        except (TypeError, ValueError):
            stepped = False
        if not stepped:  # outside the handler: the caller sees one error, not two
            # The environment's own check says what is wrong with an action in
            # the caller's terms, or lets a convertible one (a list) through.
            games.step(self._player_actions(actions), observations, masks)
        before, self._turn = self._turn, GameTurn(games, self.reward_kind)
        now = self._turn
        # One loop over the agents builds every dict: this runs once per turn.
        index, turn, scores, live_ants, hive = self._index, now.turn, now.scores, now.live_ants, now.hive
        rewards, terminated, truncated = now.rewards, now.terminated, now.truncated
        if self._dense is not None:
            rewards = one_game_rewards(self._dense, games, before, now)
        planes, moves = observations[0], masks[0]
        obs, rewards_of, terminations, truncations, infos = {}, {}, {}, {}, {}
        acting = self.agents
        for agent in acting:
            p = index[agent]
            obs[agent] = {"observation": planes[p], "action_mask": moves[p]}
            rewards_of[agent] = rewards[p]
            terminations[agent] = terminated[p]
            truncations[agent] = truncated[p]
            infos[agent] = {"turn": turn, "score": scores[p], "live_ants": live_ants[p], "hive": hive[p]}
        in_game = now.in_game
        if self.keep_dead_agents:
            self._keep_dead(obs, terminations, truncations)
        elif in_game.count(True) != len(acting):  # someone left in this step
            for agent in acting:
                if not in_game[index[agent]]:
                    self._left[agent] = turn
            self.agents = [agent for agent in acting if in_game[index[agent]]]
        return obs, rewards_of, terminations, truncations, infos

    def _keep_dead(self, obs: dict, terminations: dict, truncations: dict) -> None:
        """Agents out of a running game stay, with zero observations and
        masks (every cell takes only "stay") and zero rewards, and end with
        the game, as its last players do."""
        now = self._turn
        game_over = bool(now.finished)
        turn_limit = any(now.truncated)
        for agent in self._left:  # out before this step
            obs[agent] = self._dead
            terminations[agent] = game_over and not turn_limit
            truncations[agent] = game_over and turn_limit
        if game_over:
            self.agents = []
            return
        for agent in self.agents:
            if not now.in_game[self._index[agent]] and agent not in self._left:
                self._left[agent] = now.turn
                terminations[agent] = truncations[agent] = False

    def _given_actions(self, actions: dict[str, Any]) -> list[Any]:
        """The actions as given, one per player, for the native step to
        check: the per-step path, for agents that may act."""
        if not isinstance(actions, dict):
            return self._player_actions(actions)  # says what is wrong
        per_player: list[Any] = [None] * self.players
        index, left = self._index, self._left
        try:
            for agent, action in actions.items():
                p = index[agent]
                if agent in left:
                    if self.keep_dead_agents:
                        continue  # it has no ant: nothing to order
                    break
                per_player[p] = action
            else:
                return per_player
        except KeyError:  # an unknown agent
            pass
        return self._player_actions(actions)  # says what is wrong

    def _player_actions(self, actions: dict[str, Any]) -> list[Any]:
        """One array per player for the native step (None: no orders); it checks the values."""
        if not isinstance(actions, dict):
            raise TypeError(f"actions must be a dict of agent -> action array, not {type(actions).__name__}")
        per_player: list[Any] = [None] * self.players
        index, left = self._index, self._left
        for agent, action in actions.items():
            if agent not in index:
                self._check_agent(agent)  # raises
            if agent in left:
                if self.keep_dead_agents:
                    continue  # it has no ant: nothing to order
                raise ValueError(f"{agent} is done (it left the game at turn {left[agent]}) and takes "
                                 "no more actions")
            array = action if type(action) is np.ndarray and action.flags.c_contiguous else \
                np.ascontiguousarray(action)
            if array.dtype.kind not in "iu":
                raise TypeError(f"the action of {agent} must be an integer array, not {array.dtype}")
            if array.shape != (self.cells,):
                raise ValueError(f"the action of {agent} must have shape ({self.cells},) (one value per cell), "
                                 f"not {array.shape}")
            per_player[index[agent]] = array
        return per_player

    def _observe(self) -> tuple[np.ndarray, np.ndarray]:  # after a reset
        observations, masks = self._outputs.take()
        self._games.observe(observations, masks)
        return observations, masks

    def _per_agent(self, agents: list[str], observations: np.ndarray, masks: np.ndarray) -> dict[str, Any]:
        return {a: {"observation": observations[0, self._index[a]], "action_mask": masks[0, self._index[a]]}
                for a in agents}

    def _infos(self, agents: list[str]) -> dict[str, Any]:
        now = self._turn
        return {a: {"turn": now.turn, "score": now.scores[p], "live_ants": now.live_ants[p], "hive": now.hive[p]}
                for a, p in ((a, self._index[a]) for a in agents)}

    def render(self) -> Any:
        """The whole board (no fog) in `render_mode`: an RGB image, the
        console picture as a string, or (human) that picture on standard output."""
        return render_game(self._games, 0, self.render_mode, self._painter)

    def __getstate__(self) -> dict[str, Any]:
        return {"config": self._config, "seeds": self._seeds}

    def __setstate__(self, state: dict[str, Any]) -> None:
        """A copy is the environment as constructed, its seed stream where the
        original's stands: reset it before stepping."""
        self.__init__(**state["config"])
        self._seeds = state["seeds"]

    def close(self) -> None:
        """Frees the game; any later reset or step raises ClosedEnvironmentError."""
        self._games = CLOSED
        self.agents = []

"""Environments over a pool of maps: each reset draws the map, and every
observation has one declared board size, so that one policy trains on the
whole pool. Observations can carry the game's numbers (turn, scores, live
ants, hive, hills) beside the planes.

A map smaller than the board sits in its top-left corner; the cells beyond
it read as explored water (as off-board cells read to the policy of
`patch_policy`), with no ant and an all-zero mask; actions there are
ignored."""

from __future__ import annotations

from collections.abc import Sequence
from typing import Any

import gymnasium
import numpy as np
from gymnasium import spaces
from pettingzoo import ParallelEnv

from tarvik.rl.common import ACTIONS, PLANES, SeedStream, check_seed
from tarvik.rl.parallel import TarvikParallelEnv
from tarvik.rl.render import RENDER_FPS, RENDER_MODES
from tarvik.rl.single import SingleAgentEnv
from tarvik.rl.spaces import action_space, flat_action_masks, observation_space

FEATURES = ("turn", "max_turns", "score", "live_ants", "hive", "hills", "best_other_score", "others_live_ants",
            "others_hills")
_WATER, _EXPLORED = PLANES.index("water"), PLANES.index("explored")
_INT64_MAX = np.iinfo(np.int64).max


class Board:
    """One map's place on the declared board."""

    def __init__(self, rows: int, cols: int, board_rows: int, board_cols: int) -> None:
        if rows > board_rows or cols > board_cols:
            raise ValueError(f"a {rows}x{cols} map does not fit the {board_rows}x{board_cols} board")
        self.rows, self.cols, self.board_rows, self.board_cols = rows, cols, board_rows, board_cols

    def observation(self, obs: dict[str, np.ndarray]) -> dict[str, np.ndarray]:
        planes = np.zeros((len(PLANES), self.board_rows, self.board_cols), np.uint8)
        planes[_WATER] = planes[_EXPLORED] = 1
        planes[:, :self.rows, :self.cols] = obs["observation"]
        mask = np.zeros((self.board_rows, self.board_cols, ACTIONS), np.int8)
        mask[:self.rows, :self.cols] = obs["action_mask"].reshape(self.rows, self.cols, ACTIONS)
        return {"observation": planes, "action_mask": mask.reshape(-1, ACTIONS)}

    def action(self, action: Any) -> np.ndarray:
        array = np.asarray(action)
        if array.shape != (self.board_rows * self.board_cols,):
            raise ValueError(f"an action must have shape ({self.board_rows * self.board_cols},) (one value per "
                             f"cell of the board), not {array.shape}")
        return np.ascontiguousarray(array.reshape(self.board_rows, self.board_cols)[:self.rows, :self.cols]).ravel()


def features_space() -> spaces.Box:
    return spaces.Box(0, _INT64_MAX, (len(FEATURES),), np.int64)


def game_features(env: Any) -> np.ndarray:
    """(players, len(FEATURES)) int64: each player's numbers, then the best
    score, the live ants and the intact hills of the others (privileged: the
    whole board counts, not the player's sight)."""
    turn = env._turn
    board = np.empty((env.rows, env.cols), np.int64)
    env._games.board(0, board)
    kind, alive = board & 7, (board >> 3) & 1
    standing_hill = (kind == 3) & (alive == 1)
    under = (kind == 4) & ((board >> 8) & 1 == 1) & ((board >> 9) & 1 == 1)
    owners = np.concatenate([(board[standing_hill] >> 4) & 15, (board[under] >> 10) & 15])
    hills = np.bincount(owners, minlength=env.players)[:env.players]
    scores, live, hive = (np.array(values, np.int64) for values in (turn.scores, turn.live_ants, turn.hive))
    out = np.empty((env.players, len(FEATURES)), np.int64)
    for p in range(env.players):
        others = np.arange(env.players) != p
        out[p] = (turn.turn, env.parameters["max_turns"], scores[p], live[p], hive[p], hills[p],
                  scores[others].max(initial=0), live[others].sum(), hills[others].sum())
    return out


def _board_size(envs: Sequence[Any], board_size: Any) -> tuple[int, int]:
    if board_size is None:
        return max(env.rows for env in envs), max(env.cols for env in envs)
    rows, cols = board_size
    return int(rows), int(cols)


def _check_maps(maps: Any) -> list[Any]:
    if isinstance(maps, (str, bytes)) or not isinstance(maps, Sequence) or not maps:
        raise TypeError("maps must be a non-empty list of maps (map text, names or paths)")
    return list(maps)


def _map_index(game_seed: int, count: int) -> int:
    return int(np.random.default_rng(game_seed).integers(count))


class MapPoolParallelEnv(ParallelEnv):
    """A PettingZoo `ParallelEnv` over `maps` (all with the same number of
    players), observations padded to `board_size` (the largest map's by
    default), with `"game"` (FEATURES) in each observation when
    `game_features`. Other keyword arguments go to every map's
    `TarvikParallelEnv`. `reset(seed=s)` plays seed s on the map that s draws."""

    metadata = {"name": "ants_v0_pool", "render_modes": RENDER_MODES, "render_fps": RENDER_FPS,
                "is_parallelizable": True}

    def __init__(self, maps: Any, seed: int = 0, board_size: Any = None, game_features: bool = True,
                 render_mode: str | None = None, **kwargs: Any) -> None:
        self.envs = [TarvikParallelEnv(m, render_mode=render_mode, **kwargs) for m in _check_maps(maps)]
        if len({env.players for env in self.envs}) != 1:
            raise ValueError("every map of a pool must have the same number of players")
        self.render_mode = render_mode
        self.board_rows, self.board_cols = _board_size(self.envs, board_size)
        self.boards = [Board(env.rows, env.cols, self.board_rows, self.board_cols) for env in self.envs]
        self.game_features = game_features
        self.possible_agents = list(self.envs[0].possible_agents)
        self.agents: list[str] = []
        space = observation_space(self.board_rows, self.board_cols)
        if game_features:
            space = spaces.Dict({**space.spaces, "game": features_space()})
        self._observation_spaces = {a: space for a in self.possible_agents}
        self._action_spaces = {a: action_space(self.board_rows, self.board_cols) for a in self.possible_agents}
        self._seeds = SeedStream(check_seed(seed))
        self.current = 0

    def observation_space(self, agent: str) -> spaces.Dict:
        return self._observation_spaces[agent]

    def action_space(self, agent: str) -> spaces.MultiDiscrete:
        return self._action_spaces[agent]

    def reset(self, seed: int | None = None, options: dict | None = None) -> tuple[dict, dict]:
        game_seed = self._seeds.next(None if seed is None else check_seed(seed))
        self.current = _map_index(game_seed, len(self.envs))
        obs, infos = self.envs[self.current].reset(seed=game_seed)
        self.agents = list(self.envs[self.current].agents)
        return self._observations(obs), infos

    def step(self, actions: dict[str, Any]) -> tuple[dict, dict, dict, dict, dict]:
        env, board = self.envs[self.current], self.boards[self.current]
        if not isinstance(actions, dict):
            raise TypeError(f"actions must be a dict of agent -> action array, not {type(actions).__name__}")
        obs, rewards, terminations, truncations, infos = env.step(
            {agent: board.action(action) for agent, action in actions.items()})
        self.agents = list(env.agents)
        return self._observations(obs), rewards, terminations, truncations, infos

    def _observations(self, obs: dict[str, Any]) -> dict[str, Any]:
        env, board = self.envs[self.current], self.boards[self.current]
        padded = {agent: board.observation(o) for agent, o in obs.items()}
        if self.game_features:
            features = game_features(env)
            for agent, o in padded.items():
                o["game"] = features[env._index[agent]]
        return padded

    def render(self) -> Any:
        return self.envs[self.current].render()

    def close(self) -> None:
        for env in self.envs:
            env.close()
        self.agents = []


class MapPoolEnv(gymnasium.Env):
    """The Gymnasium single-seat environment over `maps` (all with the same
    number of players), as `MapPoolParallelEnv` pads and extends its
    observations. Other keyword arguments (opponents, seat, reward, game
    parameters) go to every map's `SingleAgentEnv`."""

    metadata = {"render_modes": RENDER_MODES, "render_fps": RENDER_FPS}

    def __init__(self, maps: Any, seed: int = 0, board_size: Any = None, game_features: bool = True,
                 render_mode: str | None = None, **kwargs: Any) -> None:
        self.envs = [SingleAgentEnv(m, render_mode=render_mode, **kwargs) for m in _check_maps(maps)]
        if len({env.players for env in self.envs}) != 1:
            raise ValueError("every map of a pool must have the same number of players")
        self.render_mode = render_mode
        self.board_rows, self.board_cols = _board_size(self.envs, board_size)
        self.boards = [Board(env.rows, env.cols, self.board_rows, self.board_cols) for env in self.envs]
        self.game_features = game_features
        space = observation_space(self.board_rows, self.board_cols)
        self.observation_space = spaces.Dict({**space.spaces, "game": features_space()}) if game_features else space
        self.action_space = action_space(self.board_rows, self.board_cols)
        self._seeds = SeedStream(check_seed(seed))
        self.current = 0
        self._mask: np.ndarray | None = None

    def reset(self, *, seed: int | None = None, options: dict | None = None) -> tuple[dict, dict]:
        super().reset(seed=seed)
        game_seed = self._seeds.next(None if seed is None else check_seed(seed))
        self.current = _map_index(game_seed, len(self.envs))
        obs, info = self.envs[self.current].reset(seed=game_seed)
        return self._observation(obs), info

    def step(self, action: Any) -> tuple[dict, float, bool, bool, dict]:
        env = self.envs[self.current]
        obs, reward, terminated, truncated, info = env.step(self.boards[self.current].action(action))
        return self._observation(obs), reward, terminated, truncated, info

    def _observation(self, obs: dict[str, Any]) -> dict[str, Any]:
        env = self.envs[self.current]
        padded = self.boards[self.current].observation(obs)
        self._mask = padded["action_mask"]
        if self.game_features:
            padded["game"] = game_features(env)[env.seat]
        return padded

    def action_masks(self) -> np.ndarray:
        if self._mask is None:
            raise RuntimeError("call reset() before action_masks()")
        return flat_action_masks(self._mask)

    def render(self) -> Any:
        return self.envs[self.current].render()

    def close(self) -> None:
        for env in self.envs:
            env.close()


class MapPoolVectorEnv(gymnasium.vector.VectorEnv):
    """Self-play games of several maps (all with the same number of players)
    in one Gymnasium vector environment with one flat axis of agents, every
    observation padded to `board_size` (the largest map's by default):
    `games_per_map` games of each map, each an `AgentVectorEnv` (keyword
    arguments as its), their agents one after the other in the order of
    `maps`. The share of each map is fixed; its games restart on the same
    map. Spaces are `batch_space` of one seat's padded spaces; infos hold the
    arrays of `AgentVectorEnv` plus `map` (the index of each agent's map)."""

    metadata = {"autoreset_mode": gymnasium.vector.AutoresetMode.NEXT_STEP, "render_modes": RENDER_MODES,
                "render_fps": RENDER_FPS}

    def __init__(self, maps: Any, games_per_map: int = 1, board_size: Any = None, **kwargs: Any) -> None:
        from tarvik.rl.agents_vector import AgentVectorEnv
        self.envs = [AgentVectorEnv(games_per_map, m, **kwargs) for m in _check_maps(maps)]
        if len({env.players for env in self.envs}) != 1:
            raise ValueError("every map of a pool must have the same number of players")
        games = [env.games for env in self.envs]
        self.board_rows, self.board_cols = _board_size(games, board_size)
        self.boards = [Board(g.rows, g.cols, self.board_rows, self.board_cols) for g in games]
        self.render_mode = games[0].render_mode
        self.num_envs = sum(env.num_envs for env in self.envs)
        bounds = np.cumsum([0] + [env.num_envs for env in self.envs])
        self._slices = [slice(int(a), int(b)) for a, b in zip(bounds[:-1], bounds[1:])]
        self.single_observation_space = observation_space(self.board_rows, self.board_cols)
        self.single_action_space = action_space(self.board_rows, self.board_cols)
        self.observation_space = gymnasium.vector.utils.batch_space(self.single_observation_space, self.num_envs)
        self.action_space = gymnasium.vector.utils.batch_space(self.single_action_space, self.num_envs)
        # The padding is written once; each step copies every map's own cells in.
        self._planes = np.zeros((self.num_envs, len(PLANES), self.board_rows, self.board_cols), np.uint8)
        self._planes[:, [_WATER, _EXPLORED]] = 1
        self._masks = np.zeros((self.num_envs, self.board_rows, self.board_cols, ACTIONS), np.int8)
        self._map_index = np.repeat(np.arange(len(self.envs)), [env.num_envs for env in self.envs])

    def reset(self, *, seed: int | None = None, options: dict | None = None) -> tuple[dict, dict]:
        results = [env.reset(seed=None if seed is None else seed + k, options=options)
                   for k, env in enumerate(self.envs)]
        return self._padded([obs for obs, _ in results]), self._infos([infos for _, infos in results])

    def step(self, actions: Any) -> tuple[dict, np.ndarray, np.ndarray, np.ndarray, dict]:
        self.step_async(actions)
        return self.step_wait()

    def step_async(self, actions: Any) -> None:
        actions = np.asarray(actions)
        if actions.shape != self.action_space.shape:
            raise ValueError(f"actions must have shape {self.action_space.shape} (num_envs, board cells), not "
                             f"{actions.shape}")
        for env, board, part in zip(self.envs, self.boards, self._slices):
            env.step_async(np.stack([board.action(a) for a in actions[part]]))

    def step_wait(self) -> tuple[dict, np.ndarray, np.ndarray, np.ndarray, dict]:
        results = [env.step_wait() for env in self.envs]
        obs = self._padded([r[0] for r in results])
        rewards, terminations, truncations = (np.concatenate([r[k] for r in results]) for k in (1, 2, 3))
        return obs, rewards, terminations, truncations, self._infos([r[4] for r in results])

    def action_masks(self) -> np.ndarray:
        """bool (num_envs, board cells * 5), sb3-contrib's layout."""
        return flat_action_masks(self._masks.reshape(self.num_envs, -1, ACTIONS))

    def _padded(self, parts: list[dict]) -> dict[str, np.ndarray]:
        for obs, board, part in zip(parts, self.boards, self._slices):
            self._planes[part, :, :board.rows, :board.cols] = obs["observation"]
            self._masks[part, :board.rows, :board.cols] = obs["action_mask"].reshape(-1, board.rows, board.cols,
                                                                                        ACTIONS)
        return {"observation": self._planes, "action_mask": self._masks.reshape(self.num_envs, -1, ACTIONS)}

    def _infos(self, parts: list[dict]) -> dict[str, np.ndarray]:
        infos = {key: np.concatenate([p[key] for p in parts]) for key in parts[0]}
        infos["map"] = self._map_index
        return infos

    def render(self) -> tuple[Any, ...] | None:
        frames = [env.render() for env in self.envs]
        return None if frames[0] is None else tuple(f for group in frames for f in group)

    def close_extras(self, **kwargs: Any) -> None:
        for env in self.envs:
            env.close()

"""Many self-play games of one map stepped at once in C++, across threads
with the interpreter lock released."""

from __future__ import annotations

from typing import Any

import gymnasium
import numpy as np
from gymnasium import spaces
from gymnasium.vector import AutoresetMode

from tarvik.rl.common import (ACTIONS, CLOSED, PLANES, Status, check_open, check_reward, check_seed,
                              game_parameters, load_map, new_games)
from tarvik.rl.render import RENDER_FPS, RENDER_MODES, BoardPainter, check_render_mode, render_game
from tarvik.rl.spaces import action_space, flat_action_masks, observation_space, read_only

_SEED_LIMIT = 1 << 63
# Bytes per cell and player beyond the outputs: the explored cells each player
# remembers, and (at most, with one player) a game's scratch planes.
_KEPT_PER_CELL_PLAYER = 1 + 5
# Bytes per cell of one engine game: the cell (8), its bit sets and the lists of ants.
_ENGINE_PER_CELL = 16
# From this many cells x players on, the games write only what changed in the outputs; below
# it, writing them whole is faster than undoing and redoing the changes (benchmarks/rl.py:
# 2 players on 48 x 48 faster whole, 4 players on 100 x 100 faster by the changes).
_KEEP_WRITES_FROM = 16384


class VectorEnv(gymnasium.vector.VectorEnv):
    """`num_envs` games of `map`, every seat of every game driven by the caller.

    step(actions) takes integers of shape (num_envs, players, rows * cols)
    (0 stay, 1 N, 2 E, 3 S, 4 W, used only where the player has a live ant)
    and returns
      observations  {"observation": (num_envs, players, planes, rows, cols) uint8,
                     "action_mask": (num_envs, players, rows * cols, 5) int8}
      rewards, terminations, truncations   (num_envs, players)
      infos  {"turn", "scores", "live_ants", "hive", "winner" (-1: none yet), "seed", "alive"}
    all written into arrays allocated once: copy what you keep. The
    observations are read-only views (each step writes only what changed).

    `step_async(actions)` then `step_wait()` is the same step, played on the
    environment's threads while the caller does something else (its policy
    for other games, learning); what step_wait returns stays untouched while
    the next step is in flight (the step after that writes over it).

    With `packed=True` the observation planes are packed eight cells to a
    byte along each row, as numpy.packbits(axis=-1) packs them: shape
    (num_envs, players, planes, rows, (cols + 7) // 8).

    Autoreset: Gymnasium's next-step mode. The step in which a game ends
    returns its last observation with terminations/truncations set; the next
    step resets it instead of playing (its actions are not used) and returns
    the new game's first observation with zero rewards. Seeds of new games come
    from one generator seeded by `seed` (or by reset's seed), drawn in
    game-index order: a run is the same whatever the thread count.

    A player is terminated (or, at the turn limit, truncated) in the step it
    leaves its game; `infos["alive"]` tells which players are still in.
    """

    metadata = {"autoreset_mode": AutoresetMode.NEXT_STEP, "render_modes": RENDER_MODES, "render_fps": RENDER_FPS}

    def __init__(self, num_envs: int, map: Any, seed: int = 0, threads: int = 1, reward: str = "score",
                 packed: bool = False, render_mode: str | None = None, **parameters: int) -> None:
        if type(num_envs) is not int or num_envs < 1:
            raise ValueError(f"num_envs must be a positive int, not {num_envs!r}")
        if type(threads) is not int or threads < 1:
            raise ValueError(f"threads must be a positive int, not {threads!r}")
        if type(packed) is not bool:
            raise TypeError(f"packed must be True or False, not {packed!r}")
        # What a copy is built from (pickling, copy.deepcopy): the games are native.
        self._config = dict(num_envs=num_envs, map=map, seed=seed, threads=threads, reward=reward, packed=packed,
                            render_mode=render_mode, **parameters)
        self.render_mode = check_render_mode(render_mode)
        self._painter = BoardPainter()
        self.reward_kind, self._dense = check_reward(reward)
        self.parameters = game_parameters(parameters)
        text = load_map(map)
        probe = new_games(text, self.parameters)
        players, rows, cols = probe.players, probe.rows, probe.cols
        check_memory(num_envs, players, rows, cols)
        self._games = new_games(text, self.parameters, num_envs, threads)
        self.num_envs, self.players, self.rows, self.cols = num_envs, players, rows, cols
        self.cells = rows * cols
        self.threads = threads
        self.packed = packed
        plane_shape = (len(PLANES), rows, (cols + 7) // 8 if packed else cols)
        self.single_observation_space = observation_space(rows, cols, packed)
        self.single_action_space = action_space(rows, cols)
        self.observation_space = spaces.Dict({
            "observation": spaces.Box(0, 255 if packed else 1, (num_envs, players, *plane_shape), np.uint8),
            "action_mask": spaces.Box(0, 1, (num_envs, players, self.cells, ACTIONS), np.int8),
        })
        self.action_space = spaces.MultiDiscrete(np.full((num_envs, players, self.cells), ACTIONS, np.int64))
        self._generator = np.random.default_rng(check_seed(seed))
        # Two sets of outputs: a step in flight writes one while the caller reads the other. The
        # games may write only what changed since they last wrote an array, so the caller gets
        # read-only views: nothing but the games may change what the arrays hold.
        self._games.keep_outputs(players * self.cells >= _KEEP_WRITES_FROM)
        self._outputs = [{"observation": np.zeros((num_envs, players, *plane_shape), np.uint8),
                          "action_mask": np.zeros((num_envs, players, self.cells, ACTIONS), np.int8)}
                         for _ in range(2)]
        self._views = [{key: read_only(array) for key, array in outputs.items()} for outputs in self._outputs]
        self._obs = self._outputs[0]
        self._rewards = np.zeros((num_envs, players), np.float32)
        self._terminations = np.zeros((num_envs, players), bool)
        self._truncations = np.zeros((num_envs, players), bool)
        self._alive = np.zeros((num_envs, players), bool)
        self._seeds = np.zeros(num_envs, np.uint64)
        self._status = Status(num_envs, players)
        self._started = False
        self._ended = 0  # games that have ended: they restart at the next step
        self._in_flight = False

    def reset(self, *, seed: int | None = None, options: dict | None = None) -> tuple[dict, dict]:
        check_open(self._games)
        self._check_not_in_flight()
        if seed is not None:
            self._generator = np.random.default_rng(check_seed(seed))
        self._seeds[:] = self._generator.integers(0, _SEED_LIMIT, size=self.num_envs, dtype=np.uint64)
        obs = self._obs
        if self.packed:
            self._games.reset_all(self._seeds, None, obs["action_mask"])
            self._games.observe_packed(obs["observation"])
        else:
            self._games.reset_all(self._seeds, obs["observation"], obs["action_mask"])
        self._status.read(self._games)
        self._ended = 0
        self._alive[:] = True
        self._started = True
        return self._view(obs), self._infos()

    def step(self, actions: Any) -> tuple[dict, np.ndarray, np.ndarray, np.ndarray, dict]:
        check_open(self._games)
        self._check_not_in_flight()
        actions = self._before_step(actions)
        if self.packed:
            self._games.step_async(actions, self._obs["observation"], self._obs["action_mask"], self._seeds,
                                   packed=True)
            self._games.step_wait()
        else:
            self._games.step(actions, self._obs["observation"], self._obs["action_mask"], self._seeds)
        return self._after_step(self._obs)

    def step_async(self, actions: Any) -> None:
        """Starts the step of `actions` (checked and copied at once: the
        array may be reused as soon as this returns) and returns while the
        environment's threads play it."""
        check_open(self._games)
        self._check_not_in_flight()
        actions = self._before_step(actions)
        target = self._outputs[1] if self._obs is self._outputs[0] else self._outputs[0]
        self._games.step_async(actions, target["observation"], target["action_mask"], self._seeds,
                               packed=self.packed)
        self._in_flight = True
        self._target = target

    def step_wait(self) -> tuple[dict, np.ndarray, np.ndarray, np.ndarray, dict]:
        """What `step` returns, once the step that step_async started is done."""
        check_open(self._games)
        if not self._in_flight:
            raise RuntimeError("no step is in flight: call step_async() first")
        self._in_flight = False
        self._games.step_wait()
        self._obs = self._target
        return self._after_step(self._obs)

    def _check_not_in_flight(self) -> None:
        if self._in_flight:
            raise RuntimeError("a step is in flight: call step_wait() first")

    def _before_step(self, actions: Any) -> np.ndarray:
        """Checks the actions and draws the seeds of the games that restart."""
        if not self._started:
            raise RuntimeError("call reset() before step()")
        actions = np.asarray(actions)
        expected = (self.num_envs, self.players, self.cells)
        if actions.dtype.kind not in "iu":
            raise TypeError(f"actions must be an integer array, not {actions.dtype}")
        if actions.shape != expected:
            raise ValueError(f"actions must have shape {expected} (num_envs, players, rows * cols), not "
                             f"{actions.shape}")
        if self._ended:  # those games restart in this step
            for index in np.flatnonzero(self._status.finished):
                self._seeds[index] = self._generator.integers(0, _SEED_LIMIT, dtype=np.uint64)
        return np.ascontiguousarray(actions)

    def _after_step(self, obs: dict) -> tuple[dict, np.ndarray, np.ndarray, np.ndarray, dict]:
        # A game that restarted in this step has reward 0, no flag and every player in.
        if self._dense is not None:
            before = (self._status.live_ants.copy(), self._alive.copy(), self._status.finished.astype(bool))
        self._status.read(self._games)
        self._ended = self._games.results(self.reward_kind, self._rewards, self._terminations, self._truncations,
                                          self._alive)
        if self._dense is not None:
            self._dense_rewards(*before)
        return self._view(obs), self._rewards, self._terminations, self._truncations, self._infos()

    def render(self) -> tuple[Any, ...] | None:
        """Every game's whole board in `render_mode`, one per game (see
        SingleAgentEnv.render); "human" writes them all."""
        if self.render_mode is None:
            return None
        frames = tuple(render_game(self._games, i, self.render_mode, self._painter) for i in range(self.num_envs))
        return None if self.render_mode == "human" else frames

    def action_masks(self) -> np.ndarray:
        """The last masks in sb3-contrib's flat layout: bool (num_envs,
        players, rows * cols * 5), "stay" allowed where no ant stands."""
        check_open(self._games)
        if not self._started:
            raise RuntimeError("call reset() before action_masks()")
        return flat_action_masks(self._obs["action_mask"])

    def ended_games(self) -> np.ndarray:
        """bool (num_envs,): the games that ended in the last step."""
        return self._status.finished.astype(bool)

    def restart_ended(self) -> np.ndarray:
        """Starts the next game at once in each slot whose game ended in the
        last step, instead of in the next step, its first observation written
        over the last one (copy that first). Returns the indices of those
        slots. For callers whose convention resets in the same step (SB3)."""
        check_open(self._games)
        self._check_not_in_flight()
        ended = np.flatnonzero(self._status.finished) if self._started else np.zeros(0, np.int64)
        if ended.size == 0:
            return ended
        for index in ended:  # drawn as the next step would draw them
            self._seeds[index] = self._generator.integers(0, _SEED_LIMIT, dtype=np.uint64)
            self._games.reset(int(index), int(self._seeds[index]))
        obs = self._obs
        if self.packed:
            self._games.observe(None, obs["action_mask"])
            self._games.observe_packed(obs["observation"])
        else:
            self._games.observe(obs["observation"], obs["action_mask"])
        rewards = self._rewards.copy()  # the step's, for the games that go on
        self._after_step(obs)
        self._rewards[:] = rewards
        self._rewards[ended] = 0.0
        return ended

    def __getstate__(self) -> dict[str, Any]:
        return {"config": self._config, "generator": self._generator}

    def __setstate__(self, state: dict[str, Any]) -> None:
        """A copy is the environment as constructed, its seed generator where
        the original's stands: reset it before stepping."""
        self.__init__(**state["config"])
        self._generator = state["generator"]

    def _dense_rewards(self, live_before: np.ndarray, in_before: np.ndarray, restarted: np.ndarray) -> None:
        """Replaces the score rewards just written with the dense ones."""
        stats = np.zeros((self.num_envs, self.players, 6), np.int64)
        self._games.turn_stats(stats)
        win = 0.0
        if self._dense.weights["win"]:
            win = np.zeros_like(self._rewards)
            flags = [np.zeros_like(self._alive) for _ in range(3)]
            self._games.results("win", win, *flags)
        counted = in_before & ~restarted[:, None]
        self._rewards[:] = self._dense.rewards(stats, live_before, self._status.live_ants, self._rewards, win,
                                               counted)

    def _view(self, obs: dict) -> dict:
        return self._views[0] if obs is self._outputs[0] else self._views[1]

    def _infos(self) -> dict[str, np.ndarray]:
        s = self._status
        return {"turn": s.turn, "scores": s.scores, "live_ants": s.live_ants, "hive": s.hive,
                "winner": s.winner, "seed": self._seeds, "alive": self._alive}

    def close_extras(self, **kwargs: Any) -> None:
        if self._in_flight:
            self._in_flight = False
            self._games.step_wait()
        self._games = CLOSED


def check_memory(num_envs: int, players: int, rows: int, cols: int) -> None:
    """Refuses a vector environment that cannot fit in the memory available now."""
    cells = rows * cols
    per_game = cells * (_ENGINE_PER_CELL + players * (len(PLANES) + _KEPT_PER_CELL_PLAYER + ACTIONS + 8))
    needed = num_envs * per_game
    available = _available_bytes()
    if available is not None and needed > available:
        raise MemoryError(
            f"{num_envs} games of this {rows}x{cols} map for {players} players need about "
            f"{needed / 2**30:.1f} GiB ({per_game / 2**20:.1f} MiB each), more than the "
            f"{available / 2**30:.1f} GiB of memory available: use fewer environments or a smaller map")


def _available_bytes() -> int | None:
    try:
        with open("/proc/meminfo", encoding="ascii") as meminfo:
            for line in meminfo:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return None

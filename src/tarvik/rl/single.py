"""The Gymnasium environment: one seat of a game, the other seats played by
starter bots or in-process agents."""

from __future__ import annotations

from collections import Counter
from collections.abc import Callable, Sequence
from typing import Any

import gymnasium
import numpy as np

from tarvik import bots
from tarvik.config import GameConfig, TimeControl
from tarvik.orders import DIRECTION_LETTERS, filter_orders
from tarvik.runner.seats import BUILTIN_PREFIX, bot_seed
from tarvik.rl.common import (CLOSED, GameTurn, SeedStream, StepOutputs, check_open, check_reward, check_seed,
                              game_parameters, load_map, new_games)
from tarvik.rl.dense import one_game_rewards
from tarvik.rl.render import RENDER_FPS, RENDER_MODES, BoardPainter, check_render_mode, render_game
from tarvik.rl.opponents import POLICY_PREFIX, ArrayOpponent, named_policy
from tarvik.rl.spaces import action_space, flat_action_masks, observation_space, read_only
from tarvik.player_views import GameInfo, PlayerView

Agent = Callable[[PlayerView], Any]
_ACTION_OF_LETTER = {letter: k + 1 for k, letter in enumerate(DIRECTION_LETTERS)}


class SingleAgentEnv(gymnasium.Env):
    """The agent plays seat `seat` of a game on `map`; every other seat is an
    opponent: "builtin:NAME" (a starter bot, seeded with the game's seed plus
    its seat at every reset) or a callable `agent(view: PlayerView) -> orders`
    as `tarvik play` runs in-process agents. By default "builtin:random" in
    every other seat.

    Observation `{"observation": (planes, rows, cols) uint8, "action_mask":
    (rows * cols, 5) int8}`; action one value per cell (0 stay, 1 N, 2 E, 3 S,
    4 W), used only where the agent has a live ant. Opponents' orders are
    filtered as the match runner filters them and, like the agent's, taken in
    row-major order of their ants. The episode ends when the game ends
    (truncated if by the turn limit, terminated otherwise) or when the agent
    has no live ant and an empty hive (terminated)."""

    metadata = {"render_modes": RENDER_MODES, "render_fps": RENDER_FPS}

    def __init__(self, map: Any, opponents: Sequence[str | Agent] | None = None, seed: int = 0, seat: int = 0,
                 reward: str = "score", render_mode: str | None = None, **parameters: int) -> None:
        self.render_mode = check_render_mode(render_mode)
        self._painter = BoardPainter()
        # What a copy is built from (pickling, copy.deepcopy): the games are native.
        self._config = dict(map=map, opponents=opponents, seed=seed, seat=seat, reward=reward,
                            render_mode=render_mode, **parameters)
        self.reward_kind, self._dense = check_reward(reward)
        self.parameters = game_parameters(parameters)
        self._games = new_games(load_map(map), self.parameters)
        self.players, self.rows, self.cols = self._games.players, self._games.rows, self._games.cols
        self.cells = self.rows * self.cols
        if type(seat) is not int or not 0 <= seat < self.players:
            raise ValueError(f"seat must be a player number from 0 to {self.players - 1}, not {seat!r}")
        self.seat = seat
        # A league (anything with draw_opponents) draws the opponents again at every reset.
        self._league = opponents if hasattr(opponents, "draw_opponents") else None
        self._opponent_choices = {} if self._league is not None else self._check_opponents(opponents)
        self.observation_space = observation_space(self.rows, self.cols)
        self.action_space = action_space(self.rows, self.cols)
        self._seeds = SeedStream(check_seed(seed))
        self._outputs = StepOutputs(self.players, self.rows, self.cols)
        self._actions: list[Any] = []
        self._opponents: dict[int, Agent] = {}
        config = GameConfig(**self.parameters)
        turn_ms = TimeControl().turn_ms
        self._infos = {p: GameInfo.for_seat(p, self.players, self.rows, self.cols, config, turn_ms)
                       for p in range(self.players)}
        self._running = False
        self._started = False

    def _check_opponents(self, opponents: Sequence[str | Agent] | None) -> dict[int, str | Agent]:
        others = [p for p in range(self.players) if p != self.seat]
        if opponents is None:
            opponents = ["builtin:random"] * len(others)
        if isinstance(opponents, (str, bytes)) or len(opponents) != len(others):
            raise ValueError(f"the map has {self.players} players: give {len(others)} opponents, not "
                             f"{opponents!r}")
        opponents = [named_policy(o) if isinstance(o, str) and o.startswith(POLICY_PREFIX) else o
                     for o in opponents]
        for opponent in opponents:
            if isinstance(opponent, str):
                name = opponent.removeprefix(BUILTIN_PREFIX)
                if not opponent.startswith(BUILTIN_PREFIX) or name not in bots.BUILTIN:
                    raise ValueError(f"unknown opponent {opponent!r}: use a callable, 'policy:FILE.npz', "
                                     f"'policy:MODULE:FUNCTION' or one of "
                                     f"{', '.join(BUILTIN_PREFIX + b for b in bots.BUILTIN)}")
            elif not callable(opponent) and not isinstance(opponent, ArrayOpponent):
                raise TypeError(f"an opponent must be 'builtin:NAME', a callable or an ArrayOpponent, not "
                                f"{type(opponent).__name__}")
        return dict(zip(others, opponents))

    def reset(self, *, seed: int | None = None, options: dict | None = None) -> tuple[dict, dict]:
        check_open(self._games)
        super().reset(seed=seed)
        game_seed = self._seeds.next(None if seed is None else check_seed(seed))
        if self._league is not None:
            self._opponent_choices = self._check_opponents(self._league.draw_opponents(self.players - 1, game_seed))
        self._opponents = {p: bots.create(opponent.removeprefix(BUILTIN_PREFIX), bot_seed(game_seed, p))
                           if isinstance(opponent, str) else opponent
                           for p, opponent in self._opponent_choices.items()}
        self._games.reset(0, game_seed)
        self._turn = GameTurn(self._games, self.reward_kind)
        self._running = self._started = True
        return self._observe(), self._info()

    def step(self, action: Any) -> tuple[dict, float, bool, bool, dict]:
        check_open(self._games)
        if not self._started:
            raise RuntimeError("call reset() before step()")
        if not self._running:
            raise RuntimeError(f"the episode has ended (turn {self._turn.turn}): call reset() before "
                               "stepping again")
        self._set_action(action)
        self._opponent_actions()
        self._games.step(self._actions)
        before, self._turn = self._turn, GameTurn(self._games, self.reward_kind)
        now, seat = self._turn, self.seat
        self._running = now.in_game[seat]
        reward = now.rewards[seat] if self._dense is None else \
            one_game_rewards(self._dense, self._games, before, now)[seat]
        return self._observe(), reward, now.terminated[seat], now.truncated[seat], self._info()

    def _set_action(self, action: Any) -> None:
        array = np.ascontiguousarray(action)
        if array.dtype.kind not in "iu":
            raise TypeError(f"the action must be an integer array, not {array.dtype}")
        if array.shape != (self.cells,):
            raise ValueError(f"the action must have shape ({self.cells},) (one value per cell), not {array.shape}")
        self._actions = [None] * self.players
        self._actions[self.seat] = array

    @property
    def opponents(self) -> list[Any]:
        """The opponents of the game in play, by seat (as given or drawn)."""
        return list(self._opponent_choices.values())

    def _opponent_actions(self) -> None:
        for player, agent in self._opponents.items():
            if self._turn.live_ants[player] == 0:
                continue
            if isinstance(agent, ArrayOpponent):
                observations, masks = self._seen
                self._actions[player] = agent.act({"observation": read_only(observations[0, player]),
                                                   "action_mask": read_only(masks[0, player])}, self.cells)
                continue
            turn, ants, seen, scores, hive = self._games.player_view(0, player)
            view = PlayerView(self._infos[player], turn, ants, seen, scores, hive)
            orders = filter_orders(agent(view), set(ants), self.rows, self.cols, Counter())
            row_actions = np.zeros(self.cells, np.int8)
            for row, col, letter in orders:
                row_actions[row * self.cols + col] = _ACTION_OF_LETTER[letter]
            self._actions[player] = row_actions

    def _observe(self) -> dict[str, np.ndarray]:
        observations, masks = self._outputs.take()
        self._games.observe(observations, masks)
        self._seen = (observations, masks)  # every seat's, for opponents on arrays
        self._mask = masks[0, self.seat]
        return {"observation": observations[0, self.seat], "action_mask": self._mask}

    def render(self) -> Any:
        """The whole board (no fog) in `render_mode`: an RGB image, the
        console picture as a string, or (human) that picture on standard output."""
        return render_game(self._games, 0, self.render_mode, self._painter)

    def action_masks(self) -> np.ndarray:
        """The last observation's mask in sb3-contrib's flat layout: bool
        (rows * cols * 5,), "stay" allowed where no ant stands."""
        check_open(self._games)
        if not self._started:
            raise RuntimeError("call reset() before action_masks()")
        return flat_action_masks(self._mask)

    def __getstate__(self) -> dict[str, Any]:
        return {"config": self._config, "seeds": self._seeds}

    def __setstate__(self, state: dict[str, Any]) -> None:
        """A copy is the environment as constructed, its seed stream where the
        original's stands: reset it before stepping."""
        self.__init__(**state["config"])
        self._seeds = state["seeds"]

    def _info(self) -> dict[str, Any]:
        """The same keys with values of the same type and shape at every reset
        and step, so that vector environments can stack them: ints, and int64
        arrays of one value per player; winner -1 while there is none."""
        now = self._turn
        return {"turn": now.turn, "scores": np.array(now.scores, np.int64),
                "live_ants": np.array(now.live_ants, np.int64), "hive": np.array(now.hive, np.int64),
                "winner": now.winner}

    def close(self) -> None:
        """Frees the game; any later reset or step raises ClosedEnvironmentError."""
        self._games = CLOSED
        self._opponents = {}
        self._running = False

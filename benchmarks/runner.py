"""The match runner's own cost per turn, next to the engine's on the same turns.

On the 4-player 100x100 workload of `workload.py` (the map and orders
`turns.py` uses), one game is played with one random order per live ant
(made outside the timed parts: the bots' thinking is excluded), and each part
of a turn is timed:

  update     the engine's `update`
  full       `update` plus reading every ant's field of vision (as turns.py's "full")
  views      the player views of all players (`tarvik.views.player_view`)
  filter     filtering each player's orders and merging them (`tarvik.orders`)
  encode     the turn messages as protocol lines (bot programs only)
  decode     the bots' answer lines back to order lists (bot programs only)

and two sums are compared with the targets:

  in-process runner = views + filter                      target <= 2x full
  bot programs      = views + encode + decode + filter    target <= 10 us per live ant

The same game is played alongside by the runner's `MatchGame` (the private
module `tarvik._match`, which `play_match` uses), on the same orders, with its
native path timed the way the match loop uses it:

  m.update   `MatchGame.update` with the merged list as it is
  m.views    `view(p)` and the `PlayerView` an in-process agent gets
  m.message  `view_message(p)`, the protocol line (views and encoding in one)
  m.filter   the players' ant cells (`ants(p)`), filtering and merging

  native in-process = m.views + m.filter                  target <= 2x full
  native programs   = m.message + decode + m.filter       target <= 10 us per live ant

Figures only; this never fails a build. Usage: python benchmarks/runner.py [--turns N]
"""

from __future__ import annotations

import argparse
import os
import random
import sys
import time
from collections import Counter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from workload import generate_map, random_orders  # noqa: E402

import orjson  # noqa: E402
import tarvik_ai  # noqa: E402

from tarvik.config import GameConfig  # noqa: E402
from tarvik.orders import filter_orders, merge_orders, to_actions  # noqa: E402
from tarvik import protocol  # noqa: E402
from tarvik.runner.game import new_match_game  # noqa: E402
from tarvik.views import GameInfo, PlayerView, player_view  # noqa: E402

PLAYERS = 4
CONFIG = GameConfig(fov_radius2=77, attack_radius2=5, food_radius2=1, food_rate=5,
                    max_colony_size=10**9, seed=11)
LETTERS = "NESW"


def bot_orders(state, rng):
    """One random order per live ant, per player, as the bots would send them."""
    directions = [tarvik_ai.Direction.North, tarvik_ai.Direction.East,
                  tarvik_ai.Direction.South, tarvik_ai.Direction.West]
    actions = random_orders(state, rng, directions, lambda row, col, d: (row, col, d))
    per_player = [[] for _ in range(PLAYERS)]
    owner = {(a.row, a.col): p for p, ants in enumerate(state.ants) for a in ants}
    for row, col, direction in actions:
        per_player[owner[(row, col)]].append([row, col, LETTERS[int(direction)]])
    return per_player


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--turns", type=int, default=200)
    args = parser.parse_args()
    text = generate_map(100, 100, PLAYERS, 60, hills_per_player=2, food=0.0, seed=7)
    config = GameConfig(**{**CONFIG.as_dict(), "max_turns": args.turns + 1})
    game = tarvik_ai.Game(text, *list(config.as_dict().values()))
    match = new_match_game(text, config)
    infos = [GameInfo.for_seat(p, PLAYERS, game.height(), game.width(), config, 500) for p in range(PLAYERS)]
    rng = random.Random(5)
    times = Counter()
    live = 0
    state = game.start()
    match.start()
    for turn in range(args.turns):
        orders = bot_orders(state, rng)
        answers = [orjson.dumps({"orders": o}) for o in orders]

        t0 = time.perf_counter()
        views = [player_view(state, info) for info in infos]
        t1 = time.perf_counter()
        lines = [protocol.encode_turn(view) for view in views]
        t2 = time.perf_counter()
        raw = [protocol.decode_orders(line) for line in answers]
        t3 = time.perf_counter()
        dropped = Counter()
        kept = [filter_orders(raw[p], set(views[p].ants), game.height(), game.width(), dropped)
                for p in range(PLAYERS)]
        actions = to_actions(merge_orders(kept, state.turn + 1))
        t4 = time.perf_counter()
        state = game.update(actions)
        t5 = time.perf_counter()
        seen = [ant.field_of_vision for player_ants in state.ants for ant in player_ants]
        t6 = time.perf_counter()
        del seen, lines
        assert not dropped, dropped

        n0 = time.perf_counter()
        for p in range(PLAYERS):
            ants, seen = match.view(p)
            PlayerView(infos[p], match.turn, ants, seen, match.scores, match.hive[p])
        n1 = time.perf_counter()
        messages = [match.view_message(p) for p in range(PLAYERS)]
        n2 = time.perf_counter()
        m_dropped = Counter()
        m_kept = [filter_orders(raw[p], set(match.ants(p)), match.height(), match.width(), m_dropped)
                  for p in range(PLAYERS)]
        merged = merge_orders(m_kept, match.turn + 1)
        n3 = time.perf_counter()
        match.update(merged)
        n4 = time.perf_counter()
        del messages
        assert not m_dropped and (match.turn, match.scores) == (state.turn, state.scores)
        times["m.views"] += n1 - n0
        times["m.message"] += n2 - n1
        times["m.filter"] += n3 - n2
        times["m.update"] += n4 - n3
        times["views"] += t1 - t0
        times["encode"] += t2 - t1
        times["decode"] += t3 - t2
        times["filter"] += t4 - t3
        times["update"] += t5 - t4
        times["read"] += t6 - t5
        live += sum(len(a) for a in state.ants)
        if state.finished:
            raise SystemExit(f"the game finished early at turn {state.turn}")

    turns = args.turns
    per_turn = {name: value / turns * 1e6 for name, value in times.items()}
    per_turn["full"] = per_turn["update"] + per_turn["read"]
    ants = live / turns
    in_process = per_turn["views"] + per_turn["filter"]
    programs = in_process + per_turn["encode"] + per_turn["decode"]
    print(f"4 players, 100x100, {turns} turns, {ants:.0f} live ants per turn on average")
    print(f"{'part':10} {'us/turn':>9} {'us/ant':>7}")
    for name in ("update", "full", "views", "filter", "encode", "decode", "m.update", "m.views", "m.message",
                 "m.filter"):
        print(f"{name:10} {per_turn[name]:9.0f} {per_turn[name] / ants:7.2f}")
    full = per_turn["full"]
    native_in_process = per_turn["m.views"] + per_turn["m.filter"]
    native_programs = per_turn["m.message"] + per_turn["decode"] + per_turn["m.filter"]
    print("                   runner cost          vs full    per live ant")
    for label, cost in (("in-process (py)", in_process), ("programs (py)", programs),
                        ("in-process (native)", native_in_process), ("programs (native)", native_programs)):
        print(f"{label:20} {cost:8.0f} us/turn {cost / full:8.2f}x {cost / ants:9.2f} us")
    print("targets: in-process <= 2x full; programs <= 10 us per live ant")


if __name__ == "__main__":
    main()

"""Games for the viewer's tests, played by the engine, with what the engine
itself reported at every turn: the board as `Game.draw()` paints it (symbol
and colour of every cell) and the ants that died in the turn.

`draw()` decides its colour mode once per process and writes to file
descriptor 1, so each game is played in a child process (`python
viewer_games.py SPEC OUT_DIR`) that writes replay.json, truth.json and, for
matches, record.json into OUT_DIR.
"""

from __future__ import annotations

import json
import os
import random
import re
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent

# 256-colour palette numbers of the console picture -> player.
PALETTE_PLAYER = {9: 0, 10: 1, 12: 2, 11: 3, 13: 4, 14: 5, 1: 6, 2: 7, 5: 8, 3: 9}
CELL = re.compile(r"\x1b\[(?:38;5;(\d+)|39)m(.)\x1b\[39m", re.S)

# name -> how the game is made. Maps: "rows" for hand-made ones, "generate"
# for the benchmark workload's generator. Orders: "random" steps every ant in
# a random direction (collisions, blocked moves and repeated orders included);
# "match" plays the starter bots through the runner and keeps its record.
GAMES = {
    "duel": {"rows": [
        "%%..........%%..",
        "%..a.*..B.....b.",
        "...1...%%..0....",
        "..A....%%....*..",
        ".0..b......*..1.",
        "..%%....0...1...",
        "..%%..a.........",
        "...*...1....%%.B",
        "..0.......%...0.",
        "....1...........",
    ], "players": 2, "fov": 100_000, "attack": 5, "food": 1, "rate": 3, "turns": 150, "colony": 12,
        "orders": "random", "seed": 3},
    "four": {"rows": [
        "0......%......1.",
        ".a....%%%....b..",
        "......*.........",
        "..%.......*..%..",
        "...%..2.c....%..",
        "..*....d........",
        "...3.......%....",
        ".c.............d",
        "2.......%......3",
        "0.......%......1",
    ], "players": 4, "fov": 100_000, "attack": 5, "food": 1, "rate": 2, "turns": 160, "colony": 10,
        "orders": "random", "seed": 6},
    "eight": {"generate": [36, 40, 8, 2], "fov": 100_000, "attack": 5, "food": 1, "rate": 3, "turns": 200,
              "colony": 20, "orders": "random", "seed": 7},
    "match": {"generate": [24, 24, 4, 2], "fov": 20, "attack": 5, "food": 1, "rate": 3, "turns": 120,
              "colony": 15, "orders": "match", "seed": 11},
}


def map_text_of(setup: dict) -> str:
    if "rows" in setup:
        rows = setup["rows"]
        return (f"rows {len(rows)}\ncols {len(rows[0])}\nplayers {setup['players']}\n"
                + "".join(f"m {row}\n" for row in rows))
    sys.path.insert(0, str(ROOT / "benchmarks"))
    from workload import generate_map
    rows, cols, players, ants = setup["generate"]
    return generate_map(rows, cols, players, ants, hills_per_player=2, seed=setup["seed"])


def drawn_board(game) -> tuple[list[str], list[str]]:
    """The board `draw()` paints: per row, the symbols, and the owners ('-' or a player digit)."""
    sys.stdout.flush()
    with tempfile.TemporaryFile() as out:
        saved = os.dup(1)
        os.dup2(out.fileno(), 1)
        try:
            game.draw()
        finally:
            os.dup2(saved, 1)
            os.close(saved)
        out.seek(0)
        text = out.read().decode()
    lines = text.split("\n")[-(game.height() + 1):-1]
    symbols, owners = [], []
    for line in lines:
        cells = CELL.findall(line)
        assert len(cells) == game.width(), line
        symbols.append("".join(symbol for _, symbol in cells))
        owners.append("".join(str(PALETTE_PLAYER[int(colour)]) if colour and int(colour) in PALETTE_PLAYER else "-"
                              for colour, _ in cells))
    return symbols, owners


def dead_ants(state, sees_all: bool) -> list[list[int]] | None:
    """[row, col, player] of the ants that died in the turn that live ants see.
    When every ant sees the whole board, one live ant's view is all of them;
    otherwise the union of all views is a part of them."""
    seen = set()
    for ants in state.ants:
        for ant in ants:
            seen.update((e.row, e.col, e.player) for e in ant.field_of_vision if e.name == "Ant" and not e.alive)
            if sees_all:
                return sorted(list(cell) for cell in seen)
    return None if sees_all else sorted(list(cell) for cell in seen)


def random_orders(state, rng, rows, cols):
    import tarvik_ai
    directions = [tarvik_ai.Direction.North, tarvik_ai.Direction.East,
                  tarvik_ai.Direction.South, tarvik_ai.Direction.West]
    steps = [(-1, 0), (0, 1), (1, 0), (0, -1)]
    orders = []
    for ants in state.ants:
        for ant in ants:
            if rng.random() < 0.85:
                k = rng.randrange(4)
                orders.append(tarvik_ai.Action(ant.row, ant.col, directions[k]))
                if rng.random() < 0.05:  # an order for the cell it moved to: it moves again
                    r, c = ant.row + steps[k][0], ant.col + steps[k][1]
                    if 0 <= r < rows and 0 <= c < cols:
                        orders.append(tarvik_ai.Action(r, c, directions[rng.randrange(4)]))
    rng.shuffle(orders)
    return orders


def turn_truth(game, state, sees_all: bool, views=None) -> dict:
    """What the engine reported for this turn. "dead": all ants that died in
    it (None when nobody lived to see); or, when the ants see only part of
    the board, "dead_seen": those that some live ant saw."""
    symbols, owners = drawn_board(game)
    truth = {"turn": state.turn, "symbols": symbols, "owners": owners}
    truth["dead" if sees_all else "dead_seen"] = dead_ants(state, sees_all)
    if views is not None:
        truth["views"] = views
    return truth


def play(name: str, out_dir: Path) -> None:
    import tarvik_ai
    from tarvik.config import GameConfig

    setup = GAMES[name]
    text = map_text_of(setup)
    config = GameConfig(fov_radius2=setup["fov"], attack_radius2=setup["attack"], food_radius2=setup["food"],
                        food_rate=setup["rate"], max_turns=setup["turns"], max_colony_size=setup["colony"],
                        seed=setup["seed"])
    replay = str(out_dir / "replay.json")
    turns = []
    rows, cols = map(int, re.search(r"rows (\d+)\s+cols (\d+)", text).groups())
    sees_all = setup["fov"] >= rows * rows + cols * cols
    if setup["orders"] == "random":
        game = tarvik_ai.Game(text, *config.as_dict().values(), replay)
        rng = random.Random(setup["seed"])
        state = game.start()
        turns.append(turn_truth(game, state, sees_all))
        while not state.finished:
            state = game.update(random_orders(state, rng, game.height(), game.width()))
            turns.append(turn_truth(game, state, sees_all))
    else:
        from tarvik.bots.random import Agent
        from tarvik.config import TimeControl
        from tarvik.runner import AgentSeat, play_match
        from tarvik.orders import to_actions
        from tarvik.player_views import GameInfo, player_view

        players = int(re.search(r"players (\d+)", text).group(1))
        seats = [AgentSeat(f"walker <{p}> \"</script>\"", Agent(seed=p), TimeControl()) for p in range(players)]

        # The match is played by the runner; the truth comes from the public
        # engine re-playing its record (the same game, turn by turn).
        result = play_match(text, seats, config, replay_path=replay)
        game = tarvik_ai.Game(text, *config.as_dict().values())

        def observe(state):
            views = []
            for p in range(players):
                info = GameInfo.for_seat(p, players, game.height(), game.width(), config, 500)
                view = player_view(state, info)
                views.append({"ants": [list(a) for a in view.ants], "seen": [list(e) for e in view.seen]})
            turns.append(turn_truth(game, state, sees_all, views))

        observe(game.start())
        for entry in result.record["turns"]:
            observe(game.update(to_actions(entry["orders"])))
        (out_dir / "record.json").write_text(json.dumps(result.record))
    (out_dir / "truth.json").write_text(json.dumps({"config": config.as_dict(), "turns": turns}))


def make(name: str, out_dir: Path) -> Path:
    """Plays game `name` in a child process; returns `out_dir`."""
    out_dir.mkdir(parents=True, exist_ok=True)
    env = {k: v for k, v in os.environ.items() if k != "NO_COLOR"}
    subprocess.run([sys.executable, str(Path(__file__).resolve()), name, str(out_dir)], check=True, env=env)
    return out_dir


def expected_cell(symbol: str, owner: str):
    """What the viewer must report for a cell drawn as `symbol` in the colour of `owner`."""
    if symbol == ".":
        return None
    if symbol == "%":
        return {"kind": "Water", "player": None, "alive": None}
    if symbol == "*":
        return {"kind": "Food", "player": None, "alive": None}
    if symbol.isdigit():
        return {"kind": "Hill", "player": int(symbol), "alive": True}
    if symbol == "X":
        return {"kind": "Hill", "player": int(owner), "alive": False}
    player = ord(symbol.lower()) - ord("a")
    return {"kind": "Ant", "player": player, "alive": True}


if __name__ == "__main__":
    play(sys.argv[1], Path(sys.argv[2]))

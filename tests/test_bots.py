"""The starter bots: full matches in-process and as programs speaking the
protocol, orders the rules of play never drop, and who beats whom."""

from __future__ import annotations

import re
import subprocess
from pathlib import Path

import orjson
import pytest

from botkit import SMALL_MAP, PipeSeat, bot_command
from tarvik import GameConfig, TimeControl
from tarvik.bots import BUILTIN, create
from tarvik.orders import to_actions
from tarvik.runner import AgentSeat, play_match
from tarvik.runner.match import new_game

# In-process games are checked after the fact; generous so a slow (sanitized) run still counts.
RELAXED = TimeControl(turn_ms=5_000, bank_ms=60_000, first_turn_ms=10_000)

# Two hills each on a 4-player map, so that fights, razing and spawning all happen.
FOUR_PLAYERS = """rows 20
cols 20
players 4
m ....................
m ..0.......%.....1...
m ....%..........%....
m .......%......%.....
m ..%.........*.......
m .......*.....%......
m ....%...........0...
m ..........%.........
m ..1.....*...........
m .......%.....%......
m ......%.....%.......
m ...........*.....3..
m .........%..........
m ...2...........%....
m ......%.....*.......
m .......%.........%..
m ....%..........%....
m ..........*.....%...
m ..3.....%.......2...
m ....................
"""


def in_process(names, map_text=SMALL_MAP, seed=0, max_turns=200):
    seats = [AgentSeat(name, create(name, seed + player), RELAXED) for player, name in enumerate(names)]
    return play_match(map_text, seats, GameConfig(max_turns=max_turns, seed=seed))


def assert_clean(result):
    for player in result.players:
        assert player.status == "ok", (player.bot, player.error)
        assert player.orders_dropped == 0, (player.bot, player.dropped_by_reason)


@pytest.mark.parametrize("names", [["greedy", "random"], ["hunter", "greedy"],
                                   ["random", "hunter", "greedy", "hunter"]])
def test_full_matches_in_process_drop_no_order(names):
    result = in_process(names, SMALL_MAP if len(names) == 2 else FOUR_PLAYERS, max_turns=300)
    assert_clean(result)
    assert result.finished_reason in ("LoneSurvivor", "RankStabilized", "TooMuchFood", "TurnLimitReached")
    assert len(result.record["turns"]) == result.turns


@pytest.mark.parametrize("bot", ["greedy", "hunter"])
def test_beats_random_in_most_games(bot):
    wins = 0
    for seed in range(10):
        names = [bot, "random"] if seed % 2 == 0 else ["random", bot]
        result = in_process(names, seed=seed)
        assert_clean(result)
        wins += result.winner is not None and names[result.winner] == bot
    assert wins >= 7, f"{bot} won {wins} of 10 against random"


@pytest.mark.parametrize("bot", ["greedy", "hunter"])   # random does not mind its own ants
def test_never_walks_into_its_own_ants(bot):
    """No two orders of the bot share a destination, and none leads onto a
    cell where another of its ants stands (both ants would die)."""
    result = in_process([bot, bot, bot, bot], FOUR_PLAYERS, max_turns=120)
    assert_clean(result)
    # Re-play the record, checking each turn's orders against the ants standing before it.
    game = new_game(FOUR_PLAYERS, GameConfig(max_turns=120, seed=0))
    state = game.start()
    offsets = {"N": (-1, 0), "E": (0, 1), "S": (1, 0), "W": (0, -1)}
    for turn in result.record["turns"]:
        for player in range(4):
            own = {(ant.row, ant.col) for ant in state.ants[player]}
            destinations = [(row + offsets[d][0], col + offsets[d][1])
                            for p, row, col, d in turn["orders"] if p == player]
            assert len(destinations) == len(set(destinations)), turn["turn"]
            assert not own.intersection(destinations), turn["turn"]
        state = game.update(to_actions(tuple(order) for order in turn["orders"]))


@pytest.mark.parametrize("bot", BUILTIN)
def test_program_plays_like_the_agent(bot):
    """The same bot with the same seeds, once as programs over the protocol and
    once in-process, gives the very same orders every turn."""
    names = [bot, "greedy"]
    seats = [PipeSeat(name, bot_command(name, seed=3)) for name in names]
    piped = play_match(SMALL_MAP, seats, GameConfig(max_turns=60, seed=3))
    assert_clean(piped)
    assert [seat.returncode for seat in seats] == [0, 0], [seat.log() for seat in seats]
    assert piped.record["turns"] == in_process(names, seed=3, max_turns=60).record["turns"]


def exchange(bot, messages):
    lines = b"".join(orjson.dumps(m) + b"\n" if isinstance(m, dict) else m for m in messages)
    return subprocess.run(bot_command(bot), input=lines, capture_output=True, timeout=60)


START = {"type": "start", "protocol": 1, "player": 1, "players": 2, "rows": 5, "cols": 5,
         "fov_radius2": 77, "attack_radius2": 5, "food_radius2": 1, "max_turns": 10, "turn_ms": 500}
TURN = {"type": "turn", "turn": 0, "ants": [[2, 2]],
        "seen": [{"kind": "Food", "row": 0, "col": 2, "player": None, "alive": None},
                 {"kind": "Hill", "row": 2, "col": 2, "player": 1, "alive": True}],
        "scores": [1, 1], "hive": 0}
END = {"type": "end", "turn": 1, "finished_reason": "TurnLimitReached", "winner": None, "scores": [1, 1]}


@pytest.mark.parametrize("bot", BUILTIN)
@pytest.mark.parametrize("ending", ["end", "eof"])
def test_protocol_loop_ignores_the_unknown_and_exits_cleanly(bot, ending):
    future = {"type": "weather", "rain": True}
    messages = [{**START, "new_field": [1, 2]}, future, b"[1, 2]\n", b"\n",
                {**TURN, "vision_cone": "wide", "seen": [{**e, "extra": 0} for e in TURN["seen"]]}]
    if ending == "end":
        messages += [{**END, "ratings": {}}, TURN]   # nothing is read after the end
    done = exchange(bot, messages)
    assert done.returncode == 0, done.stderr.decode()
    lines = done.stdout.splitlines()
    assert len(lines) == 1
    orders = orjson.loads(lines[0])["orders"]
    assert all(len(o) == 3 and o[:2] == [2, 2] and o[2] in "NESW" for o in orders)
    if bot == "greedy":
        assert orders == [[2, 2, "N"]]   # one step towards the food two cells north


def test_the_demo_match_razes_hills_and_has_a_winner():
    """`make demo`'s match, in process (the programs play the same orders):
    a winner who razed hills, not a turn limit nor a tie."""
    makefile = (Path(__file__).resolve().parent.parent / "Makefile").read_text(encoding="utf-8")
    map_path = re.search(r"^DEMO_MAP\s*:=\s*(\S+)", makefile, re.MULTILINE).group(1)
    names = re.search(r"^DEMO_BOTS\s*:=\s*(.+)$", makefile, re.MULTILINE).group(1).split()
    seed, max_turns = (int(re.search(rf"--{option} (\d+)", makefile).group(1)) for option in ("seed", "max-turns"))
    map_text = (Path(__file__).resolve().parent.parent / map_path).read_text(encoding="utf-8")
    seats = [AgentSeat(name, create(name, player), RELAXED) for player, name in enumerate(names)]
    result = play_match(map_text, seats, GameConfig(max_turns=max_turns, seed=seed))
    assert_clean(result)
    opening = new_game(map_text, GameConfig(max_turns=max_turns, seed=seed)).start().scores
    assert result.winner is not None and result.finished_reason != "TurnLimitReached", result.finished_reason
    assert result.players[result.winner].score >= opening[result.winner] + 4  # two hills razed at least

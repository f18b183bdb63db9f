"""Whole matches between the starter bots, as programs and in-process."""

from __future__ import annotations

import importlib.resources
import importlib.util
import os
import sys
import time

import pytest

from runnerkit import FAST, SMALL_MAP, hostile, play, random_subprocess, survivors
from tarvik.bots.random import Agent as RandomAgent
from tarvik.config import GameConfig, TimeControl
from tarvik.runner import AgentSeat, play_match
from tarvik.runner.result import ranks
from tarvik.runner.seats import bot_seed, make_seat

DEMO4 = (importlib.resources.files("tarvik.data") / "demo4.map").read_text()
CONFIG = GameConfig(max_turns=40, seed=9)


def seeded_random(seed):
    agent = RandomAgent(seed)
    return lambda view: agent(view)


def test_program_bots_play_the_same_game_as_the_same_bots_in_process():
    # The random bot as a program seeds itself with its player number; the
    # same agents in-process must give exactly the same orders every turn,
    # so the views and orders survive the protocol unchanged.
    programs, program_seats = play([random_subprocess()] * 4, map_text=DEMO4, config=CONFIG)
    agents, _ = play([seeded_random(player) for player in range(4)], map_text=DEMO4, config=CONFIG)
    assert [p.status for p in programs.players] == ["ok"] * 4
    assert programs.record["turns"] == agents.record["turns"]
    assert programs.to_json()["players"][0]["score"] == agents.to_json()["players"][0]["score"]
    assert (programs.turns, programs.finished_reason) == (agents.turns, agents.finished_reason)
    assert all(seat.turns_answered > 0 and seat.time_ms > 0 for seat in program_seats)
    assert survivors(program_seats) == []


def test_builtin_bots_are_seeded_from_the_match_seed_and_seat():
    first, _ = play(["builtin:random"] * 4, map_text=DEMO4, config=CONFIG)
    again, _ = play(["builtin:random"] * 4, map_text=DEMO4, config=CONFIG)
    other, _ = play(["builtin:random"] * 4, map_text=DEMO4, config=GameConfig(max_turns=40, seed=10))
    assert (first.record["turns"], first.record["result"]) == (again.record["turns"], again.record["result"])
    assert first.record["turns"] != other.record["turns"]
    assert len({bot_seed(9, seat) for seat in range(4)}) == 4


@pytest.mark.skipif(importlib.util.find_spec("tarvik.bots.greedy") is None, reason="greedy not built yet")
def test_greedy_beats_random_in_most_games():
    wins = 0
    for seed in range(5):
        result, _ = play([f"{sys.executable} -m tarvik.bots.greedy", "builtin:random"],
                         config=GameConfig(max_turns=150, seed=seed))
        wins += result.players[0].rank < result.players[1].rank
    assert wins >= 3


def test_seat_count_must_match_the_map():
    seats = [make_seat("builtin:random", p, 0, FAST) for p in range(3)]
    with pytest.raises(ValueError, match="the map is for 4 players, but 3 bots"):
        play_match(DEMO4, seats, CONFIG)


def test_an_interrupted_match_leaves_no_bot_behind(tmp_path):
    stop_at = 3

    def interrupt(game, state, seats):
        if state.turn == stop_at:
            raise KeyboardInterrupt

    seats = [make_seat(random_subprocess(), p, 0, FAST) for p in range(4)]
    with pytest.raises(KeyboardInterrupt):
        play_match(DEMO4, seats, CONFIG, observer=interrupt)
    assert all(seat.pid for seat in seats)
    assert survivors(seats) == []
    assert all(seat.process.returncode is not None for seat in seats)


@pytest.mark.parametrize("scores, winner, statuses, expected", [
    ([3, 3, 3, 3], None, ["ok"] * 4, [1, 1, 1, 1]),
    ([5, 3, 3, 1], None, ["ok"] * 4, [1, 2, 2, 4]),
    ([1, 4, 4, 0], 0, ["ok"] * 4, [1, 2, 2, 4]),
    # A bot that did not play to the end comes after every bot that did, whatever its score.
    ([2, 2], None, ["crash", "ok"], [2, 1]),
    ([9, 0, 0], None, ["timeout", "ok", "ok"], [3, 1, 1]),
    ([4, 1, 4, 4], None, ["ok", "ok", "invalid", "crash"], [1, 2, 3, 3]),
    ([0, 5, 5], 2, ["ok", "crash", "timeout"], [1, 3, 2]),
])
def test_ranks_put_failed_bots_after_those_that_played_to_the_end(scores, winner, statuses, expected):
    assert ranks(scores, winner, statuses) == expected


def sleeping_agent(view):
    time.sleep(0.25)
    return []


@pytest.mark.parametrize("program_seat", [0, 1], ids=["program first", "program second"])
def test_a_program_is_timed_for_its_own_thinking_beside_a_slow_agent(program_seat):
    # 250 ms of the agent's thinking a turn would overdraw the program's
    # 100 ms + 400 ms bank by the fourth turn, were it charged to the program.
    config = GameConfig(max_turns=8, attack_radius2=1, seed=1)
    program = make_seat(random_subprocess(), program_seat, config.seed, TimeControl(turn_ms=100, bank_ms=400))
    agent = AgentSeat("sleeper", sleeping_agent, TimeControl(turn_ms=1000, bank_ms=0))
    seats = [program, agent] if program_seat == 0 else [agent, program]
    result = play_match(SMALL_MAP, seats, config)
    assert [p.status for p in result.players] == ["ok", "ok"], [p.error for p in result.players]
    assert program.turns_answered == result.turns == 8
    assert survivors(seats) == []


def leaving_agent(view):
    raise SystemExit(7)


@pytest.mark.parametrize("other", ["builtin:random", random_subprocess()], ids=["beside an agent", "beside a program"])
def test_an_agent_that_exits_ends_the_match_and_leaves_no_bot_behind(other):
    seats = [make_seat(other, 0, 0, FAST), AgentSeat("leaver", leaving_agent, FAST)]
    with pytest.raises(SystemExit) as raised:
        play_match(SMALL_MAP, seats, GameConfig(max_turns=5))
    assert raised.value.code == 7
    assert survivors(seats) == []


def test_what_a_bot_writes_on_stderr_as_it_exits_reaches_its_log(tmp_path):
    """Seat 0 takes its time to exit after the end message, so the runner is
    still waiting for it when seat 1 writes its last line and exits."""
    result, _ = play([hostile("last_words.py", "0.5"), hostile("last_words.py", "0")], log_dir=str(tmp_path))
    assert [player.status for player in result.players] == ["ok", "ok"]
    for seat in range(2):
        assert (tmp_path / f"seat{seat}.log").read_text().splitlines()[-1:] == ["last words"]

"""The bot protocol's lines: their exact bytes, the C++ turn line against the
Python builder, and both sides reading what the other writes."""

from __future__ import annotations

import importlib.resources
import io
from collections import Counter

import pytest

from tarvik import protocol
from tarvik.bots.protocol import run
from tarvik.bots.random import Agent as RandomAgent
from tarvik.config import GameConfig
from tarvik.orders import filter_orders, merge_orders
from tarvik.runner.game import new_match_game
from tarvik.views import GameInfo, PlayerView

DEMO4 = (importlib.resources.files("tarvik.data") / "demo4.map").read_text()
INFO = GameInfo(player=1, players=2, rows=8, cols=12, fov_radius2=77, attack_radius2=5, food_radius2=1,
                max_turns=30, turn_ms=500)
VIEW = PlayerView(INFO, 3, [(1, 2), (3, 4)], [("Hill", 1, 2, 1, True), ("Ant", 1, 2, 1, True),
                                               ("Food", 2, 2, None, None), ("Ant", 5, 7, 0, False)], [2, 0], 4)


@pytest.mark.parametrize("line, expected", [
    (protocol.encode_start(INFO),
     b'{"type":"start","protocol":1,"player":1,"players":2,"rows":8,"cols":12,"fov_radius2":77,'
     b'"attack_radius2":5,"food_radius2":1,"max_turns":30,"turn_ms":500}\n'),
    (protocol.encode_turn(VIEW),
     b'{"type":"turn","turn":3,"ants":[[1,2],[3,4]],"seen":[{"kind":"Hill","row":1,"col":2,"player":1,'
     b'"alive":true},{"kind":"Ant","row":1,"col":2,"player":1,"alive":true},{"kind":"Food","row":2,"col":2,'
     b'"player":null,"alive":null},{"kind":"Ant","row":5,"col":7,"player":0,"alive":false}],'
     b'"scores":[2,0],"hive":4}\n'),
    (protocol.encode_end(30, "TurnLimitReached", None, [2, 0]),
     b'{"type":"end","turn":30,"finished_reason":"TurnLimitReached","winner":null,"scores":[2,0]}\n'),
    (protocol.encode_orders([(1, 2, "N"), [3, 4, "W"]]), b'{"orders":[[1,2,"N"],[3,4,"W"]]}\n'),
], ids=["start", "turn", "end", "orders"])
def test_lines_are_byte_for_byte_the_protocol(line, expected):
    assert line == expected


@pytest.mark.parametrize("seed", range(3))
def test_the_native_turn_line_is_the_python_builders(seed):
    config = GameConfig(max_turns=40, seed=seed, food_rate=6)
    game = new_match_game(DEMO4, config)
    players = game.players()
    agents = [RandomAgent(seed * 10 + player) for player in range(players)]
    game.start()
    compared = 0
    while not game.finished:
        per_player = []
        for player in range(players):
            info = GameInfo.for_seat(player, players, game.height(), game.width(), config, 500)
            ants, seen = game.view(player)
            view = PlayerView(info, game.turn, ants, seen, game.scores, game.hive[player])
            assert game.view_message(player) == protocol.encode_turn(view)
            compared += len(seen)
            per_player.append(filter_orders(agents[player](view), set(ants), game.height(), game.width(), Counter()))
        game.update(merge_orders(per_player, game.turn + 1))
    assert compared > 0


def test_a_starter_bot_reads_the_runners_lines_and_answers_in_kind():
    agent_views = []

    def make_agent(seed):
        def agent(view):
            agent_views.append(view)
            return [(row, col, "E") for row, col in view.ants]
        return agent

    source = io.BytesIO(protocol.encode_start(INFO) + b"not json\n[1]\n" + protocol.encode_turn(VIEW)
                        + protocol.encode_end(30, "TurnLimitReached", None, [2, 0])
                        + protocol.encode_turn(VIEW))  # nothing is read after the end
    sink = io.BytesIO()
    run(make_agent, stdin=source, stdout=sink)
    assert agent_views == [VIEW]
    assert protocol.decode_orders(sink.getvalue()) == [[1, 2, "E"], [3, 4, "E"]]
    assert sink.getvalue().count(b"\n") == 1

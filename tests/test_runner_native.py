"""The runner's engine game (`MatchGame`, in the private module `tarvik._native`)
against the public engine and the Python reference views: the same games,
the same replays but for the random ant ids, the same views and turn messages
every turn for every player, and clear errors for everything wrong."""

from __future__ import annotations

import json
import os
import random
import re
import subprocess
import sys
import textwrap

import orjson
import pytest
import tarvik_ai

import tarvik
from tarvik.config import GameConfig
from tarvik.orders import merge_orders, to_actions
from tarvik.engine import MatchGame, finished_reason_name, new_game, new_match_game
from tarvik import protocol
from tarvik.player_views import GameInfo, player_view

UUID = re.compile(rb"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")


def random_map(rng, rows, cols, players):
    grid = [[rng.choice("......%*") for _ in range(cols)] for _ in range(rows)]
    for player in range(players):
        for symbol in (str(player) * rng.randint(1, 2), chr(ord("a") + player) * rng.randint(1, 8),
                       chr(ord("A") + player)):
            for ch in symbol:
                grid[rng.randrange(rows)][rng.randrange(cols)] = ch
    return f"rows {rows}\ncols {cols}\nplayers {players}\n" + "".join("m " + "".join(r) + "\n" for r in grid)


def random_merged(rng, state, rows, cols, players):
    """Orders as a merge makes them, for any ant (the engine moves any ant it
    is told to), plus junk: cells outside the map, empty cells, repeats."""
    per_player = [[(a.row, a.col, rng.choice("NESW")) for a in ants if rng.random() < 0.8]
                  for ants in state.ants]
    for _ in range(rng.randrange(3)):
        per_player[rng.randrange(players)].append(
            (rng.choice([rng.randrange(rows), rows, 2**64 - 1]), rng.randrange(cols + 2), rng.choice("NESW")))
    merged = merge_orders(per_player, state.turn + 1)
    if merged and rng.random() < 0.3:
        merged.append(merged[0])
    return merged


def normalized_replay(path):
    """The replay's bytes with every ant id replaced by the order of its first appearance."""
    ids: dict[bytes, int] = {}
    return UUID.sub(lambda m: b"ant-%d" % ids.setdefault(m.group(), len(ids)), path.read_bytes())


def check_views(match, state, config, players):
    for player in range(players):
        info = GameInfo.for_seat(player, players, match.height(), match.width(), config, 500)
        expected = player_view(state, info)
        ants, seen = match.view(player)
        assert (ants, seen) == (expected.ants, expected.seen)
        assert match.ants(player) == expected.ants
        assert orjson.loads(match.view_message(player)) == protocol.turn_message(expected)


def check_same_turn(match, state):
    assert match.turn == state.turn
    assert match.scores == state.scores and match.hive == state.hive
    assert match.finished == state.finished and match.winner == state.winner
    assert match.finished_reason == (finished_reason_name(state.finished_reason) if state.finished else None)
    assert match.live_ants == [len(ants) for ants in state.ants]


@pytest.mark.parametrize("seed", range(12))
def test_same_games_views_and_replays_as_the_public_engine(seed, tmp_path):
    rng = random.Random(seed)
    rows, cols, players = rng.randint(4, 18), rng.randint(4, 18), rng.randint(1, 5)
    text = random_map(rng, rows, cols, players)
    config = GameConfig(fov_radius2=rng.choice([0, 2, 10, 40]), attack_radius2=rng.choice([0, 2, 5]),
                        food_radius2=rng.choice([1, 2]), food_rate=rng.randint(0, 6),
                        max_turns=rng.randint(1, 60), max_colony_size=rng.randint(1, 30), seed=seed)
    engine = new_game(text, config, str(tmp_path / "engine.json"))
    match = new_match_game(text, config, str(tmp_path / "match.json"))
    assert (match.players(), match.height(), match.width()) == (players, rows, cols)
    for _ in range(2):  # a restart goes on with the game's generator: the second game differs
        state = engine.start()
        match.start()
        while True:
            check_same_turn(match, state)
            check_views(match, state, config, players)
            if state.finished:
                break
            merged = random_merged(rng, state, rows, cols, players)
            state = engine.update(to_actions(merged))
            match.update(merged)
        assert normalized_replay(tmp_path / "match.json") == normalized_replay(tmp_path / "engine.json")


def test_orders_may_be_lists_as_the_record_keeps_them():
    text = "rows 1\ncols 6\nplayers 2\nm a....b\n"
    match = MatchGame(text, 5, 0, 0, 0, 10, 10, 0)
    match.start()
    match.update([[0, 0, 0, "E"]])
    match.update(((0, 0, 1, "E"),))
    assert match.ants(0) == [(0, 2)]


@pytest.mark.parametrize("orders, error, message", [
    ({"orders": []}, TypeError, "orders must be a list"),
    (iter([]), TypeError, "orders must be a list"),
    ([(0, 0, 0)], TypeError, r"order 0: expected a \(player, row, col, direction\) tuple"),
    ([(0, 0, 0, "E", 1)], TypeError, "order 0: expected"),
    ([(0, 0, 0, "E"), "0 0 0 E"], TypeError, "order 1: expected"),
    ([(0, 0.0, 0, "E")], TypeError, "order 0: row must be an int, not float"),
    ([(0, 0, "0", "E")], TypeError, "order 0: col must be an int, not str"),
    ([(0, -1, 0, "E")], ValueError, r"order 0: row -1 is not between 0 and 2\*\*64 - 1"),
    ([(0, 0, 2**64, "E")], ValueError, "order 0: col 18446744073709551616 is not between"),
    ([(2, 0, 0, "E")], ValueError, r"order 0: player 2 is not in the game \(2 players\)"),
    ([(-1, 0, 0, "E")], ValueError, "order 0: player -1 is not between"),
    ([(0, 0, 0, "e")], ValueError, "order 0: direction must be one of 'N', 'E', 'S', 'W', not 'e'"),
    ([(0, 0, 0, "EE")], ValueError, "order 0: direction must be one of"),
    ([(0, 0, 0, tarvik_ai.Direction.East)], ValueError, "order 0: direction must be one of"),
])
def test_bad_order_lists_are_refused_and_change_nothing(orders, error, message):
    match = MatchGame("rows 1\ncols 3\nplayers 2\nm a.b\n", 0, 0, 0, 0, 10, 10, 0)
    match.start()
    with pytest.raises(error, match=message):
        match.update(orders)
    assert match.turn == 0
    match.update([(0, 0, 0, "E")])
    assert (match.turn, match.ants(0)) == (1, [(0, 1)])


ONE_CELL = "rows 1\ncols 1\nplayers 1\nm a\n"


@pytest.mark.parametrize("args, kwargs, error, message", [
    ((), {}, TypeError, r"MatchGame\(\) missing 8 required positional arguments"),
    ((ONE_CELL, 0, 0, 0, 0, 1, 1), {}, TypeError, r"MatchGame\(\) missing 1 required positional argument: 'seed'"),
    ((b"rows 1", 0, 0, 0, 0, 1, 1, 0), {}, TypeError,
     "argument 'map_text': 'bytes' object cannot be converted to 'str'"),
    ((ONE_CELL, 0, 0, 0, 0, 1, 1, 0), {"replay_filename": 3}, TypeError,
     "argument 'replay_filename': 'int' object cannot be converted to 'str'"),
    ((ONE_CELL, 0, 0, 0, 0, 1, 1, 0), {"replay": "r.json"}, TypeError, "unexpected keyword argument 'replay'"),
])
def test_bad_constructor_arguments(args, kwargs, error, message):
    with pytest.raises(error, match=message):
        MatchGame(*args, **kwargs)


@pytest.mark.parametrize("position, value", [(1, -1), (7, 2**64), (5, "1"), (3, 1.0), (2, None)])
def test_game_parameters_are_converted_as_the_public_engine_converts_them(position, value):
    args = [ONE_CELL, 0, 0, 0, 0, 1, 1, 0]
    args[position] = value
    with pytest.raises((TypeError, OverflowError)) as public:
        tarvik_ai.Game(*args)
    with pytest.raises((TypeError, OverflowError)) as match:
        MatchGame(*args)
    assert type(match.value) is type(public.value) and str(match.value) == str(public.value)


def test_engine_failures_are_tarvik_engine_errors(tmp_path):
    with pytest.raises(tarvik.EngineError) as bad_map:
        MatchGame("rows 1\ncols 2\nplayers 1\nm a?\n", 0, 0, 0, 0, 1, 1, 0)
    # The same class and message as the public engine's.
    with pytest.raises(tarvik.EngineError) as public:
        tarvik_ai.Game("rows 1\ncols 2\nplayers 1\nm a?\n", 0, 0, 0, 0, 1, 1, 0)
    assert type(bad_map.value) is type(public.value) and str(bad_map.value) == str(public.value)

    match = MatchGame("rows 1\ncols 3\nplayers 2\nm a.b\n", 0, 0, 0, 0, 1, 10, 0)
    for call in (lambda: match.update([]), lambda: match.view(0), lambda: match.view_message(0),
                 lambda: match.turn, lambda: match.live_ants):
        with pytest.raises(tarvik.EngineError, match="Game has not started!"):
            call()
    match.start()
    match.update([])
    with pytest.raises(tarvik.EngineError, match="Game is finished!"):
        match.update([])
    assert (match.turn, match.finished, match.finished_reason) == (1, True, "TurnLimitReached")


@pytest.mark.parametrize("player, error", [(2, IndexError), (-1, IndexError), (2**70, IndexError),
                                           ("0", TypeError), (0.0, TypeError), (None, TypeError)])
def test_views_of_players_not_in_the_game_are_refused(player, error):
    match = MatchGame("rows 1\ncols 3\nplayers 2\nm a.b\n", 0, 0, 0, 0, 5, 10, 0)
    match.start()
    for method in (match.view, match.view_message, match.ants):
        with pytest.raises(error, match="player"):
            method(player)


@pytest.mark.parametrize("where, message", [
    ("missing/r.json", "No such file or directory"),
    ("/dev/full", "No space left on device"),
])
def test_an_unwritable_replay_keeps_the_finished_turn(tmp_path, where, message):
    path = tmp_path / where
    match = MatchGame("rows 1\ncols 5\nplayers 2\nm 0...1\n", 0, 0, 0, 0, 2, 10, 0, str(path))
    match.start()
    match.update([])
    with pytest.raises(tarvik.EngineError) as info:
        match.update([])
    assert str(info.value) == f"Failed to {'create' if 'missing' in where else 'write'} replay file '{path}': {message}"
    assert info.value.state is match
    assert (match.turn, match.finished, match.finished_reason, match.winner, match.scores) == \
        (2, True, "TurnLimitReached", None, [1, 1])
    with pytest.raises(tarvik.EngineError, match="Game is finished!"):
        match.update([])


def test_a_repr_that_calls_back_during_a_refused_update_is_turned_away():
    match = MatchGame("rows 1\ncols 3\nplayers 2\nm a.b\n", 0, 0, 0, 0, 5, 10, 0)
    match.start()
    calls = []

    class Sneaky:
        def __repr__(self):
            try:
                match.update([])
            except RuntimeError as refusal:
                calls.append(str(refusal))
            return "Sneaky()"

    with pytest.raises(ValueError, match="not Sneaky()"):
        match.update([(0, 0, 0, Sneaky())])
    assert calls == ["Already borrowed"] and match.turn == 0


@pytest.mark.skipif(bool(os.environ.get("TARVIK_SANITIZED")), reason="an address-space limit does not fit the sanitizer")
def test_running_out_of_memory_is_a_memory_error():
    script = textwrap.dedent("""
        import resource
        from tarvik.engine import MatchGame
        text = "rows 3000\\ncols 3000\\nplayers 2\\n" + "m 0" + "." * 2998 + "1\\n" + ("m " + "." * 3000 + "\\n") * 2999
        size = next(int(l.split()[1]) * 1024 for l in open("/proc/self/status") if l.startswith("VmSize:"))
        resource.setrlimit(resource.RLIMIT_AS, (size + (8 << 20), resource.getrlimit(resource.RLIMIT_AS)[1]))
        try:
            MatchGame(text, 0, 0, 0, 0, 1, 1, 0)
        except MemoryError:
            print("MemoryError")
    """)
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "MemoryError"


def test_a_match_writes_the_replay_the_public_engine_writes_for_its_record(tmp_path):
    # Bot programs get the C++ turn messages, in-process bots the C++ views.
    from runnerkit import SMALL_MAP, play_match_with_replay, random_subprocess

    from tarvik.runner.verify import verify_record

    config = GameConfig(max_turns=25, attack_radius2=1, food_rate=2, seed=8)
    result = play_match_with_replay(SMALL_MAP, [random_subprocess(), "builtin:random"], config,
                                    str(tmp_path / "match.json"))
    assert [p.status for p in result.players] == ["ok", "ok"]
    assert verify_record(result.record) == []
    engine = new_game(SMALL_MAP, config, str(tmp_path / "engine.json"))
    engine.start()
    for entry in result.record["turns"]:
        engine.update(to_actions(entry["orders"]))
    assert normalized_replay(tmp_path / "match.json") == normalized_replay(tmp_path / "engine.json")


@pytest.mark.skipif(not os.environ.get("TARVIK_SANITIZED"), reason="only the sanitizer run")
def test_the_sanitizer_run_tests_the_instrumented_module():
    from tarvik import _native
    assert os.sep.join(("build", "sanitize")) in _native.__file__, _native.__file__

"""Reading replays: the boards the viewer decodes, turn by turn, against the
boards the engine itself drew; map text read like the engine reads it; and
replays that no game can have written, refused with a reason."""

from __future__ import annotations

import copy
import json

import pytest

import tarvik_ai
from tarvik import maps
from tarvik.viewer import ReplayError, board as B, decode
from viewer_support import SMALL_MAP, check_turn, games, hostile_map_text, load, public  # noqa: F401


def boards(decoded):
    """The board shown at every turn, rebuilt from the decoded changes."""
    cells = list(decoded.map_cells)
    ants = list(decoded.map_ants)
    for t in range(decoded.turns + 1):
        for k in range(decoded.change_start[t], decoded.change_start[t + 1]):
            cells[decoded.change_cell[k]] = decoded.change_value[k]
            ants[decoded.change_cell[k]] = decoded.change_ant[k]
        yield list(cells), list(ants)


@pytest.mark.parametrize("name", ["duel", "four", "eight", "match"])
def test_every_turn_matches_the_engine(games, name):
    folder = games(name)
    doc, truth = load(folder, "replay.json"), load(folder, "truth.json")
    decoded = decode(doc)
    assert decoded.turns == len(truth["turns"]) - 1 == doc["turns"][-1]["turn"]
    ids = set()
    for t, (cells, ants) in enumerate(boards(decoded)):
        check_turn([public(v) for v in cells], truth["turns"][t], decoded.cols)
        for index, value in enumerate(cells):
            # Ants carry their identity; hills under ants stay known.
            assert (ants[index] >= 0) == (B.kind_of(value) == B.ANT), (t, index)
            symbol = truth["turns"][t]["symbols"][index // decoded.cols][index % decoded.cols]
            if B.kind_of(value) == B.ANT and B.is_alive(value):
                assert (B.hill_under(value) is not None) == symbol.isupper(), (t, index)
            if ants[index] >= 0 and decoded.ant_ids[ants[index]]:
                ids.add(decoded.ant_ids[ants[index]])
        stats = decoded.stats[t * decoded.players * 3:(t + 1) * decoded.players * 3]
        record = doc["turns"][t]
        assert stats == [x for p in range(decoded.players)
                         for x in (record["ants"][p], record["hive"][p], record["scores"][p])]
    named = {e["entity_id"] for turn in doc["turns"] for e in turn["events"] if e["entity_id"]}
    assert ids <= named and len(ids) > 0
    assert (decoded.finished_reason, decoded.winner) == (doc["finished_reason"], doc["winner"])


def test_the_games_exercise_the_rules(games):
    """The games above are worth checking only if they hold what is hard to
    replay: ants written in the map, collisions, combat, razed hills, deaths on hills."""
    events, symbols, dead = [], "", 0
    for name in ("duel", "four", "eight"):
        folder = games(name)
        doc, truth = load(folder, "replay.json"), load(folder, "truth.json")
        events += [e for turn in doc["turns"] for e in turn["events"]]
        symbols += "".join("".join(t["symbols"]) for t in truth["turns"])
        dead += sum(len(t["dead"] or []) for t in truth["turns"])
    kinds = {(e["event_type"], e["entity"]) for e in events}
    assert kinds == {("Spawn", "Ant"), ("Spawn", "Food"), ("Move", "Ant"), ("Attack", "Ant"),
                     ("Remove", "Ant"), ("Remove", "Food"), ("Remove", "Hill")}
    removed = sum(e["event_type"] == "Remove" and e["entity"] == "Ant" for e in events)
    attacked = {tuple(e["destination"]) for e in events if e["event_type"] == "Attack"}
    assert removed > len(attacked) > 0  # some ants died otherwise than in combat: collisions
    assert "X" in symbols and dead > 0


@pytest.mark.parametrize("text, header, cells", [
    (SMALL_MAP, (3, 5, 2), {0: B.WATER, 2: B.FOOD, 4: B.WATER, 6: B.ant(0), 7: B.hill(0), 8: B.ant(1),
                            10: B.WATER, 14: B.WATER}),
    # rows and cols on one line, CRLF, leading blanks trimmed, "m " anywhere in a line
    ("rows 2 cols 3\r\nplayers 1\r\nm    %A\r\nxm .0\r\n", (2, 3, 1),
     {0: B.WATER, 1: B.ant(0, under=B.hill(0)), 4: B.hill(0)}),
    # a long row runs on into the next grid row; dots beyond the grid are harmless
    ("rows 2\ncols 2\nplayers 1\nm ..%.......\n", (2, 2, 1), {2: B.WATER}),
    # the first header counts; Unicode white space between rows and cols
    ("rows 1\u2003cols 2\nrows 5 cols 5\nplayers 3\nplayers 1\nm *\n", (1, 2, 3), {0: B.FOOD}),
])
def test_map_text_reads_like_the_engine(text, header, cells):
    game = tarvik_ai.Game(text, 0, 0, 0, 0, 1, 1, 0)
    assert (game.height(), game.width(), game.players()) == header
    decoded = maps.decode(text)
    assert (decoded.rows, decoded.cols, decoded.players) == header
    parsed, map_ant = B.map_cells(decoded)
    assert {i: v for i, v in enumerate(parsed) if v} == cells
    assert map_ant == [B.kind_of(v) == B.ANT for v in parsed]


def _map_only(text, rows, cols, players):
    """A replay of no events whose map is `text`: enough to reach the map's decoding."""
    return {"map": {"contents": text, "height": rows, "width": cols}, "players": players,
            "turns": [{"turn": 0, "events": [], "ants": [0] * players, "hive": [0] * players,
                       "scores": [0] * players}]}


@pytest.mark.parametrize("text, size", [
    ("rows 2\x1ccols 2\nplayers 1\n", (2, 2, 1)),      # U+001C is not white space to the engine
    ("rows  2 cols 2\nplayers 1\n", (2, 2, 1)),        # two blanks break the header
    ("rows 2 cols 2\n", (2, 2, 1)),                    # no players
    ("rows \u0662 cols 2\nplayers 1\n", (2, 2, 1)),    # an Arabic-Indic digit matches \d but is no number
    ("rows 1 cols 1\nplayers 1\nm . %\n", (1, 1, 1)),  # a blank inside a row
    ("rows 1 cols 2\nplayers 1\nm ..%\n", (1, 2, 1)),  # an entity beyond the grid
    ("rows 1 cols 1\nplayers 1\nm m\n", (1, 1, 1)),
])
def test_map_text_the_engine_refuses_is_refused(text, size):
    with pytest.raises(BaseException) as engine:
        tarvik_ai.Game(text, 0, 0, 0, 0, 1, 1, 0)
    assert not isinstance(engine.value, Exception)  # the engine's internal failure
    with pytest.raises(ReplayError, match=r"^the map text does not parse: [^\n]+$"):
        decode(_map_only(text, *size))


@pytest.mark.parametrize("text, size, message", [
    ("rows 1 cols 11\nplayers 11\nm 0123456789.\n", (1, 11, 11), r"^11 players: the viewer shows at most 10,"),
    ("rows 2048 cols 2049\nplayers 1\n", (2048, 2049, 1), r"^the map has 4196352 cells; the viewer shows at most 4194304$"),
])
def test_maps_beyond_the_viewer_are_refused(text, size, message):
    with pytest.raises(ReplayError, match=message):
        decode(_map_only(text, *size))


COLLISION_MAP = "rows 3\ncols 7\nplayers 2\nm %.*..b.\nm .a0b..1\nm %....%.\n"


@pytest.fixture(scope="module")
def small_replay(tmp_path_factory):
    """A short real game: map ants of both players, a move, a collision on a hill."""
    from tarvik_ai import Action, Direction
    path = tmp_path_factory.mktemp("small") / "small.json"
    game = tarvik_ai.Game(COLLISION_MAP, 10, 0, 1, 1, 4, 10, 0, str(path))
    game.start()
    game.update([Action(1, 1, Direction.West)])   # player 0's map ant steps aside
    game.update([Action(1, 2, Direction.East)])   # the ant on the hill walks into player 1's map ant
    game.update([])
    game.update([])
    return json.loads(path.read_text())


def _events(doc, kind):
    return [(t, e) for t in doc["turns"] for e in t["events"] if (e["event_type"], e["entity"]) == kind]


def mutate(doc, change):
    doc = copy.deepcopy(doc)
    change(doc)
    return doc


BAD = {
    "not an object": (lambda d: d.clear() or d.update({"x": 1}), r"missing 'map'"),
    "no turns": (lambda d: d.update(turns=[]), r"'turns' is not a non-empty list"),
    "unknown event": (lambda d: _events(d, ("Move", "Ant"))[0][1].update(event_type="Teleport"),
                      r"turn 1, event 0: unknown event 'Teleport' of 'Ant'"),
    "event matches no ant": (lambda d: _events(d, ("Move", "Ant"))[0][1].update(location=[0, 1], destination=[0, 0]),
                             r"turn 1, event 0: ant .* moves from \(0, 1\), where no live ant stands"),
    "turns out of order": (lambda d: d["turns"].insert(1, d["turns"].pop(2)),
                           r"turn record 1: has turn number 2; turns must count up"),
    "outside the map": (lambda d: _events(d, ("Spawn", "Food"))[0][1].update(location=[3, 0]),
                        r"turn 0, event 0: cell \(3, 0\) is outside the 3x7 map"),
    "count disagrees": (lambda d: d["turns"][1]["ants"].__setitem__(0, 7),
                        r"turn 1: the board has \[2, 3\] live ants per player, the record says \[7, 3\]"),
    "spawn on water": (lambda d: _events(d, ("Spawn", "Ant"))[0][1].update(location=[0, 0]),
                       r"turn 0, event \d+: ant .* spawned at \(0, 0\), which is not a free hill"),
    "dead ant never removed": (lambda d: [t["events"].remove(e) for t, e in _events(d, ("Remove", "Ant"))],
                               r"turn 2: dead ants are never removed"),
    "wrong ant removed": (lambda d: _events(d, ("Remove", "Ant"))[0][1].update(entity_id=_events(d, ("Move", "Ant"))[0][1]["entity_id"]),
                          r"turn 2, event \d+: ant .* removed, but the next dead ant is at \(1, 2\)"),
    "event after removals": (lambda d: d["turns"][2]["events"].append(_events(d, ("Spawn", "Food"))[0][1]),
                             r"turn 2, event \d+: an event after the removal of the dead ants"),
    "map text refused": (lambda d: d["map"].update(contents=COLLISION_MAP.replace("m %.*..b.", "m %.?..b.")),
                         r"the map text does not parse: Invalid character value: \?"),
    "size disagrees": (lambda d: d["map"].update(width=8), r"the map text is 3x7 for 2 players, but the replay says 3x8"),
    "wrong members": (lambda d: _events(d, ("Move", "Ant"))[0][1].update(player=0), r"a Move Ant event with the wrong members"),
    "unknown result": (lambda d: d.update(finished_reason="Boredom"), r"unknown finished_reason 'Boredom'"),
    "winner not a player": (lambda d: d.update(winner=2), r"winner 2 is not a player of 2"),
    "huge count": (lambda d: d["turns"][0]["scores"].__setitem__(0, 2**64), r"'scores' is not a list of 2 counts"),
}


@pytest.mark.parametrize("case", list(BAD))
def test_replays_no_game_wrote_are_refused(small_replay, case):
    change, message = BAD[case]
    decode(small_replay)  # the unchanged replay reads
    with pytest.raises(ReplayError, match=message) as refused:
        decode(mutate(small_replay, change))
    assert "\n" not in str(refused.value)


def test_the_small_game_holds_a_collision_of_a_map_ant(small_replay):
    decoded = decode(small_replay)
    moves = _events(small_replay, ("Move", "Ant"))
    assert len(moves) == 2 and not _events(small_replay, ("Attack", "Ant"))
    # Turn 2: the ant from the hill ran into player 1's map ant; both die where they stood.
    cells = list(boards(decoded))[2][0]
    assert [B.kind_of(cells[i]) == B.ANT and not B.is_alive(cells[i]) for i in (9, 10)] == [True, True]
    assert B.hill_under(cells[9]) == B.hill(0) and B.hill_under(cells[10]) is None
    # Map ants in row-major order: (0, 5) never moved nor died, so no event named it.
    assert [bool(ant_id) for ant_id in decoded.ant_ids] == [False] + [True] * 5


def test_hostile_map_text_is_read_like_any_other(tmp_path):
    path = tmp_path / "hostile.json"
    game = tarvik_ai.Game(hostile_map_text(), 10, 2, 1, 1, 3, 10, 0, str(path))
    game.start()
    while not game.update([]).finished:
        pass
    doc = json.loads(path.read_text())
    assert doc["map"]["contents"] == hostile_map_text()
    decoded = decode(doc)
    assert (decoded.rows, decoded.cols, decoded.turns) == (3, 5, len(doc["turns"]) - 1)

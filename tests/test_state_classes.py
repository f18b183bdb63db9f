"""GameState, Ant, Entity and TurnStats as Python sees them."""

import gc
import types
import uuid

import pytest

from tarvik_ai import Action, Ant, Direction, Entity, FinishedReason, Game, GameState, TurnStats
from conftest import NUMBERS, SMALL_MAP, TWO_HILLS_MAP

ATTRIBUTES = {
    GameState: [
        ("turn", "The current turn."),
        ("scores", "The scores for each player where the index is the player number."),
        ("ants", "The ants for each player where the index is the player number."),
        ("hive", "The number of ants in the hive for each player where the index is the player number."),
        ("turn_stats", "The turn stats for each player where the index is the player number."),
        ("finished", "Whether the game has finished."),
        ("finished_reason", "The reason the game finished. `None` if the game has not finished."),
        ("winner", "The player that won the game. `None` if the game has not finished or if the game "
                   "finished without a winner."),
    ],
    Ant: [
        ("id", "The unique identifier for the ant."),
        ("row", "The row of the location of the ant."),
        ("col", "The column of the location of the ant."),
        ("player", "The player who owns the ant."),
        ("alive", "Whether the ant is alive."),
        ("field_of_vision", "The field of vision for the ant as a list of entities the ant can see."),
    ],
    Entity: [
        ("name", "The name of the entity."),
        ("row", "The row of the location of the entity."),
        ("col", "The column of the location of the entity."),
        ("player", "The player who owns the entity, if applicable. For example, food does not belong to a "
                   "player."),
        ("alive", "Whether the entity is alive, if applicable. For example, food does not have an alive "
                  "state."),
    ],
    TurnStats: [
        ("turn", "The turn number."),
        ("food_harvested", "The number of food harvested."),
        ("ants_spawned", "The number of ants spawned."),
        ("ants_killed", "The number of ants killed."),
        ("hills_razed", "The number of hills razed."),
        ("ants_lost", "The number of ants lost."),
        ("hills_lost", "The number of hills lost."),
    ],
}


@pytest.fixture
def state():
    return Game(SMALL_MAP, *NUMBERS).start()


def sample(state, cls):
    ant = state.ants[0][0]
    return {GameState: state, Ant: ant, Entity: ant.field_of_vision[0], TurnStats: state.turn_stats[0]}[cls]


def ant_tuple(ant):
    return (ant.id, ant.row, ant.col, ant.player, ant.alive,
            [(e.name, e.row, e.col, e.player, e.alive) for e in ant.field_of_vision])


def plain(value):
    """Attribute values with the module's objects replaced by their contents."""
    if isinstance(value, list):
        return [plain(v) for v in value]
    if type(value) in ATTRIBUTES and type(value) is not FinishedReason:
        return tuple(plain(getattr(value, name)) for name, _ in ATTRIBUTES[type(value)])
    return value


def state_tuple(state):
    return (state.turn, state.scores, [[ant_tuple(a) for a in p] for p in state.ants], state.hive,
            [[getattr(t, name) for name, _ in ATTRIBUTES[TurnStats]] for t in state.turn_stats],
            state.finished, state.finished_reason, state.winner)


@pytest.mark.parametrize("cls", list(ATTRIBUTES))
def test_attributes_in_order_with_docs(cls):
    declared = [(name, value.__doc__) for name, value in vars(cls).items()
                if isinstance(value, types.GetSetDescriptorType)]
    assert declared == ATTRIBUTES[cls]
    assert not [name for name, value in vars(cls).items() if callable(value) and not name.startswith("__")]


@pytest.mark.parametrize("cls", list(ATTRIBUTES))
def test_no_constructor(cls):
    for args, kwargs in (((), {}), ((1, 2), {}), ((), {"turn": 1})):
        with pytest.raises(TypeError) as info:
            cls(*args, **kwargs)
        assert str(info.value) == f"No constructor defined for {cls.__name__}"


@pytest.mark.parametrize("cls", list(ATTRIBUTES))
def test_attributes_are_read_only(state, cls):
    obj = sample(state, cls)
    for name, _ in ATTRIBUTES[cls]:
        before = getattr(obj, name)
        with pytest.raises(AttributeError):
            setattr(obj, name, 5)
        with pytest.raises(AttributeError):
            delattr(obj, name)
        assert plain(getattr(obj, name)) == plain(before)
    with pytest.raises(AttributeError):
        obj.other = 1
    # Default repr, identity equality and hash.
    assert repr(obj).startswith(f"<tarvik_engine.{cls.__name__} object at 0x")
    assert obj == obj and hash(obj) == hash(obj)
    if cls is not GameState:
        twin = sample(state, cls)  # a second read: equal contents, another object
        assert plain(twin) == plain(obj) and twin != obj


def test_opening_state_of_the_small_map(state):
    assert state.turn == 0
    assert state.scores == [1, 0]
    assert state.hive == [0, 0]
    assert state.finished is False and state.finished_reason is None and state.winner is None
    positions = [[(a.row, a.col, a.player, a.alive) for a in p] for p in state.ants]
    assert positions == [[(1, 1, 0, True), (1, 2, 0, True)], [(1, 3, 1, True)]]
    assert [[getattr(t, n) for n, _ in ATTRIBUTES[TurnStats]] for t in state.turn_stats] == [[0] * 7] * 2
    for value in (state.turn, *state.scores, *state.hive):
        assert type(value) is int


def test_ant_ids_are_version_4_uuids(state):
    ants = [a for p in state.ants for a in p]
    ids = [a.id for a in ants]
    for text in ids:
        assert type(text) is str and len(text) == 36
        assert str(uuid.UUID(text)) == text and uuid.UUID(text).version == 4
    assert len(set(ids)) == len(ids)
    assert [a.id for p in state.ants for a in p] == ids  # a second read, the same ants


def test_field_of_vision_entities(state):
    kinds = set()
    for ant in (a for p in state.ants for a in p):
        for entity in ant.field_of_vision:
            assert (entity.row - ant.row) ** 2 + (entity.col - ant.col) ** 2 <= NUMBERS[0]
            kinds.add(entity.name)
            if entity.name in ("Water", "Food"):
                assert entity.player is None and entity.alive is None
            else:
                assert entity.name in ("Hill", "Ant")
                assert type(entity.player) is int and type(entity.alive) is bool
    assert kinds == {"Water", "Food", "Hill", "Ant"}
    # The ant at (1, 1) sees the hill at (1, 2) and the ant standing on it, hill first.
    seen = [(e.name, e.row, e.col, e.player, e.alive) for e in state.ants[0][0].field_of_vision]
    assert seen.index(("Hill", 1, 2, 0, True)) + 1 == seen.index(("Ant", 1, 2, 0, True))


def test_every_read_builds_new_objects(state):
    assert state.ants is not state.ants
    assert state.ants[0] is not state.ants[0]
    assert state.ants[0][0] is not state.ants[0][0]
    assert state.scores is not state.scores
    ant = state.ants[0][0]
    assert ant.field_of_vision is not ant.field_of_vision
    assert ant.field_of_vision[0] is not ant.field_of_vision[0]
    assert ant.id == ant.id and ant.id is not ant.id
    assert state.turn_stats[0] is not state.turn_stats[0]
    assert state_tuple(state) == state_tuple(state)


def test_changing_returned_lists_changes_nothing(state):
    before = state_tuple(state)
    state.ants[0].append(1)
    state.ants.clear()
    state.scores[0] = 99
    state.hive.append(3)
    state.ants[0][0].field_of_vision.clear()
    state.turn_stats.pop()
    assert state_tuple(state) == before


def test_states_are_independent_of_later_calls():
    game = Game(TWO_HILLS_MAP, *NUMBERS)
    opening = game.start()
    before = state_tuple(opening)
    later = game.update([Action(1, 1, Direction.North)])
    assert later.turn == 1
    game.start()
    assert state_tuple(opening) == before


def test_ants_outlive_their_state():
    state = Game(SMALL_MAP, *NUMBERS).start()
    ant = state.ants[0][1]
    entity = ant.field_of_vision[0]
    expected = ant_tuple(ant), (entity.name, entity.row, entity.col)
    del state
    gc.collect()
    assert (ant_tuple(ant), (entity.name, entity.row, entity.col)) == expected


def test_finished_state_without_a_winner():
    game = Game(TWO_HILLS_MAP, *NUMBERS[:4], 2, *NUMBERS[5:])
    game.start()
    assert not game.update([]).finished
    state = game.update([])
    assert state.finished is True and state.winner is None
    reason = state.finished_reason
    assert type(reason) is FinishedReason
    assert reason == FinishedReason.TurnLimitReached
    assert reason is not FinishedReason.TurnLimitReached
    assert state.finished_reason is not reason and state.finished_reason == reason
    assert repr(reason) == "FinishedReason.TurnLimitReached"


def test_finished_state_with_a_winner():
    game = Game(SMALL_MAP, *NUMBERS)
    game.start()
    state = game.update([])
    assert state.finished is True
    assert type(state.winner) is int and 0 <= state.winner < 2
    assert isinstance(state.finished_reason, FinishedReason)


def test_lists_are_indexed_by_player_even_without_ants():
    # Player 1 has neither ants nor hills: its entries still exist.
    game = Game("rows 1\ncols 3\nplayers 2\nm 0..\n", *NUMBERS)
    state = game.start()
    assert len(state.scores) == len(state.ants) == len(state.hive) == len(state.turn_stats) == 2
    assert state.ants[1] == [] and state.scores[1] == 0

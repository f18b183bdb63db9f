"""The module object and the common surface of its eight classes."""

import gc
import importlib
import sys
import weakref

import pytest

import tarvik_ai
from tarvik_ai import Action, Ant, Direction, Entity, FinishedReason, Game, GameState, TurnStats
from conftest import NUMBERS, SMALL_MAP

CLASS_NAMES = ["Action", "Direction", "FinishedReason", "Game", "GameState", "Ant", "TurnStats", "Entity"]

CLASS_DOCS = {
    "Action": "Represents an action an ant can take.\n\n"
              "The action is a tuple of the ant's row, column, and direction.\n"
              "If the direction is not a valid move, the ant will stay in place.\n"
              "Or if the provided location is not a valid ant, the action will be ignored.",
    "Direction": "Represents the direction an ant can move.",
    "FinishedReason": "Represents the reason the game finished.",
    "Game": "The Tarvik game.\nMain entry point for running the game.",
    "GameState": "Represents the state of the game.",
    "Ant": "Represents an ant in the game state.",
    "TurnStats": "Represents the statistics for a turn for a player.",
    "Entity": "Represents an entity in the game state.",
}

TEXT_SIGNATURES = {
    "Action": "(row, col, direction)",
    "Game": "(map_contents, fov_radius2, attack_radius2, food_radius2, food_rate, max_turns, "
            "max_colony_size, seed, replay_filename=None)",
}


def one_instance_of_each():
    game = Game(SMALL_MAP, *NUMBERS)
    state = game.start()
    ant = state.ants[0][0]
    return {
        "Action": Action(0, 0, Direction.North),
        "Direction": Direction.North,
        "FinishedReason": FinishedReason.LoneSurvivor,
        "Game": game,
        "GameState": state,
        "Ant": ant,
        "TurnStats": state.turn_stats[0],
        "Entity": ant.field_of_vision[0],
    }


def test_module_attributes_are_the_eight_classes_in_registration_order():
    assert tarvik_ai.__name__ == "tarvik_ai"
    assert tarvik_ai.__doc__ == ""
    public = [name for name in vars(tarvik_ai) if not name.startswith("__")]
    assert public == CLASS_NAMES
    assert all(isinstance(getattr(tarvik_ai, name), type) for name in public)


@pytest.mark.parametrize("name", CLASS_NAMES)
def test_class_identity(name):
    cls = getattr(tarvik_ai, name)
    assert cls.__module__ == "tarvik_engine"
    assert cls.__name__ == cls.__qualname__ == name
    assert repr(cls) == f"<class 'tarvik_engine.{name}'>"
    assert cls.__bases__ == (object,)
    assert cls.__doc__ == CLASS_DOCS[name]
    assert cls.__text_signature__ == TEXT_SIGNATURES.get(name)


@pytest.mark.parametrize("name", CLASS_NAMES)
def test_class_cannot_be_subclassed_or_changed(name):
    cls = getattr(tarvik_ai, name)
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    with pytest.raises(TypeError):
        cls.extra = 1
    with pytest.raises(TypeError):
        del cls.__doc__


@pytest.mark.parametrize("name", CLASS_NAMES)
def test_instances_have_no_dict_and_no_weakrefs(name):
    obj = one_instance_of_each()[name]
    assert type(obj) is getattr(tarvik_ai, name)
    assert not hasattr(obj, "__dict__")
    with pytest.raises(AttributeError):
        obj.extra = 1
    with pytest.raises(TypeError):
        weakref.ref(obj)


@pytest.mark.parametrize("name", ["Action", "Direction", "FinishedReason", "GameState", "Ant",
                                  "TurnStats", "Entity"])
def test_value_objects_are_not_tracked_by_the_collector(name):
    # They hold no Python references, so they cost no GC header or traversal.
    assert not gc.is_tracked(one_instance_of_each()[name])


def test_game_methods_in_order_with_docs_and_signatures():
    methods = [name for name, value in vars(Game).items() if callable(value) and not name.startswith("_")]
    assert methods == ["width", "height", "players", "start", "update", "draw"]
    docs = {
        "width": "Returns the width of the map.",
        "height": "Returns the height of the map.",
        "players": "Returns the number of players in the game.",
        "start": "Starts the game.\n\nMust be called once before updating the game state.",
        "update": "Updates the game state.\n\n# Arguments\n* `actions` - The actions to take for each ant.",
        "draw": "Draws the game to the console.",
    }
    for name, doc in docs.items():
        method = getattr(Game, name)
        assert method.__doc__ == doc
        assert method.__text_signature__ == ("($self, actions)" if name == "update" else "($self)")


def test_a_second_initialisation_returns_the_same_module():
    first = sys.modules.pop("tarvik_ai")
    try:
        again = importlib.import_module("tarvik_ai")
        assert again is first
        assert again.Game is Game
    finally:
        sys.modules["tarvik_ai"] = first


def test_sub_interpreters_are_refused():
    interpreters = pytest.importorskip("_interpreters")
    # The legacy configuration lets single-phase modules reach their init
    # function, which must refuse to run outside its own interpreter.
    try:
        config = interpreters.new_config("legacy")
    except Exception as e:  # noqa: BLE001
        pytest.skip(f"no legacy sub-interpreter configuration: {e}")
    interp = interpreters.create(config)
    try:
        code = f"import sys\nsys.path[:0] = {sys.path!r}\nimport tarvik_ai\n"
        failure = interpreters.exec(interp, code)
    finally:
        interpreters.destroy(interp)
    assert failure is not None
    assert failure.type.__name__ == "ImportError"
    assert "sub-interpreters" in failure.msg


def test_engine_failures_use_one_base_exception_class(engine_error):
    assert issubclass(engine_error, BaseException)
    assert not issubclass(engine_error, Exception)
    assert engine_error.__module__ == "tarvik_engine"
    assert engine_error not in vars(tarvik_ai).values()
    with pytest.raises(engine_error):
        Game("also not a map", *NUMBERS)


def test_except_exception_does_not_catch_an_engine_failure(game, engine_error):
    def careless_bot():
        try:
            game.update([])
        except Exception:  # noqa: BLE001 - this is the point
            return "swallowed"
        return "no error"

    with pytest.raises(engine_error):
        careless_bot()

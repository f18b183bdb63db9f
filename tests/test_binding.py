"""Argument binding, conversion, borrows and the error boundary of Game and Action."""

import operator
import pathlib

import pytest

from tarvik_ai import Action, Direction, FinishedReason, Game
from conftest import NUMBERS, SMALL_MAP, TWO_HILLS_MAP
from gamekit import HookedOrders

N = Direction.North
PARAMS = ["map_contents", "fov_radius2", "attack_radius2", "food_radius2", "food_rate", "max_turns",
          "max_colony_size", "seed", "replay_filename"]
U64_PARAMS = PARAMS[1:8]


def game_args(**changes):
    """The nine constructor arguments by name, with some replaced."""
    args = dict(zip(PARAMS, (SMALL_MAP, *NUMBERS, None)))
    args.update(changes)
    return args


def positional(**changes):
    return list(game_args(**changes).values())


def interpreter_index_message(value):
    with pytest.raises(TypeError) as info:
        operator.index(value)
    return str(info.value)


class IntLike:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class Holder:
    class Thing:
        pass


# ---- binding -------------------------------------------------------------

@pytest.mark.parametrize("call, message", [
    (lambda g: Game(),
     "Game.__new__() missing 8 required positional arguments: 'map_contents', 'fov_radius2', "
     "'attack_radius2', 'food_radius2', 'food_rate', 'max_turns', 'max_colony_size', and 'seed'"),
    (lambda g: Game(*positional(), "extra"),
     "Game.__new__() takes from 8 to 9 positional arguments but 10 were given"),
    (lambda g: Game(*positional()[:7]),
     "Game.__new__() missing 1 required positional argument: 'seed'"),
    (lambda g: Game(*positional()[:6]),
     "Game.__new__() missing 2 required positional arguments: 'max_colony_size' and 'seed'"),
    (lambda g: Game(**{k: v for k, v in game_args().items() if k != "map_contents"}),
     "Game.__new__() missing 1 required positional argument: 'map_contents'"),
    (lambda g: Game(*positional()[:8], seed=1),
     "Game.__new__() got multiple values for argument 'seed'"),
    (lambda g: Game(**game_args(), replay="x"),
     "Game.__new__() got an unexpected keyword argument 'replay'"),
    (lambda g: g.update(),
     "Game.update() missing 1 required positional argument: 'actions'"),
    (lambda g: g.update([], []),
     "Game.update() takes 1 positional arguments but 2 were given"),
    (lambda g: g.update(action=[]),
     "Game.update() got an unexpected keyword argument 'action'"),
    (lambda g: g.update([], actions=[]),
     "Game.update() got multiple values for argument 'actions'"),
    (lambda g: Action(),
     "Action.__new__() missing 3 required positional arguments: 'row', 'col', and 'direction'"),
    (lambda g: Action(1),
     "Action.__new__() missing 2 required positional arguments: 'col' and 'direction'"),
    (lambda g: Action(1, 2),
     "Action.__new__() missing 1 required positional argument: 'direction'"),
    (lambda g: Action(1, 2, N, 4),
     "Action.__new__() takes 3 positional arguments but 4 were given"),
    (lambda g: Action(1, 2, row=3),
     "Action.__new__() got multiple values for argument 'row'"),
    # Keywords are checked in the order given, and all binding before any conversion.
    (lambda g: Action(1, 2, N, **{"zzz": 1, "row": 3}),
     "Action.__new__() got an unexpected keyword argument 'zzz'"),
    (lambda g: Action(1, 2, N, **{"row": 3, "zzz": 1}),
     "Action.__new__() got multiple values for argument 'row'"),
    (lambda g: Action(1, 2, N, 4, zzz=1),
     "Action.__new__() takes 3 positional arguments but 4 were given"),
    (lambda g: Action(1.5, col="x"),
     "Action.__new__() missing 1 required positional argument: 'direction'"),
    (lambda g: Action(1.5, "x", 0, zzz=1),
     "Action.__new__() got an unexpected keyword argument 'zzz'"),
])
def test_binding_errors(game, call, message):
    with pytest.raises(TypeError) as info:
        call(game)
    assert type(info.value) is TypeError
    assert str(info.value) == message


def test_all_parameters_bind_by_keyword_and_replay_filename_defaults_to_none():
    for game in (Game(**game_args()), Game(*positional()[:8]), Game(*positional())):
        assert (game.width(), game.height(), game.players()) == (5, 3, 2)
    Game(*positional()[:8], replay_filename=None)
    assert type(Action(row=5, col=7, direction=Direction.East)) is Action
    game = Game(**game_args(map_contents=TWO_HILLS_MAP))
    assert game.start().turn == 0
    assert game.update(actions=[Action(1, 1, N)]).turn == 1


@pytest.mark.parametrize("method", ["width", "height", "players", "start", "draw"])
def test_methods_without_parameters_refuse_arguments(game, method):
    with pytest.raises(TypeError):
        getattr(game, method)(1)
    with pytest.raises(TypeError):
        getattr(game, method)(x=1)


def test_methods_refuse_a_foreign_receiver():
    with pytest.raises(TypeError):
        Game.width(Action(0, 0, N))
    with pytest.raises(TypeError):
        Game.update(FinishedReason.LoneSurvivor, [])


# ---- conversion ------------------------------------------------------------

@pytest.mark.parametrize("param", U64_PARAMS)
@pytest.mark.parametrize("value", [1.0, "1", None, b"1", [1], N])
def test_u64_parameter_without_index_names_the_argument(param, value):
    with pytest.raises(TypeError) as info:
        Game(**game_args(**{param: value}))
    assert type(info.value) is TypeError
    assert str(info.value) == f"argument '{param}': " + interpreter_index_message(value)


@pytest.mark.parametrize("param", U64_PARAMS)
@pytest.mark.parametrize("value", [-1, 2**64, -(2**70), IntLike(-5), IntLike(2**64)])
def test_u64_parameter_out_of_range_is_an_unprefixed_overflow(param, value):
    with pytest.raises(OverflowError) as info:
        Game(**game_args(**{param: value}))
    assert "argument" not in str(info.value)


@pytest.mark.parametrize("value", [0, 2**64 - 1, True, False, IntLike(7), IntLike(2**64 - 1),
                                   type("Big", (int,), {})(2**63)])
def test_u64_parameter_accepts_ints_bools_and_index(value):
    for param in U64_PARAMS:
        assert Game(**game_args(**{param: value})).width() == 5
    assert Action(value, value, N) is not None


def test_index_errors_are_named_when_they_are_type_errors():
    class BadIndex:
        def __init__(self, error):
            self.error = error

        def __index__(self):
            raise self.error

    cause = KeyError("root")
    error = TypeError("my own words")
    error.__cause__ = cause
    with pytest.raises(TypeError) as info:
        Game(**game_args(seed=BadIndex(error)))
    assert str(info.value) == "argument 'seed': my own words"
    assert info.value.__cause__ is cause

    class MyTypeError(TypeError):
        pass

    with pytest.raises(TypeError) as info:
        Action(BadIndex(MyTypeError("sub")), 0, N)
    assert type(info.value) is TypeError and str(info.value) == "argument 'row': sub"
    assert info.value.__cause__ is None

    with pytest.raises(ValueError) as info:
        Action(0, BadIndex(ValueError("not mine")), N)
    assert str(info.value) == "not mine"


@pytest.mark.parametrize("param, value, message", [
    ("map_contents", b"rows 3", "argument 'map_contents': 'bytes' object cannot be converted to 'str'"),
    ("map_contents", 5, "argument 'map_contents': 'int' object cannot be converted to 'str'"),
    ("map_contents", None, "argument 'map_contents': 'NoneType' object cannot be converted to 'str'"),
    ("map_contents", Holder.Thing(),
     "argument 'map_contents': 'Holder.Thing' object cannot be converted to 'str'"),
    ("replay_filename", pathlib.PurePosixPath("r.json"),
     "argument 'replay_filename': 'PurePosixPath' object cannot be converted to 'str'"),
    ("replay_filename", b"r.json", "argument 'replay_filename': 'bytes' object cannot be converted to 'str'"),
])
def test_text_parameter_refusals(param, value, message):
    with pytest.raises(TypeError) as info:
        Game(**game_args(**{param: value}))
    assert str(info.value) == message


@pytest.mark.parametrize("param", ["map_contents", "replay_filename"])
def test_lone_surrogate_is_the_interpreters_encoding_error(param):
    with pytest.raises(UnicodeEncodeError) as info:
        Game(**game_args(**{param: "ab\udc80"}))
    assert "argument" not in str(info.value)


def test_text_accepts_str_subclasses_and_passes_the_replay_path(tmp_path):
    class Text(str):
        pass

    path = tmp_path / "replay.json"
    game = Game(**game_args(map_contents=Text(TWO_HILLS_MAP), max_turns=1, replay_filename=Text(str(path))))
    game.start()
    assert game.update([]).finished
    assert path.exists()


@pytest.mark.parametrize("changes, error, failing", [
    # Conversion runs in parameter order and stops at the first failure.
    (dict(map_contents=b"x", fov_radius2=-1), TypeError, "map_contents"),
    (dict(fov_radius2=-1, attack_radius2=1.5), OverflowError, "fov_radius2"),
    (dict(attack_radius2=1.5, replay_filename=5), TypeError, "attack_radius2"),
    (dict(max_turns=2**64, seed="x"), OverflowError, "max_turns"),
    # A bad number is reported before the map text is parsed.
    (dict(map_contents="not a map", fov_radius2=-1), OverflowError, "fov_radius2"),
    (dict(map_contents="not a map", replay_filename=7), TypeError, "replay_filename"),
])
def test_first_failing_conversion_wins(changes, error, failing):
    with pytest.raises(error) as info:
        Game(**game_args(**changes))
    assert type(info.value) is error
    if error is TypeError:
        assert str(info.value).startswith(f"argument '{failing}': ")


@pytest.mark.parametrize("args, message", [
    ((1, 2, 0), "argument 'direction': 'int' object cannot be converted to 'Direction'"),
    ((1, 2, FinishedReason.LoneSurvivor),
     "argument 'direction': 'FinishedReason' object cannot be converted to 'Direction'"),
    ((1, 2, "North"), "argument 'direction': 'str' object cannot be converted to 'Direction'"),
    ((1.5, "x", 0), "argument 'row': " + interpreter_index_message(1.5)),
    ((0, "x", 0), "argument 'col': " + interpreter_index_message("x")),
])
def test_action_conversion_errors(args, message):
    with pytest.raises(TypeError) as info:
        Action(*args)
    assert str(info.value) == message


# ---- the actions sequence ------------------------------------------------------

def raiser(error):
    def hook():
        raise error
    return hook


@pytest.mark.parametrize("actions, message", [
    ("N", "'str' object cannot be converted to a list of 'Action'"),
    (type("Text", (str,), {})("N"), "'str' object cannot be converted to a list of 'Action'"),
    ({Action(1, 1, N)}, "'set' object cannot be converted to 'Sequence'"),
    ({1: Action(1, 1, N)}, "'dict' object cannot be converted to 'Sequence'"),
    ((a for a in [Action(1, 1, N)]), "'generator' object cannot be converted to 'Sequence'"),
    (None, "'NoneType' object cannot be converted to 'Sequence'"),
    (Action(1, 1, N), "'Action' object cannot be converted to 'Sequence'"),
    ([(0, 0, N)], "'tuple' object cannot be converted to 'Action'"),
    (b"x", "'int' object cannot be converted to 'Action'"),
    ([Action(1, 1, N), N], "'Direction' object cannot be converted to 'Action'"),
    ((Action(1, 1, N), Holder.Thing()), "'Holder.Thing' object cannot be converted to 'Action'"),
    (HookedOrders([], on_iter=raiser(TypeError("from the iterator"))), "from the iterator"),
])
def test_actions_refusals(started, actions, message):
    before = started.start().turn
    with pytest.raises(TypeError) as info:
        started.update(actions)
    assert type(info.value) is TypeError
    assert str(info.value) == "argument 'actions': " + message
    assert started.update([]).turn == before + 1  # the refused call changed nothing


@pytest.mark.parametrize("actions", [
    [], (), range(0), b"", [Action(1, 1, N)] * 3, (Action(1, 1, N), Action(1, 2, Direction.West)),
    HookedOrders([Action(1, 1, N)], on_len=raiser(RuntimeError("no length"))),
    HookedOrders([Action(1, 1, N)], length=2**62),
    HookedOrders([Action(1, 1, N)] * 5, length=0),
])
def test_actions_accepted(started, actions):
    assert started.update(actions).turn == 1


class Interrupt(BaseException):
    """A BaseException that is not an Exception, like KeyboardInterrupt."""


@pytest.mark.parametrize("error", [KeyboardInterrupt(), SystemExit(3), Interrupt()])
def test_an_interrupt_in_the_length_of_actions_propagates(started, error):
    with pytest.raises(type(error)):
        started.update(HookedOrders([Action(1, 1, N)], on_len=raiser(error)))
    assert started.update([]).turn == 1  # the interrupted call changed nothing


def test_the_same_action_can_be_reused(started):
    order = Action(1, 1, Direction.East)
    for turn in (1, 2):
        assert started.update([order, order]).turn == turn


@pytest.mark.parametrize("hook", ["on_iter", "on_next"])
def test_iterator_errors_other_than_type_errors_pass_unchanged(started, hook):
    error = ValueError("from the user")
    with pytest.raises(ValueError) as info:
        started.update(HookedOrders([Action(1, 1, N)], **{hook: raiser(error)}))
    assert info.value is error
    assert started.update([]).turn == 1


def test_argument_errors_win_over_engine_refusals(game, engine_error):
    with pytest.raises(TypeError):
        game.update("N")                 # never started: still the argument error
    with pytest.raises(engine_error):
        game.update([])


# ---- borrows and re-entrancy -------------------------------------------------

REENTRANT_CALLS = [
    ("width", "Already mutably borrowed"),
    ("height", "Already mutably borrowed"),
    ("players", "Already mutably borrowed"),
    ("draw", "Already mutably borrowed"),
    ("start", "Already borrowed"),
    ("update", "Already borrowed"),
]


def call(game, method):
    return game.update([]) if method == "update" else getattr(game, method)()


@pytest.mark.parametrize("hook", ["on_len", "on_iter", "on_next"])
@pytest.mark.parametrize("method, message", REENTRANT_CALLS)
def test_reentry_into_the_same_game_is_refused(started, capfd, hook, method, message):
    seen = []

    def reenter():
        try:
            call(started, method)
        except RuntimeError as e:
            seen.append((type(e), str(e)))

    state = started.update(HookedOrders([Action(1, 1, N)], **{hook: reenter}))
    assert seen == [(RuntimeError, message)]
    assert state.turn == 1
    # Every borrow was released: the game is fully usable again.
    assert started.width() == 5
    assert started.update([]).turn == 2


@pytest.mark.parametrize("method", [name for name, _ in REENTRANT_CALLS])
def test_reentry_into_another_game_works(started, capfd, method):
    other = Game(TWO_HILLS_MAP, *NUMBERS)
    other.start()
    results = []
    state = started.update(HookedOrders([Action(1, 1, N)], on_iter=lambda: results.append(call(other, method))))
    assert state.turn == 1 and len(results) == 1
    assert other.width() == 5


def test_a_refused_borrow_propagates_unprefixed(started):
    with pytest.raises(RuntimeError) as info:
        started.update(HookedOrders([], on_iter=started.width))
    assert str(info.value) == "Already mutably borrowed"
    with pytest.raises(RuntimeError) as info:
        started.update(HookedOrders([Action(0, 0, N)], on_next=started.start))
    assert str(info.value) == "Already borrowed"
    assert started.update([]).turn == 1


def test_nested_updates_across_games(capfd):
    games = [Game(TWO_HILLS_MAP, *NUMBERS) for _ in range(3)]
    for g in games:
        g.start()
    turns = []

    def chain(i):
        if i == len(games):
            return []
        return HookedOrders([], on_iter=lambda: turns.append(games[i].update(chain(i + 1)).turn))

    games[0].update(chain(1))
    assert turns == [1, 1]


# ---- the error boundary --------------------------------------------------------

def test_update_before_start_and_after_the_end(game, engine_error):
    with pytest.raises(engine_error) as info:
        game.update([])
    assert str(info.value) == "Game has not started! Call `start` to start the game."
    assert game.width() == 5            # the borrow was released
    short = Game(TWO_HILLS_MAP, *NUMBERS[:4], 1, *NUMBERS[5:])
    short.start()
    assert short.update([]).finished
    with pytest.raises(engine_error) as info:
        short.update([])
    assert str(info.value) == "Game is finished! Call `start` to start a new game."
    assert short.start().turn == 0


@pytest.mark.parametrize("text, message", [
    ("rows 1\ncols 3\nplayers 1\nm .\0.\n", "Invalid character value: \0"),
    ("rows 1\ncols 3\nplayers 1\nm .é.\n", "Invalid character value: é"),
    ("rows 1\ncols 3\nplayers 1\nm . .\n", "Invalid character value:  "),
])
def test_map_errors_keep_the_engine_text_exactly(engine_error, text, message):
    with pytest.raises(engine_error) as info:
        Game(**game_args(map_contents=text))
    assert str(info.value) == message
    assert info.value.args == (message,)


def test_methods_work_before_start(game, capfd):
    assert (game.width(), game.height(), game.players()) == (5, 3, 2)
    assert game.draw() is None
    assert "Players: 2" in capfd.readouterr().out
    assert isinstance(game.width, type(game.start))  # a bound method, not a number
    first, second = game.start(), game.start()
    assert first is not second and first.turn == second.turn == 0

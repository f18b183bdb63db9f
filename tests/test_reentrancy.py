"""Re-entry during `update`: the `actions` argument's own protocol (__len__,
__iter__, __next__, or __getitem__ for a sequence without __iter__) calls back
into the game being updated, into another game, and into a third game that
calls back into the first. Refused calls must leave the game exactly as a
twin game played without any re-entry; everything else must work."""

import pytest

import tarvik_ai
from tarvik_ai import Action, Direction, FinishedReason
from conftest import NUMBERS, SMALL_MAP, TWO_HILLS_MAP
from gamekit import HookedOrders, fingerprint

N, E, S, W = Direction.North, Direction.East, Direction.South, Direction.West
ORDERS = [(1, 1, N), (1, 3, S)]   # the two opening ants of TWO_HILLS_MAP
POINTS = ["len", "iter", "next", "getitem"]
# How often the hook runs for ORDERS: getitem once more, for the IndexError.
HOOK_CALLS = {"len": 1, "iter": 1, "next": 2, "getitem": 3}
SAME_GAME_CALLS = [("width", "Already mutably borrowed"), ("height", "Already mutably borrowed"),
                   ("players", "Already mutably borrowed"), ("draw", "Already mutably borrowed"),
                   ("start", "Already borrowed"), ("update", "Already borrowed")]


class IndexOrders:
    """No __iter__: the interpreter iterates by __getitem__ until IndexError."""

    def __init__(self, actions, hook):
        self.actions, self.hook = actions, hook

    def __len__(self):
        return len(self.actions)

    def __getitem__(self, index):
        self.hook()
        return self.actions[index]


def orders(point, hook, actions=None):
    actions = [Action(*o) for o in ORDERS] if actions is None else actions
    return IndexOrders(actions, hook) if point == "getitem" else HookedOrders(actions, **{"on_" + point: hook})


def call(game, method):
    return game.update([]) if method == "update" else getattr(game, method)()


def read_state(state):
    return fingerprint(state), [a.id for ants in state.ants for a in ants]


def started_pair():
    # Runs to its turn limit (10): no end in the few turns played here.
    game, twin = (tarvik_ai.Game(TWO_HILLS_MAP, *NUMBERS) for _ in range(2))
    return game, twin, game.start(), twin.start()


def test_iteration_by_getitem_is_accepted_and_keeps_the_order():
    game, twin, _, _ = started_pair()
    seen = []
    moves = [Action(1, 1, S), Action(2, 1, E), Action(1, 3, N)]
    state = game.update(IndexOrders(moves, lambda: seen.append(1)))
    assert fingerprint(state) == fingerprint(twin.update(moves))
    assert len(seen) == 4   # three elements, then the IndexError that ends iteration


@pytest.mark.parametrize("point", POINTS)
def test_every_kind_of_reentry_during_one_update(point, capfd):
    game, twin, first, _ = started_pair()
    first_before = read_state(first)
    other, other_twin = (tarvik_ai.Game(SMALL_MAP, *NUMBERS) for _ in range(2))
    refusals, other_states, reads = [], [], []
    action = Action(1, 1, N)

    def hook():
        # The game being updated refuses every call.
        for method, _ in SAME_GAME_CALLS:
            try:
                call(game, method)
            except RuntimeError as e:
                refusals.append((method, str(e)))
        # Its earlier state, Actions and Directions are objects of their own.
        reads.append(read_state(first))
        reads.append((int(W), repr(FinishedReason.TooMuchFood), N == 0, E != 1, Action(0, 0, S) is not None))
        # Another game is fully usable, the Action being converted included.
        assert (other.width(), other.height(), other.players()) == (5, 3, 2)
        other.draw()
        state = other.start()
        other_states.append(fingerprint(state))
        moves = [Action(a.row, a.col, E) for ants in state.ants for a in ants] + [action]
        other_states.append(fingerprint(other.update(moves)))

    state = game.update(orders(point, hook, [action, Action(1, 3, S)]))

    calls = HOOK_CALLS[point]
    assert refusals == SAME_GAME_CALLS * calls
    assert reads == [first_before, (3, "FinishedReason.TooMuchFood", True, False, True)] * calls
    # The refused calls changed nothing: the same course as the twin's.
    assert fingerprint(state) == fingerprint(twin.update([Action(*o) for o in ORDERS]))
    assert fingerprint(game.update([])) == fingerprint(twin.update([]))
    expected = []
    for _ in range(calls):
        s = other_twin.start()
        expected.append(fingerprint(s))
        moves = [Action(a.row, a.col, E) for ants in s.ants for a in ants] + [action]
        expected.append(fingerprint(other_twin.update(moves)))
    assert other_states == expected


@pytest.mark.parametrize("point", POINTS)
@pytest.mark.parametrize("method, message", [("players", "Already mutably borrowed"),
                                             ("update", "Already borrowed")])
def test_a_refusal_left_uncaught_fails_the_update_without_a_trace(point, method, message):
    game, twin, _, _ = started_pair()
    if point == "len":
        # A failing __len__ only loses the size hint: the update goes on.
        state = game.update(orders(point, lambda: call(game, method)))
        assert fingerprint(state) == fingerprint(twin.update([Action(*o) for o in ORDERS]))
    else:
        with pytest.raises(RuntimeError) as info:
            game.update(orders(point, lambda: call(game, method)))
        assert type(info.value) is RuntimeError and str(info.value) == message
    for _ in range(3):
        assert fingerprint(game.update([Action(*o) for o in ORDERS])) == \
            fingerprint(twin.update([Action(*o) for o in ORDERS]))


@pytest.mark.parametrize("point", POINTS)
def test_a_third_game_calling_back_into_the_first(point):
    """first.update -> hook -> other.update -> inner hook -> first: refused
    inside the other game's conversion, so that update fails and changes
    nothing there, while the first game's update goes on."""
    game, twin, first_state, _ = started_pair()
    other, other_twin = (tarvik_ai.Game(SMALL_MAP, *NUMBERS) for _ in range(2))
    other.start(), other_twin.start()
    outcomes = []

    def inner():
        outcomes.append(read_state(first_state))   # an earlier state of the first game still reads
        game.update([])

    def hook():
        try:
            other.update(orders("iter", inner, [Action(1, 1, E)]))
        except RuntimeError as e:
            outcomes.append(str(e))

    state = game.update(orders(point, hook))
    assert outcomes == [read_state(first_state), "Already borrowed"] * HOOK_CALLS[point]
    assert fingerprint(state) == fingerprint(twin.update([Action(*o) for o in ORDERS]))
    # The other game is where it was before its failed update.
    assert fingerprint(other.update([Action(1, 1, E)])) == fingerprint(other_twin.update([Action(1, 1, E)]))


class Impostor:
    """Claims to be an Action and calls back into the game from every hook it has."""

    def __init__(self, game, calls):
        self._game, self._calls = game, calls

    @property
    def __class__(self):
        self._calls.append("__class__")
        return Action

    def __getattr__(self, name):
        self._calls.append(name)
        return self._game.start()

    def __index__(self):
        self._calls.append("__index__")
        return self._game.width()

    def __eq__(self, other):
        self._calls.append("__eq__")
        return self._game.update([])

    __hash__ = None


def test_an_element_is_never_asked_anything():
    game, twin, _, _ = started_pair()
    calls = []
    impostor = Impostor(game, calls)
    assert isinstance(impostor, Action)   # Python's own check believes it
    calls.clear()
    with pytest.raises(TypeError) as info:
        game.update([Action(1, 1, N), impostor])
    assert str(info.value) == "argument 'actions': 'Impostor' object cannot be converted to 'Action'"
    assert calls == []
    assert fingerprint(game.update([])) == fingerprint(twin.update([]))


def test_unbounded_nesting_across_new_games_ends_in_recursion_error():
    games = []

    class Chain:
        def __len__(self):
            return 0

        def __getitem__(self, index):
            raise IndexError(index)

        def __iter__(self):
            game = tarvik_ai.Game(TWO_HILLS_MAP, *NUMBERS)
            game.start()
            games.append(game)
            game.update(Chain())
            return iter([])

    game = tarvik_ai.Game(TWO_HILLS_MAP, *NUMBERS)
    game.start()
    with pytest.raises(RecursionError):
        game.update(Chain())
    assert len(games) > 50
    # Every borrow along the chain was released.
    assert game.update([]).turn == 1
    assert all(g.update([]).turn == 1 for g in games)

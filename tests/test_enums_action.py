"""Direction, FinishedReason and Action."""

import operator

import pytest

from tarvik import _native
from tarvik_ai import Action, Direction, FinishedReason

DIRECTIONS = [("North", 0), ("East", 1), ("South", 2), ("West", 3)]
REASONS = [("LoneSurvivor", 0), ("RankStabilized", 1), ("TooMuchFood", 2), ("TurnLimitReached", 3)]
MEMBERS = [(Direction, name, code) for name, code in DIRECTIONS] + \
          [(FinishedReason, name, code) for name, code in REASONS]


class Index:
    """An integer-like operand that counts how often it was asked."""

    def __init__(self, value):
        self.value, self.calls = value, 0

    def __index__(self):
        self.calls += 1
        if isinstance(self.value, BaseException):
            raise self.value
        return self.value


def test_finished_reasons_are_the_toolkits_table():
    # The binding's class and the private module's table are made from the
    # engine's one list: the same names, in code order.
    assert [name for name, _ in REASONS] == list(_native.FINISHED_REASONS)
    assert all(getattr(FinishedReason, name) == code for code, name in enumerate(_native.FINISHED_REASONS))


@pytest.mark.parametrize("cls, name, code", MEMBERS)
def test_members(cls, name, code):
    member = getattr(cls, name)
    assert type(member) is cls
    assert getattr(cls, name) is member
    assert repr(member) == str(member) == f"{cls.__name__}.{name}"
    assert int(member) == code and type(int(member)) is int
    assert member == code and code == member and not member != code


@pytest.mark.parametrize("cls", [Direction, FinishedReason])
def test_enumerations_offer_nothing_else(cls):
    member = getattr(cls, "North" if cls is Direction else "LoneSurvivor")
    for attribute in ("name", "value", "__index__", "__iter__", "__len__"):
        assert not hasattr(member, attribute)
    with pytest.raises(TypeError):
        operator.index(member)
    with pytest.raises(TypeError):
        [10, 20, 30, 40][member]
    with pytest.raises(TypeError):
        list(cls)
    with pytest.raises(TypeError):
        member + 1
    with pytest.raises(AttributeError):
        member.code = 1


@pytest.mark.parametrize("cls", [Direction, FinishedReason])
@pytest.mark.parametrize("args, kwargs", [((), {}), ((0,), {}), (("North",), {}), ((), {"code": 1})])
def test_enumerations_have_no_constructor(cls, args, kwargs):
    with pytest.raises(TypeError) as info:
        cls(*args, **kwargs)
    assert str(info.value) == f"No constructor defined for {cls.__name__}"
    with pytest.raises(TypeError) as info:
        cls.__new__(cls)
    assert str(info.value) == f"No constructor defined for {cls.__name__}"


@pytest.mark.parametrize("left, right, equal", [
    (Direction.West, 3, True),
    (Direction.West, 2, False),
    (Direction.East, True, True),
    (Direction.North, False, True),
    (Direction.North, 0.0, False),
    (Direction.North, "North", False),
    (Direction.North, None, False),
    (Direction.North, -2**63, False),
    (Direction.North, 2**64, False),                 # outside signed 64 bits: discarded
    (Direction.South, Direction.South, True),
    (Direction.South, Direction.North, False),
    (Direction.North, FinishedReason.LoneSurvivor, False),  # same code, other class
    (FinishedReason.TooMuchFood, Index(2), True),
    (FinishedReason.TooMuchFood, Index(3), False),
    (FinishedReason.TooMuchFood, Index(2**70), False),
    (FinishedReason.TooMuchFood, Index(TypeError("no")), False),
    (FinishedReason.TooMuchFood, Index(ValueError("no")), False),
])
def test_equality(left, right, equal):
    assert (left == right) is equal
    assert (left != right) is (not equal)
    assert (right == left) is equal
    assert (right != left) is (not equal)


class Interrupt(BaseException):
    """A BaseException that is not an Exception, like KeyboardInterrupt."""


@pytest.mark.parametrize("member", [Direction.North, FinishedReason.TooMuchFood])
@pytest.mark.parametrize("error", [KeyboardInterrupt(), SystemExit(3), Interrupt()])
@pytest.mark.parametrize("op", [operator.eq, operator.ne])
def test_an_interrupt_in_the_operand_propagates(member, error, op):
    with pytest.raises(type(error)):
        op(member, Index(error))
    with pytest.raises(type(error)):
        op(Index(error), member)


@pytest.mark.parametrize("op", [operator.lt, operator.le, operator.gt, operator.ge])
@pytest.mark.parametrize("other", [Direction.East, 1, 1.0, "x"])
def test_no_ordering(op, other):
    with pytest.raises(TypeError):
        op(Direction.North, other)
    with pytest.raises(TypeError):
        op(other, Direction.North)


def test_ordering_still_asks_the_operand_for_its_index():
    operand = Index(1)
    with pytest.raises(TypeError):
        Direction.North < operand  # noqa: B015
    assert operand.calls == 1
    operand = Index(1)
    assert Direction.East == operand and operand.calls == 1
    with pytest.raises(TypeError):
        sorted([Direction.West, Direction.North])


@pytest.mark.parametrize("member", [Direction.North, FinishedReason.TurnLimitReached])
def test_members_are_not_hashable(member):
    with pytest.raises(TypeError):
        hash(member)
    with pytest.raises(TypeError):
        {member}
    with pytest.raises(TypeError):
        {member: 1}


# ---- Action ---------------------------------------------------------------------

@pytest.mark.parametrize("args, kwargs", [
    ((0, 0, Direction.North), {}),
    ((), dict(row=5, col=7, direction=Direction.East)),
    ((5,), dict(direction=Direction.West, col=7)),
    ((2**64 - 1, 2**64 - 1, Direction.South), {}),
    ((True, Index(3), Direction.West), {}),
])
def test_action_construction(args, kwargs):
    action = Action(*args, **kwargs)
    assert type(action) is Action


@pytest.mark.parametrize("args, error", [
    ((-1, 0, Direction.North), OverflowError),
    ((0, 2**64, Direction.North), OverflowError),
    ((0, Index(-1), Direction.North), OverflowError),
])
def test_action_out_of_range_is_an_unprefixed_overflow(args, error):
    with pytest.raises(error) as info:
        Action(*args)
    assert "argument" not in str(info.value)


def test_action_is_opaque_with_identity_semantics():
    action = Action(1, 2, Direction.South)
    twin = Action(1, 2, Direction.South)
    for attribute in ("row", "col", "direction"):
        with pytest.raises(AttributeError):
            getattr(action, attribute)
        with pytest.raises(AttributeError):
            setattr(action, attribute, 0)
    assert repr(action).startswith("<tarvik_engine.Action object at 0x")
    assert action == action and action != twin
    assert len({action, twin, action}) == 2

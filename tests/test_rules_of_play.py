"""The runner's rules of play: which orders a bot may give, and the fair merge."""

from collections import Counter

import pytest

from tarvik.orders import filter_orders, merge_orders
from tarvik.runner.result import ranks

OWN = {(1, 1), (2, 3)}


@pytest.mark.parametrize("entry, reason", [
    ([1, 1], "malformed"),
    ([1, 1, "N", 0], "malformed"),
    ("1 1 N", "malformed"),
    ([1, 1, "X"], "malformed"),
    ([1, 1, "n"], "malformed"),
    ([1.0, 1, "N"], "malformed"),
    ([True, 1, "N"], "malformed"),
    ([1, None, "N"], "malformed"),
    ([2**64, 1, "N"], "malformed"),
    ([1, 2**70, "N"], "malformed"),
    ([-1, 1, "N"], "outside"),
    ([5, 1, "N"], "outside"),
    ([1, 7, "N"], "outside"),
    ([2**64 - 1, 0, "N"], "outside"),
    ([0, 0, "N"], "not_yours"),
    ([2, 2, "E"], "not_yours"),
])
def test_each_bad_order_is_dropped_under_its_reason(entry, reason):
    dropped = Counter()
    assert filter_orders([entry, [1, 1, "S"]], OWN, rows=5, cols=7, dropped=dropped) == [(1, 1, "S")]
    assert dropped == Counter({reason: 1})


def test_first_order_for_a_cell_wins_and_order_is_kept():
    dropped = Counter()
    kept = filter_orders([(2, 3, "W"), [1, 1, "E"], [2, 3, "N"], (1, 1, "E")], OWN, 5, 7, dropped)
    assert kept == [(2, 3, "W"), (1, 1, "E")]
    assert dropped == Counter({"duplicate": 2})


def test_merge_interleaves_and_rotates_the_first_player():
    per_player = [[(0, 0, "N"), (0, 1, "N"), (0, 2, "N")], [], [(2, 0, "S")], [(3, 0, "E"), (3, 1, "E")]]
    assert merge_orders(per_player, turn=1) == [
        (2, 2, 0, "S"), (3, 3, 0, "E"), (0, 0, 0, "N"), (3, 3, 1, "E"), (0, 0, 1, "N"), (0, 0, 2, "N")]
    firsts = {merge_orders([[(p, 0, "N")] for p in range(4)], turn)[0][0] for turn in range(1, 9)}
    assert firsts == {0, 1, 2, 3}


def test_merge_keeps_every_order_exactly_once():
    per_player = [[(p, k, "E") for k in range(p + 1)] for p in range(5)]
    merged = merge_orders(per_player, turn=7)
    assert sorted(merged) == sorted((p, p, k, "E") for p in range(5) for k in range(p + 1))


@pytest.mark.parametrize("scores, winner, expected", [
    ([3, 5, 1], None, [2, 1, 3]),
    ([4, 4, 1, 4], None, [1, 1, 4, 1]),
    ([2, 9, 9], 0, [1, 2, 2]),
    ([0, 0], None, [1, 1]),
])
def test_ranks(scores, winner, expected):
    assert ranks(scores, winner) == expected

"""Argument types that the command line and the arena's options share: whole
numbers in a range, with the messages argparse shows. Below both, so that
the arena never imports the command line."""

from __future__ import annotations

import argparse
from collections.abc import Callable

# The engine takes every game parameter as an unsigned 64-bit number.
ENGINE_MAX = (1 << 64) - 1


def whole(low: int, high: int) -> Callable[[str], int]:
    """An argparse type: a whole number from `low` to `high`."""
    def parse(text: str) -> int:
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None
        if value < low:
            raise argparse.ArgumentTypeError(("must not be negative" if low == 0 else f"must be at least {low}")
                                             + f": {value}")
        if value > high:
            raise argparse.ArgumentTypeError(f"must be at most {high}: {value}")
        return value
    return parse


natural = whole(0, ENGINE_MAX)
positive = whole(1, ENGINE_MAX)

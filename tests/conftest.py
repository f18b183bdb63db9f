"""Fixtures shared by the binding tests."""

import os

import pytest
from hypothesis import settings

import tarvik_ai

# Property tests: a fixed example budget and derandomized generation, so a CI
# run is reproducible and its time bounded. TARVIK_HYPOTHESIS=deep searches
# further (random, many more examples) when hunting for faults by hand.
settings.register_profile("ci", max_examples=120, derandomize=True, database=None, deadline=None,
                          print_blob=True)
settings.register_profile("deep", max_examples=3000, deadline=None)
settings.load_profile(os.environ.get("TARVIK_HYPOTHESIS", "ci"))

# `make sanitize` puts the instrumented build first on the path; make sure the
# run really tests it rather than the installed module.
if os.environ.get("TARVIK_SANITIZED"):
    assert os.sep.join(("build", "sanitize")) in tarvik_ai.__file__, tarvik_ai.__file__

# Player 0: an ant at (1, 1) and a free hill at (1, 2); player 1: an ant at (1, 3).
SMALL_MAP = "rows 3\ncols 5\nplayers 2\nm %.*.%\nm .a0b.\nm %...%\n"
# Two free hills and nothing else: no one can win before the turn limit.
TWO_HILLS_MAP = "rows 3\ncols 5\nplayers 2\nm .....\nm .0.1.\nm .....\n"
# fov_radius2, attack_radius2, food_radius2, food_rate, max_turns, max_colony_size, seed
NUMBERS = (5, 1, 1, 1, 10, 5, 0)


@pytest.fixture
def game():
    """A game that runs until its turn limit (10)."""
    return tarvik_ai.Game(TWO_HILLS_MAP, *NUMBERS)


@pytest.fixture
def started(game):
    game.start()
    return game


@pytest.fixture(scope="session")
def engine_error():
    """The class through which aborted engine calls reach Python."""
    try:
        tarvik_ai.Game("not a map", *NUMBERS)
    except BaseException as e:  # noqa: BLE001 - the class is what we are after
        return type(e)
    raise AssertionError("a map without a header was accepted")

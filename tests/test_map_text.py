"""Map text through the Game constructor: header numbers, and parse failures
reaching Python as the internal-failure exception with the exact message."""

import pytest

import tarvik_ai

NUMBERS = (1, 1, 1, 1, 10, 5, 0)
HEAD = "rows 1 cols 3 players 1\n"
EXAMPLE = "rows 3\ncols 5\nplayers 2\nm %.*.%\nm .a0b.\nm %...%\n"
U64_MAX = 2**64 - 1


@pytest.mark.parametrize(
    ("text", "width", "height", "players"),
    [
        (EXAMPLE, 5, 3, 2),
        (EXAMPLE.replace("\n", "\r\n"), 5, 3, 2),
        ("rows 3 cols 5 players 3\nm .a.b.", 5, 3, 3),
        ("rows 2\u3000cols 3\u0085players 1\nm \u00a0%\u3000\n", 3, 2, 1),
        ("players 0\nrows 1 cols 1\nrows 7 cols 7", 1, 1, 0),
        (f"rows {U64_MAX} cols 0 players 2", 0, U64_MAX, 2),
    ],
)
def test_header_numbers(text, width, height, players):
    game = tarvik_ai.Game(text, *NUMBERS)
    assert (game.width(), game.height(), game.players()) == (width, height, players)


@pytest.mark.parametrize(
    ("text", "message"),
    [
        ("", "Invalid map: missing required value 'rows' and 'cols'"),
        ("rows  3\ncols 5\nplayers 2", "Invalid map: missing required value 'rows' and 'cols'"),
        ("rows 3\ncols 5\nm x", "Invalid map: missing required value 'players'"),
        ("rows +2\ncols 5\nplayers 1", "Invalid map: missing required value 'rows' and 'cols'"),
        ("rows 100000000000000000000 cols 1 players 1",
         "Invalid map: cannot parse number '100000000000000000000': number too large"),
        ("rows 1 cols \u0663 players 1", "Invalid map: cannot parse number '\u0663': invalid digit"),
        (f"rows {2**63} cols 4 players 1",
         f"Capacity overflow: a grid of {2**63} rows and 4 columns cannot be allocated"),
        (HEAD + "m %.% *", "Invalid character value:  "),
        (HEAD + "m %\0%", "Invalid character value: \0"),
        (HEAD + "m %\u3000%", "Invalid character value: \u3000"),
        (HEAD + "# team mates\nm %", "Invalid character value: m"),
        (HEAD + "m ...a", "Cell index out of range: the grid has 3 cells but the index is 3"),
    ],
)
def test_bad_map_raises_internal_failure(text, message):
    with pytest.raises(BaseException) as info:
        tarvik_ai.Game(text, *NUMBERS)
    assert not isinstance(info.value, Exception)
    assert str(info.value) == message


@pytest.mark.parametrize("digits, quoted", [
    ("1" * 10**6, "1" * 64 + "..."),
    ("\u0663" * 1000, "\u0663" * 32 + "..."),  # two bytes each: cut between characters
])
def test_a_huge_header_number_is_cut_in_the_message(digits, quoted):
    with pytest.raises(BaseException) as info:
        tarvik_ai.Game(f"rows {digits} cols 1 players 1", *NUMBERS)
    assert str(info.value) == f"Invalid map: cannot parse number '{quoted}': " + (
        "number too large" if digits[0] == "1" else "invalid digit")

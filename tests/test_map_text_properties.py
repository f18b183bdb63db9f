"""Any text given as a map: the Game constructor either builds the game the
text describes or fails with the engine failure and the message the format
predicts (MemoryError for sizes no machine holds); start() then places what
the text says, or fails on a player the header does not count."""

from hypothesis import assume, example, given

import tarvik_ai
import mapgen

NUMBERS = (1, 1, 1, 1, 10, 5, 0)


def construct(text, engine_error):
    """Constructs a Game from `text` and checks the outcome against the model."""
    expected = mapgen.parse(text)
    assume(not expected.unsafe)
    try:
        game = tarvik_ai.Game(text, *NUMBERS)
    except MemoryError as e:
        assert expected.out_of_memory, (text, expected)
        assert e.args == ()
        return None, expected
    except engine_error as e:
        assert not isinstance(e, Exception)
        assert str(e) == expected.error, text
        return None, expected
    assert expected.error is None and not expected.out_of_memory, (text, expected)
    assert (game.height(), game.width(), game.players()) == (expected.rows, expected.cols, expected.players)
    return game, expected


def check_start(game, expected, engine_error):
    error, ants, scores = expected.start_outcome()
    try:
        state = game.start()
    except engine_error as e:
        assert str(e) == error
        return
    assert error is None
    assert [[(a.row, a.col) for a in player] for player in state.ants] == ants
    assert state.scores == scores
    assert state.hive == [0] * expected.players and state.turn == 0


@given(mapgen.valid_map_texts(startable=False))
def test_valid_map_texts_build_the_layout_they_describe(engine_error, pair):
    layout, text = pair
    expected = mapgen.parse(text)
    # The model reads the text as the generator meant it.
    assert (expected.rows, expected.cols, expected.players, expected.cells) == \
        (layout.rows, layout.cols, layout.players, layout.cells())
    game, expected = construct(text, engine_error)
    assert game is not None
    check_start(game, expected, engine_error)


@given(mapgen.any_map_texts())
@example(f"rows {2**31} cols {2**28} players 1")                 # 2**59 cells: no such memory
@example(f"rows 1 cols 1 players {mapgen.HOPELESS_PLAYERS}")
@example(f"rows {2**61} cols 4 players 1")
@example("rows 1 cols 1 players 18446744073709551616")
@example("rows 2 cols 2 players 1\nm \0")
@example("rows 2\rcols 2 players 1\rm ..\rm 0")                  # a lone CR is no line break
@example("rows ٣ cols 2 players 1")
@example("rows 1\u2028cols 3\u00a0players 1\nm \u205f.a.\u3000\r")
def test_any_text_builds_a_game_or_fails_cleanly(engine_error, text):
    game, expected = construct(text, engine_error)
    if game is not None and expected.rows * expected.cols <= 4096 and expected.players <= 10:
        check_start(game, expected, engine_error)

"""The engine's internal-failure exception class, caught by name as `tarvik.EngineError`.

The engine does not export the class, and its surface must not grow; so the
class is taken from the exception of a call that is certain to fail (an
`update` before `start`), once, at import.
"""

import tarvik_ai

_ONE_CELL = "rows 1\ncols 1\nplayers 1\nm .\n"


def _engine_error_class() -> type[BaseException]:
    game = tarvik_ai.Game(_ONE_CELL, 0, 0, 0, 0, 0, 0, 0)
    try:
        game.update([])
    except BaseException as failure:  # the class derives from BaseException on purpose
        return type(failure)
    raise RuntimeError("the engine accepted an update before start")


EngineError = _engine_error_class()

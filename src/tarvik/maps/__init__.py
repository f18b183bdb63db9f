"""Maps: the generator (exactly symmetric for 2, 4 and 8 players, fair by
measure for other counts), the checker, the decoder that reads map text by
the engine's rules, and the pool of maps shipped with the package."""

from tarvik.maps.check import CheckReport, check
from tarvik.maps.decode import Decoded, MapParseError, MapTooLarge, decode
from tarvik.maps.generate import MapError, generate
from tarvik.maps.pool import MapNotFound, load, pool_names, resolve

__all__ = ["CheckReport", "Decoded", "MapError", "MapNotFound", "MapParseError", "MapTooLarge", "check", "decode",
           "generate", "load", "pool_names", "resolve"]

"""The pool of maps shipped with the package, and map look-up by pool name
or file path.

Pool maps are the files `pool/NAME.map` beside this module (made by
`scripts/make_map_pool.py`); a name is lower-case letters, digits and dashes.
"""

from __future__ import annotations

import re
from dataclasses import dataclass
from importlib import resources
from pathlib import Path

from tarvik.maps.decode import read_header

SUFFIX = ".map"
_NAME = re.compile(r"[a-z0-9][a-z0-9-]*")


class MapNotFound(ValueError):
    """Neither a pool map nor a readable map file."""


@dataclass(frozen=True)
class PoolEntry:
    name: str
    players: int
    rows: int
    cols: int


def _pool_dir():
    return resources.files("tarvik.maps").joinpath("pool")


def pool_names() -> list[str]:
    """The names of the shipped maps, sorted."""
    folder = _pool_dir()
    if not folder.is_dir():
        return []
    names = (entry.name[:-len(SUFFIX)] for entry in folder.iterdir()
             if entry.name.endswith(SUFFIX))
    return sorted((name for name in names if _NAME.fullmatch(name)), key=_natural)


def _natural(name: str) -> list:
    """"2p-cave-64" before "10p-ring-80", "4p-cave-48" before "4p-cave-128"."""
    return [(int(part), "") if part.isdigit() else (-1, part) for part in re.split(r"(\d+)", name)]


def load(name: str) -> str:
    """The text of the pool map `name`."""
    if not isinstance(name, str) or not _NAME.fullmatch(name) or name not in pool_names():
        raise MapNotFound(f"no map named {name!r} in the pool (see `tarvik map list`)")
    return _pool_dir().joinpath(name + SUFFIX).read_text(encoding="utf-8")


def pool_entries() -> list[PoolEntry]:
    """Name, players and size of every shipped map."""
    out = []
    for name in pool_names():
        rows, cols, players = read_header(load(name))
        out.append(PoolEntry(name, players, rows, cols))
    return out


def resolve(name_or_path: str | Path) -> str:
    """The text of a map given as a file path or a pool name. An existing
    file wins over a pool map of the same name."""
    path = Path(name_or_path)
    if path.is_file():
        try:
            return path.read_text(encoding="utf-8")
        except (OSError, UnicodeDecodeError) as failure:
            raise MapNotFound(f"cannot read map file {str(path)!r}: {failure}") from None
    name = str(name_or_path)
    if _NAME.fullmatch(name) and name in pool_names():
        return load(name)
    raise MapNotFound(f"no map file or pool map named {name!r} (see `tarvik map list`)")

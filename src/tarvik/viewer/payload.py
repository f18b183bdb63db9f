"""The replay as the page reads it: one binary block, gzip-compressed and
base64-encoded, so that nothing in a replay (map text, bot names, ids) can
ever be read by the browser as markup or code.

Layout (little-endian): the magic b"TVKV", a 32-bit header length, the
header as UTF-8 JSON, then the sections the header lists, in its order, each
starting at a multiple of 8 bytes.
"""

from __future__ import annotations

import base64
import gzip
import json
import struct
import sys
from array import array
from typing import Any

from tarvik.viewer.replay import Decoded

MAGIC = b"TVKV"
FORMAT = 1
# Section name -> array typecode (the page maps "u32", "i32", "f64" to typed arrays).
TYPES = {"u32": "I", "i32": "i", "f64": "d"}


def _pad(data: bytearray) -> None:
    data.extend(b"\0" * (-len(data) % 8))


def pack(header: dict[str, Any], sections: list[tuple[str, str, list[Any]]]) -> bytes:
    """The uncompressed block: `sections` are (name, type, values)."""
    header = dict(header, format=FORMAT, sections=[[name, kind, len(values)] for name, kind, values in sections])
    head = json.dumps(header, ensure_ascii=False, separators=(",", ":")).encode()
    data = bytearray(MAGIC + struct.pack("<I", len(head)) + head)
    for _, kind, values in sections:
        _pad(data)
        packed = array(TYPES[kind], values)
        if sys.byteorder == "big":
            packed.byteswap()
        data.extend(packed.tobytes())
    return bytes(data)


def encode(block: bytes) -> str:
    """gzip (no timestamp, so that the same replay gives the same page), then base64."""
    return base64.b64encode(gzip.compress(block, compresslevel=6, mtime=0)).decode("ascii")


def sections_of(decoded: Decoded) -> list[tuple[str, str, list[Any]]]:
    return [("mapCells", "u32", decoded.map_cells), ("mapAnts", "i32", decoded.map_ants),
            ("changeStart", "u32", decoded.change_start), ("changeCell", "u32", decoded.change_cell),
            ("changeValue", "u32", decoded.change_value), ("changeAnt", "i32", decoded.change_ant),
            ("stats", "f64", decoded.stats)]

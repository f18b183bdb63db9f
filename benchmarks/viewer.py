"""Viewer page building: reading and checking a long replay in Python, against
parsing its JSON alone (the floor), on the 1,000-turn 200x200 8-player game
of the viewer's speed tests. Prints figures; never fails."""

from __future__ import annotations

import os
import sys
import tempfile
import time
from pathlib import Path

import orjson

sys.path.insert(0, str(Path(__file__).resolve().parent))
from workload import write_long_replay  # noqa: E402

from tarvik.viewer import build, decode  # noqa: E402


def main() -> None:
    with tempfile.TemporaryDirectory() as tmp:
        replay = os.path.join(tmp, "long.json")
        write_long_replay(replay)
        data = Path(replay).read_bytes()
    started = time.perf_counter()
    doc = orjson.loads(data)
    parse = time.perf_counter() - started
    started = time.perf_counter()
    decoded = decode(doc)
    decoding = time.perf_counter() - started
    started = time.perf_counter()
    page = build(doc)
    building = time.perf_counter() - started
    events = sum(len(turn["events"]) for turn in doc["turns"])
    print(f"viewer: replay {len(data) / 1e6:.1f} MB, {events} events, {len(decoded.change_cell)} cell changes")
    print(f"  JSON parse {parse * 1000:.0f} ms; decode {decoding * 1000:.0f} ms ({decoding / parse:.1f}x the parse, "
          f"{events / decoding / 1e6:.2f} M events/s); whole page {building * 1000:.0f} ms")
    print(f"  page {len(page) / 1e6:.2f} MB ({len(page) / len(data) * 100:.1f} % of the replay)")


if __name__ == "__main__":
    main()

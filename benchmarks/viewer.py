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


def tall_map_replay(path: str, rows: int) -> None:
    """A short game on a 2-column map of `rows` rows (one hill at each end)."""
    import tarvik_ai

    text = "\n".join([f"rows {rows}", "cols 2", "players 2", "m 0."] + ["m .."] * (rows - 2) + ["m .1"]) + "\n"
    game = tarvik_ai.Game(text, 4, 2, 1, 1, 3, 10, 1, path)
    game.start()
    while not game.update([]).finished:
        pass


def tall_maps() -> None:
    """Reading a replay must take time linear in its size: the page of a
    200,000-row map against one of half as many rows (linear: 2x)."""
    seconds = {}
    with tempfile.TemporaryDirectory() as tmp:
        for rows in (100_000, 200_000):
            replay = os.path.join(tmp, f"tall-{rows}.json")
            tall_map_replay(replay, rows)
            doc = orjson.loads(Path(replay).read_bytes())
            started = time.perf_counter()
            build(doc)
            seconds[rows] = time.perf_counter() - started
    print(f"viewer: page of a 200,000-row replay {seconds[200_000] * 1000:.0f} ms "
          f"({seconds[200_000] / seconds[100_000]:.1f}x the 100,000-row one; linear: 2x)")


if __name__ == "__main__":
    main()
    tall_maps()

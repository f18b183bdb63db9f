"""Starter bots. Each is a small module with an `Agent` class (`Agent(seed)(view)
-> orders`) that also runs as a program speaking the bot protocol
(`python -m tarvik.bots.NAME`)."""

from __future__ import annotations

import importlib
from collections.abc import Callable
from typing import Any

BUILTIN = ("random", "greedy", "hunter")


def create(name: str, seed: int = 0) -> Callable[[Any], Any]:
    """A fresh in-process agent of the starter bot `name`, seeded with `seed`."""
    if name not in BUILTIN:
        raise ValueError(f"unknown built-in bot {name!r} (known: {', '.join(BUILTIN)})")
    module = importlib.import_module(f"tarvik.bots.{name}")
    return module.Agent(seed)

"""The environments' Gymnasium ids, registered when `tarvik.rl` is imported:

    gymnasium.make("tarvik/Ants-v0", map=..., opponents=[...])      # SingleAgentEnv
    gymnasium.make_vec("tarvik/Ants-v0", num_envs=4)                 # Sync of SingleAgentEnv
    gymnasium.make_vec("tarvik/AntsSelfPlay-v0", num_envs=64, threads=2)   # VectorEnv

`gymnasium.make("tarvik.rl:tarvik/Ants-v0")` imports the package first.
"""

from __future__ import annotations

from typing import Any

import gymnasium

from tarvik.rl.ants_v0 import DEFAULT_MAP

SINGLE_ID = "tarvik/Ants-v0"
SELF_PLAY_ID = "tarvik/AntsSelfPlay-v0"


def make_self_play(num_envs: int, **kwargs: Any) -> Any:
    # Imported here: registering must not cost the vector module's import.
    from tarvik.rl.vector import VectorEnv
    kwargs.setdefault("map", DEFAULT_MAP)
    return VectorEnv(num_envs, **kwargs)


def register() -> None:
    """Registers both ids once (importing twice, or reloading, is harmless)."""
    registry = gymnasium.envs.registration.registry
    if SINGLE_ID not in registry:
        gymnasium.register(SINGLE_ID, entry_point="tarvik.rl.single:SingleAgentEnv",
                           kwargs={"map": DEFAULT_MAP})
    if SELF_PLAY_ID not in registry:
        gymnasium.register(SELF_PLAY_ID, vector_entry_point=make_self_play)

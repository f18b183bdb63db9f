"""The environments' Gymnasium ids, registered when `tarvik.rl` is imported:

    gymnasium.make("tarvik/Ants-v0", map=..., opponents=[...])      # SingleAgentEnv
    gymnasium.make_vec("tarvik/Ants-v0", num_envs=4)                 # Sync of SingleAgentEnv
    gymnasium.make_vec("tarvik/AntsSelfPlay-v0", num_envs=64, threads=2)   # VectorEnv
    gymnasium.make_vec("tarvik/AntsAgents-v0", num_envs=64)          # AgentVectorEnv: 64 agents

`gymnasium.make("tarvik.rl:tarvik/Ants-v0")` imports the package first.
"""

from __future__ import annotations

from typing import Any

import gymnasium

from tarvik.rl.ants_v0 import DEFAULT_MAP

SINGLE_ID = "tarvik/Ants-v0"
SELF_PLAY_ID = "tarvik/AntsSelfPlay-v0"
AGENTS_ID = "tarvik/AntsAgents-v0"


def make_self_play(num_envs: int, **kwargs: Any) -> Any:
    # Imported here: registering must not cost the vector module's import.
    from tarvik.rl.vector import VectorEnv
    kwargs.setdefault("map", DEFAULT_MAP)
    return VectorEnv(num_envs, **kwargs)


def make_agents(num_envs: int, **kwargs: Any) -> Any:
    """`num_envs` agents: num_envs / players games (a whole number of them)."""
    from tarvik.rl.agents_vector import AgentVectorEnv
    from tarvik.rl.common import game_parameters, load_map, new_games
    kwargs.setdefault("map", DEFAULT_MAP)
    players = new_games(load_map(kwargs["map"]), game_parameters({})).players  # the map's, whatever the rules
    if type(num_envs) is not int or num_envs < 1 or num_envs % players:
        raise ValueError(f"num_envs counts agents: give a positive multiple of the map's {players} players, "
                         f"not {num_envs!r}")
    return AgentVectorEnv(num_envs // players, **kwargs)


def register() -> None:
    """Registers both ids once (importing twice, or reloading, is harmless)."""
    registry = gymnasium.envs.registration.registry
    if SINGLE_ID not in registry:
        gymnasium.register(SINGLE_ID, entry_point="tarvik.rl.single:SingleAgentEnv",
                           kwargs={"map": DEFAULT_MAP})
    if SELF_PLAY_ID not in registry:
        gymnasium.register(SELF_PLAY_ID, vector_entry_point=make_self_play)
    if AGENTS_ID not in registry:
        gymnasium.register(AGENTS_ID, vector_entry_point=make_agents)

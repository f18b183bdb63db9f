"""The replay viewer: one self-contained HTML page per replay (canvas board,
timeline, players, charts, fog of war), written by `tarvik view` and by
`tarvik play --view`."""

from tarvik.viewer.page import build, default_output, write_viewer
from tarvik.viewer.replay import ReplayError, decode

__all__ = ["ReplayError", "build", "decode", "default_output", "write_viewer"]

"""The bot side of the protocol: read one JSON line, answer one JSON line.

Lets every starter bot run as a program: `run(Agent)` in its `__main__` block.
"""

from __future__ import annotations

import json
import sys
from collections.abc import Callable
from typing import Any

from tarvik.views import GameInfo, PlayerView


def run(make_agent: Callable[[int], Callable[[PlayerView], Any]], seed: int = 0) -> None:
    agent = None
    info = None
    for line in sys.stdin:
        message = json.loads(line)
        kind = message.get("type")
        if kind == "start":
            info = GameInfo.from_message(message)
            agent = make_agent(seed + info.player)
        elif kind == "turn" and agent is not None and info is not None:
            orders = agent(PlayerView.from_message(info, message))
            sys.stdout.write(json.dumps({"orders": [list(order) for order in orders]}) + "\n")
            sys.stdout.flush()
        elif kind == "end":
            return

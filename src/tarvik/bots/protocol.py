"""The bot side of the protocol (`tarvik.protocol`): read one JSON line, answer one JSON line.

Lets every starter bot run as a program: `main(Agent)` in its `__main__`
block reads `--seed N` from the command line and calls `run`. Following the
protocol's rules for bots, unknown fields and unknown message types are
ignored, and the loop ends on `end` or when stdin closes.
"""

from __future__ import annotations

import argparse
import os
import sys
from collections.abc import Callable, Sequence
from typing import Any, BinaryIO

from tarvik import protocol
from tarvik.views import GameInfo, PlayerView

Agent = Callable[[PlayerView], Any]


def run(make_agent: Callable[[int], Agent], seed: int = 0, *,
        stdin: BinaryIO | None = None, stdout: BinaryIO | None = None) -> None:
    """Plays one game over `stdin`/`stdout` (the process's own by default).
    The agent is made at `start` with `seed + player`, so that two copies of
    one bot in a match do not play alike."""
    source = stdin if stdin is not None else sys.stdin.buffer
    sink = stdout if stdout is not None else sys.stdout.buffer
    agent: Agent | None = None
    info: GameInfo | None = None
    for line in source:
        message = protocol.decode_message(line)
        kind = message.get("type")
        if kind == "start":
            info = protocol.read_start(message)
            agent = make_agent(seed + info.player)
        elif kind == "turn":
            orders: Any = []
            if agent is not None and info is not None:
                orders = agent(protocol.read_turn(info, message))
            sink.write(protocol.encode_orders(orders))
            sink.flush()
        elif kind == "end":
            return


def main(make_agent: Callable[[int], Agent], argv: Sequence[str] | None = None) -> None:
    parser = argparse.ArgumentParser(description="A starter bot speaking the tarvik bot protocol "
                                                 "(JSON lines on stdin and stdout).")
    parser.add_argument("--seed", type=int, default=0, help="seed of the bot's own randomness")
    args = parser.parse_args(argv)
    try:
        run(make_agent, args.seed)
    except BrokenPipeError:
        # The runner went away: nothing left to say, and nothing to flush at exit.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())

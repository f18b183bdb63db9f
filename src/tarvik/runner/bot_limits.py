"""What a bot program is allowed: resource limits, the caps on its output, the grace period at the end."""

from __future__ import annotations

import math
from dataclasses import dataclass

from tarvik.config import TimeControl

DEFAULT_LINE_CAP = 1 << 20     # bytes of one stdout line
DEFAULT_LOG_CAP = 4 << 20      # bytes of stderr kept in the bot's log
GRACE_SECONDS = 1.0            # to exit after the `end` message, before it is killed
_CPU_SECONDS_MAX = (1 << 31) - 1


@dataclass(frozen=True, slots=True)
class Limits:
    """Resource limits of a bot process; 0 (or None for `cpu_seconds`) keeps the resource as it is.

    `cpu_seconds=None` derives the CPU time from the time control: everything
    the clock can grant in a game, plus ten seconds for start-up and idling."""

    memory_mb: int = 4096
    cpu_seconds: int | None = None
    extra_processes: int = 64

    def cpu_for(self, time_control: TimeControl, max_turns: int) -> int:
        if self.cpu_seconds is not None:
            return self.cpu_seconds
        budget_ms = time_control.first_turn_ms + time_control.bank_ms + time_control.turn_ms * max_turns
        # A budget beyond any real game (a huge --max-turns) must still be a valid resource limit.
        return min(math.ceil(budget_ms / 1000) + 10, _CPU_SECONDS_MAX)

"""Waiting for the answers of all seats of one turn at once.

Every seat that talks through file descriptors (`ProcessSeat`) exposes the
descriptors it wants watched, a handler, and its own deadline; one `poll`
loop serves them all, so a reply is timed when it arrives rather than when
the runner gets round to that seat, and a seat that exceeds its deadline is
failed while the others keep going. Seats that answer in `ask` (in-process
agents) are not waited for.
"""

from __future__ import annotations

import math
import select
import time
from collections.abc import Sequence
from typing import Any


def wait_for_answers(seats: Sequence[Any]) -> None:
    while True:
        pending = [seat for seat in seats if getattr(seat, "waiting", False)]
        if not pending:
            return
        poller = select.poll()
        owners: dict[int, Any] = {}
        for seat in seats:
            for fd, events in getattr(seat, "poll_fds", _nothing)():
                poller.register(fd, events)
                owners[fd] = seat
        deadline = min(seat.deadline for seat in pending)
        timeout_ms = max(0.0, (deadline - time.monotonic()) * 1000.0)
        ready = poller.poll(None if math.isinf(timeout_ms) else math.ceil(timeout_ms))
        now = time.monotonic()
        for fd, events in ready:
            owners[fd].on_ready(fd, events, now)
        for seat in pending:
            seat.on_deadline(now)


def _nothing() -> list[tuple[int, int]]:
    return []

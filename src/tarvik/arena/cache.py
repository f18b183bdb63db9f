"""Answers to the busiest reads, kept for a moment.

Every open leaderboard page asks for the board every few seconds, and the
board changes only when a match finishes; computing it once a second for
everyone instead of once per request is what keeps the answers fast with
many clients. A cached answer is at most `seconds` old by `clock` (the
monotonic clock; tests give their own)."""

from __future__ import annotations

import threading
import time
from collections.abc import Callable, Hashable


class Recent:
    def __init__(self, seconds: float, clock: Callable[[], float] = time.monotonic) -> None:
        self.seconds = seconds
        self.clock = clock
        self._answers: dict[Hashable, tuple[float, bytes]] = {}
        self._lock = threading.Lock()

    def fresh(self, key: Hashable) -> bytes | None:
        """The kept answer when it is fresh; a look without waiting for the lock."""
        kept = self._answers.get(key)
        if kept is None or self.seconds <= 0 or self.clock() - kept[0] >= self.seconds:
            return None
        return kept[1]

    def get(self, key: Hashable, compute: Callable[[], bytes]) -> bytes:
        if self.seconds <= 0:
            return compute()
        with self._lock:  # one request computes; the others wait for its answer
            kept = self._answers.get(key)
            now = self.clock()
            if kept is not None and now - kept[0] < self.seconds:
                return kept[1]
            answer = compute()
            self._answers[key] = (self.clock(), answer)
            return answer

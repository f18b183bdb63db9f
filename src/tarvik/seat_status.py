"""A seat's status in a match: "ok" while it plays by the rules; otherwise
why it stopped for the rest of the game ("timeout", "crash", "invalid"),
never to change again. Results, records, journals and the arena's database
hold these words."""

from __future__ import annotations

OK, TIMEOUT, CRASH, INVALID = "ok", "timeout", "crash", "invalid"
STATUSES = (OK, TIMEOUT, CRASH, INVALID)

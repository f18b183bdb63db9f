"""The entrants of a tournament and the seats they take in one match.

An entrant is a bot command as `tarvik play` takes it (`builtin:NAME` runs in
the worker's own process, anything else as a subprocess bot), or, from Python,
an `InProcessBot`: a label and a picklable factory `factory(seed) -> agent`.
"""

from __future__ import annotations

from collections.abc import Callable
from dataclasses import dataclass
from typing import Any

from tarvik.config import TimeControl
from tarvik.runner import AgentSeat, Seat, bot_seed, make_seat
from tarvik.runner.process import DEFAULT_LINE_CAP, Limits


@dataclass(frozen=True)
class InProcessBot:
    """A Python agent as an entrant. `factory` must be a module-level function
    (it travels to worker processes by name)."""

    label: str
    factory: Callable[[int], Callable[[Any], Any]]

    def __str__(self) -> str:
        return self.label


Entrant = str | InProcessBot


def label_of(entrant: Entrant) -> str:
    return entrant.label if isinstance(entrant, InProcessBot) else entrant


def labels(entrants: list[Entrant]) -> list[str]:
    """The names the journal and the leaderboard know the entrants by: the
    command as given, with "#2", "#3"... after a command given again (a bot
    may meet itself)."""
    seen: dict[str, int] = {}
    names = []
    for entrant in entrants:
        label = label_of(entrant)
        seen[label] = seen.get(label, 0) + 1
        names.append(label if seen[label] == 1 else f"{label}#{seen[label]}")
    return names


def seat_for(entrant: Entrant, seat: int, match_seed: int, time_control: TimeControl, *,
             limits: Limits = Limits(), line_cap: int = DEFAULT_LINE_CAP, sandbox: bool | None = None) -> Seat:
    """`limits` and `line_cap` bind bot programs only, as in `tarvik play`."""
    if isinstance(entrant, InProcessBot):
        return AgentSeat(entrant.label, entrant.factory(bot_seed(match_seed, seat)), time_control)
    return make_seat(entrant, seat, match_seed, time_control, limits=limits, line_cap=line_cap, sandbox=sandbox)


def check(entrant: Entrant, time_control: TimeControl) -> None:
    """Takes a seat once and leaves it, so that a bot that cannot start is
    reported before the first match; ValueError when it cannot."""
    try:
        seat_for(entrant, 0, 0, time_control).close()
    except Exception as failure:
        raise ValueError(f"bot {label_of(entrant)!r} cannot start: {failure}") from None

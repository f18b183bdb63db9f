"""The leaderboard: a live view while a tournament runs, the final table, and
the same as JSON."""

from __future__ import annotations

import sys
import time
from typing import Any

from rich.console import Console, Group
from rich.live import Live
from rich.table import Table
from rich.text import Text

from tarvik.runner.seats import shown
from tarvik.tournament.ratings import Ratings


def table(ratings: Ratings, title: str | None = None, limit: int | None = None) -> Table:
    grid = Table(title=title, title_justify="left")
    grid.add_column("#", justify="right")
    grid.add_column("bot", overflow="fold")
    grid.add_column("rating", justify="right")
    for name in ("mu", "sigma", "games", "wins", "avg rank", "timeouts", "crashes", "invalid"):
        grid.add_column(name, justify="right")
    for place, standing in enumerate(ratings.table()[:limit], 1):
        average = standing.average_rank
        grid.add_row(str(place), shown(standing.bot), f"{standing.rating:.2f}",
                     f"{standing.mu:.2f}", f"{standing.sigma:.2f}", str(standing.games), str(standing.wins),
                     "-" if average is None else f"{average:.2f}", str(standing.timeouts),
                     str(standing.crashes), str(standing.invalid))
    return grid


def summary(ratings: Ratings) -> str:
    failed = f", {ratings.failed} failed (no result)" if ratings.failed else ""
    return (f"{ratings.matches} matches{failed}. Rating: mu - 3 sigma (skill and its uncertainty), "
            "a conservative estimate.")


def to_json(ratings: Ratings) -> dict[str, Any]:
    return {"matches": ratings.matches, "failed": ratings.failed,
            "bots": [{"rank": place, **standing.to_json(), "bot": shown(standing.bot)}
                     for place, standing in enumerate(ratings.table(), 1)]}


# Piped output keeps whole rows rather than the 80 columns of a terminal guess.
PIPED_WIDTH = 160


def show(ratings: Ratings, console: Console | None = None) -> None:
    console = console or Console(width=None if sys.stdout.isatty() else PIPED_WIDTH)
    console.print(table(ratings))
    console.print(summary(ratings))


class LiveBoard:
    """Progress and the current standings (in the order matches finished, so
    provisional) redrawn at most every `interval` seconds on a terminal; a
    plain line per finished match on stderr otherwise."""

    def __init__(self, console: Console | None = None, interval: float = 0.5, rows: int = 20) -> None:
        self.console = console or Console(stderr=True)
        self.interval, self.rows = interval, rows
        self.live: Live | None = None
        self.last = 0.0
        self.reported = 0

    def __enter__(self) -> LiveBoard:
        if self.console.is_terminal:
            # Redrawn by us, not by a thread: the process pool forks workers.
            self.live = Live(console=self.console, auto_refresh=False, transient=True)
            self.live.start()
        return self

    def __exit__(self, *_: object) -> None:
        if self.live is not None:
            self.live.stop()

    def __call__(self, progress: Any) -> None:
        if self.live is None:
            for done, entry in enumerate(progress.entries[self.reported:], self.reported + 1):
                self.console.print(_line(entry, done, progress.total), highlight=False, soft_wrap=True,
                                   markup=False)
            self.reported = len(progress.entries)
            return
        now = time.monotonic()
        if now - self.last < self.interval and len(progress.entries) < progress.total:
            return
        self.last = now
        done = len(progress.entries)
        head = Text(f"{done}/{progress.total} matches, {progress.running} running, "
                    f"{progress.failed} failed, {progress.retries} retried")
        self.live.update(Group(head, table(progress.ratings(), limit=self.rows)), refresh=True)


def _line(entry: dict[str, Any], done: int, total: int) -> str:
    head = f"[{done}/{total}] match {entry['match']} on {entry['map']}: "
    result = entry["result"]
    if result is None:
        return head + f"failed: {entry.get('error')}"
    players = sorted(zip(entry["bots"], result["players"]), key=lambda pair: pair[1]["rank"])
    return head + ", ".join(f"{p['rank']}. {shown(bot)} ({p['score']}"
                            f"{'' if p['status'] == 'ok' else ', ' + p['status']})" for bot, p in players)

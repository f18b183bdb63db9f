"""The tournament loop: plan the matches, skip those the journal already
holds, run the rest on a backend, retry failed attempts, journal every result
as soon as it is in, and rate.

A match whose attempt fails (its worker died, it went past its wall-clock
limit, it raised) is tried again, twice; after the third failure it is
journalled with `"result": null` and the error. A failed match counts as
finished: resuming does not try it again.
"""

from __future__ import annotations

import hashlib
from collections.abc import Callable
from dataclasses import asdict, dataclass, field
from pathlib import Path
from typing import Any, Protocol

from tarvik.config import GameConfig, TimeControl
from tarvik.files import write_file
from tarvik.runner.process import DEFAULT_LINE_CAP, Limits
from tarvik.runner.transcript import file_name as transcript_file_name
from tarvik.tournament import map_set
from tarvik.tournament.entrants import Entrant, check
from tarvik.tournament.entrants import labels as entrant_labels
from tarvik.tournament.job import MatchJob, Outcome
from tarvik.tournament.journal import Journal, JournalError
from tarvik.tournament.ratings import Ratings, from_entries
from tarvik.tournament.schedule import FairSchedule, Planned, RatedSchedule, make_schedule

ATTEMPTS = 3  # the first try and two retries
# Beyond any real match, and still a time every timer of the platform takes
# (a huge --max-turns would otherwise overflow them).
LONGEST_MATCH_S = 366 * 24 * 3600.0


class TournamentError(ValueError):
    """A tournament that cannot start: bad bots, maps or journal."""


class TournamentWriteError(Exception):
    """A file of the tournament could not be written (a full disk, say); the
    journal keeps every match finished before."""


class Backend(Protocol):
    slots: int

    def submit(self, job: MatchJob) -> None: ...
    def wait(self) -> list[Outcome]: ...
    def close(self, abort: bool = False) -> None: ...


@dataclass
class Tournament:
    bots: list[Entrant]
    maps: list[tuple[str, str]]  # (name, text)
    journal: Path = Path("tournament.jsonl")
    games: int | None = None
    seed: int = 0
    players_per_game: int | None = None
    config: GameConfig = field(default_factory=GameConfig)
    time_control: TimeControl = field(default_factory=TimeControl)
    # What binds bot programs (not in-process bots), as in `tarvik play`.
    limits: Limits = field(default_factory=Limits)
    line_cap: int = DEFAULT_LINE_CAP
    sandbox: bool | None = None  # None: wherever the machine can
    # Seconds one attempt may take; None derives it from the turn limits.
    match_timeout_s: float | None = None

    @property
    def labels(self) -> list[str]:
        return entrant_labels(self.bots)

    @property
    def records_dir(self) -> Path:
        """Match records go beside the journal: `NAME.jsonl` -> `NAME.records/`."""
        return self.journal.with_name(self.journal.stem + ".records")

    @property
    def transcripts_dir(self) -> Path:
        """Transcripts of failed matches and attempts: `NAME.jsonl` -> `NAME.transcripts/`."""
        return self.journal.with_name(self.journal.stem + ".transcripts")

    def wall_clock_s(self, players: int) -> float:
        """Every bot using all of its clock (asked one after another, as
        in-process bots are), plus a margin for the engine and start-up."""
        if self.match_timeout_s is not None:
            return min(self.match_timeout_s, LONGEST_MATCH_S)
        tc = self.time_control
        per_bot_ms = tc.first_turn_ms + tc.bank_ms + self.config.max_turns * tc.turn_ms
        return min(30.0 + self.config.max_turns * 0.05 + players * per_bot_ms / 1000.0, LONGEST_MATCH_S)


@dataclass
class Progress:
    """What the live display shows; `entries` are the finished matches in
    the order they finished."""

    total: int
    bots: list[str]
    entries: list[dict[str, Any]]
    running: int = 0
    retries: int = 0

    @property
    def failed(self) -> int:
        return sum(entry["result"] is None for entry in self.entries)

    def ratings(self) -> Ratings:
        return from_entries(self.entries, self.bots)


def select_maps(tournament: Tournament) -> tuple[int, list[tuple[str, str]]]:
    """The number of players per match and the maps made for that many."""
    labels = tournament.labels
    if len(labels) < 2:
        raise TournamentError("a tournament needs at least two bots")
    for bot in tournament.bots:
        try:
            check(bot, tournament.time_control)
        except ValueError as failure:
            raise TournamentError(str(failure)) from None
    if not tournament.maps:
        raise TournamentError("no maps")
    try:
        counts = {name: map_set.players(name, text) for name, text in tournament.maps}
    except ValueError as failure:
        raise TournamentError(str(failure)) from None
    per_game = tournament.players_per_game
    if per_game is None:
        distinct = set(counts.values())
        per_game = distinct.pop() if len(distinct) == 1 else len(labels)
    if per_game < 2:
        raise TournamentError("--players-per-game must be at least 2")
    if per_game > len(labels):
        raise TournamentError(f"matches of {per_game} players need at least {per_game} bots, "
                              f"but {len(labels)} were given")
    maps = [(name, text) for name, text in tournament.maps if counts[name] == per_game]
    if not maps:
        found = ", ".join(f"{name} ({count})" for name, count in counts.items())
        raise TournamentError(f"no map is for {per_game} players (maps and their players: {found})")
    return per_game, maps


def run_tournament(tournament: Tournament, backend_factory: Callable[[], Backend],
                   on_progress: Callable[[Progress], None] | None = None) -> Ratings:
    """Plays every match of the schedule that the journal does not hold yet
    and returns the ratings of the whole tournament (in match order)."""
    per_game, maps = select_maps(tournament)
    if tournament.games is not None and tournament.games < 1:
        raise TournamentError("--games must be at least 1")
    texts = dict(maps)
    schedule = make_schedule(len(tournament.bots), [name for name, _ in maps], per_game,
                             tournament.games, tournament.seed)
    try:
        journal = Journal(tournament.journal, settings(tournament, per_game, maps, schedule))
    except JournalError as failure:
        raise TournamentError(f"journal {failure}") from None
    except OSError as failure:
        raise TournamentError(f"journal {tournament.journal}: {failure.strerror or failure}") from None
    with journal:
        done: dict[int, dict[str, Any]] = {}
        for entry in journal.entries:
            done.setdefault(entry["match"], entry)
        beyond = [match for match in done if match >= schedule.games]
        if beyond:
            raise TournamentError(f"journal {tournament.journal} holds match {min(beyond)}, beyond the "
                                  f"{schedule.games} matches of this tournament: use another --journal")
        labels = tournament.labels
        progress = Progress(schedule.games, labels, list(done.values()))
        rated = Ratings(labels)
        if on_progress:
            on_progress(progress)
        backend: Backend | None = None
        aborted = True
        try:
            for number in range(schedule.rounds):
                plans = schedule.round(number, lambda bot: _mu_sigma(rated, labels[bot]),
                                       lambda bot: rated.standing(labels[bot]).games)
                _check_against_journal(plans, done, labels, tournament.journal)
                todo = [plan for plan in plans if plan.match not in done]
                if todo:
                    if backend is None:
                        backend = backend_factory()
                    _play(tournament, backend, todo, texts, journal, done, progress, on_progress)
                for plan in plans:
                    rated.apply(done[plan.match])
            aborted = False
        finally:
            if backend is not None:
                backend.close(abort=aborted)
    return rated


def settings(tournament: Tournament, per_game: int, maps: list[tuple[str, str]],
             schedule: FairSchedule | RatedSchedule) -> dict[str, Any]:
    """Everything that decides how a match of this tournament is played, for
    the journal to hold it to. The number of matches is not in it: raising
    it extends a tournament, whose earlier matches stay as they were."""
    game = tournament.config.as_dict()
    del game["seed"]  # each match has its own, derived from the tournament's
    return {"game": game, "clock": asdict(tournament.time_control),
            "bot_limits": {**asdict(tournament.limits), "line_cap": tournament.line_cap},
            "players_per_game": per_game, "bots": tournament.labels,
            "maps": [{"name": name, "sha256": hashlib.sha256(text.encode()).hexdigest()} for name, text in maps],
            "seed": tournament.seed,
            "schedule": "fair rotation" if isinstance(schedule, FairSchedule) else "matchmaking"}


def _mu_sigma(ratings: Ratings, label: str) -> tuple[float, float]:
    standing = ratings.standing(label)
    return standing.mu, standing.sigma


def _check_against_journal(plans: list[Planned], done: dict[int, dict[str, Any]], labels: list[str],
                           path: Path) -> None:
    for plan in plans:
        entry = done.get(plan.match)
        if entry is None:
            continue
        planned = (plan.map_name, plan.seed, [labels[bot] for bot in plan.bots])
        journalled = (entry.get("map"), entry.get("seed"), entry.get("bots"))
        if journalled != planned:
            raise TournamentError(
                f"journal {path} holds a different match {plan.match} (map {entry.get('map')}, "
                f"seed {entry.get('seed')}, bots {entry.get('bots')}) than this tournament plans "
                f"(map {plan.map_name}, seed {plan.seed}, bots {planned[2]}): use another --journal "
                "or the same command as before")


def _play(tournament: Tournament, backend: Backend, todo: list[Planned], texts: dict[str, str],
          journal: Journal, done: dict[int, dict[str, Any]], progress: Progress,
          on_progress: Callable[[Progress], None] | None) -> None:
    jobs = {plan.match: _job(tournament, plan, texts) for plan in todo}
    plans = {plan.match: plan for plan in todo}
    waiting = list(jobs)
    attempts: dict[int, int] = dict.fromkeys(jobs, 0)
    running = 0
    while waiting or running:
        while waiting and running < backend.slots:
            match = waiting.pop(0)
            attempts[match] += 1
            backend.submit(jobs[match])
            running += 1
        progress.running = running
        for outcome in backend.wait():
            running -= 1
            transcripts = _write_transcripts(tournament, outcome, attempts[outcome.match])
            if outcome.error is not None and attempts[outcome.match] < ATTEMPTS:
                waiting.insert(0, outcome.match)
                progress.retries += 1
                continue
            entry = _entry(tournament, plans[outcome.match], jobs[outcome.match], outcome)
            if transcripts is not None:
                entry["transcripts"] = transcripts
            try:
                journal.append(entry)
            except OSError as failure:
                raise TournamentWriteError(_cannot_write(journal.path, failure)) from None
            done[outcome.match] = entry
            progress.entries.append(entry)
        progress.running = running
        if on_progress:
            on_progress(progress)


def _job(tournament: Tournament, plan: Planned, texts: dict[str, str]) -> MatchJob:
    return MatchJob(plan.match, plan.map_name, texts[plan.map_name], plan.seed,
                    tuple(tournament.bots[bot] for bot in plan.bots), tournament.config,
                    tournament.time_control, tournament.wall_clock_s(len(plan.bots)), tournament.limits,
                    tournament.line_cap, tournament.sandbox)


def _entry(tournament: Tournament, plan: Planned, job: MatchJob, outcome: Outcome) -> dict[str, Any]:
    names = tournament.labels
    entry: dict[str, Any] = {"match": plan.match, "map": plan.map_name, "seed": plan.seed,
                             "bots": [names[bot] for bot in plan.bots], "result": outcome.result,
                             "record": None}
    if outcome.error is not None:
        entry["error"] = outcome.error
    elif outcome.record is not None:
        entry["record"] = _write_record(tournament, plan.match, outcome.record)
    return entry


def _write_record(tournament: Tournament, match: int, record: bytes) -> str:
    """Writes the record whole and returns its path relative to the
    journal's directory."""
    folder = tournament.records_dir
    path = folder / f"match-{match:06d}.json"
    try:
        folder.mkdir(parents=True, exist_ok=True)
        write_file(path, record)
    except OSError as failure:
        raise TournamentWriteError(_cannot_write(path, failure)) from None
    return f"{folder.name}/{path.name}"


def _write_transcripts(tournament: Tournament, outcome: Outcome, attempt: int) -> str | None:
    """Writes the seats' transcripts of a failed attempt or match
    (`match-000042-attempt-1/player0.jsonl.xz`, ...); returns their folder
    relative to the journal's directory, or None when there are none."""
    if not outcome.transcripts:
        return None
    folder = tournament.transcripts_dir / f"match-{outcome.match:06d}-attempt-{attempt}"
    try:
        folder.mkdir(parents=True, exist_ok=True)
        for player, data in enumerate(outcome.transcripts):
            write_file(folder / transcript_file_name(player), data)
    except OSError as failure:
        raise TournamentWriteError(_cannot_write(folder, failure)) from None
    return f"{tournament.transcripts_dir.name}/{folder.name}"


def _cannot_write(path: Path, failure: OSError) -> str:
    return f"cannot write {path}: {failure.strerror or failure}"

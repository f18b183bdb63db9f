"""The arena's play side: match throughput against `tarvik tournament`, and
SIGKILL at random moments.

1. Throughput: the same built bot packages (python, cpp, javascript, and
   python again) and the same map, MATCHES matches of 2 players, played by
   `tarvik tournament --jobs JOBS` (a process of its own, journal and records
   written) and by the arena's play side with JOBS local workers (records and
   compressed replays written, every result and rating committed to SQLite).
   Each is timed from its start to its MATCHES-th finished match; they take
   turns, ROUNDS rounds, and each one's best round counts (the machine is
   shared). Target: the arena within 10 % of the tournament.
2. SIGKILL: the play side in a process of its own, killed with SIGKILL at a
   random moment KILLS times while matches run, restarted each time, then
   run until every interrupted match is finished. After every kill: no
   finished match lost or changed, none counted twice (each bot's games
   equal its seats in finished matches), no process of it left.
"""

from __future__ import annotations

import os
import random
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from sqlalchemy import func, select

from tarvik.arena import play, ratings
from tarvik.arena.db import connect, migrate, session_factory
from tarvik.arena.models import Bot, BotVersion, Match, MatchPlayer, User
from tarvik.arena.settings import Settings
from tarvik.packages import build_package

ROOT = Path(__file__).resolve().parent.parent
MATCHES = int(os.environ.get("TARVIK_BENCH_MATCHES", "24"))
ROUNDS = int(os.environ.get("TARVIK_BENCH_ROUNDS", "2"))
JOBS = int(os.environ.get("TARVIK_BENCH_JOBS", "2"))
KILLS = int(os.environ.get("TARVIK_BENCH_KILLS", "20"))
MAP = "2p-cave-64"
MAX_TURNS = 150
LANGUAGES = ("python", "cpp", "javascript", "python")


def build_all(work: Path) -> list[Path]:
    built = []
    for number, language in enumerate(LANGUAGES):
        result = build_package(str(ROOT / "examples" / "packages" / language), str(work / f"built-{number}"))
        assert result.ok, result.log
        built.append(Path(result.output))
    return built


def arena_with(data: Path, packages: list[Path]) -> tuple[Settings, object]:
    """A data directory whose bots are ready, built in `packages`."""
    settings = Settings(data=data, workers=JOBS)
    data.mkdir()
    engine = connect(settings.database_url)
    migrate(engine)
    sessions = session_factory(engine)
    with sessions() as session:
        user = User(username="bench", password_hash="-")
        session.add(user)
        session.flush()
        for number, package in enumerate(packages):
            start = ratings.initial()
            bot = Bot(owner_id=user.id, name=f"bot{number}", mu=start.mu, sigma=start.sigma)
            session.add(bot)
            session.flush()
            version = BotVersion(bot_id=bot.id, version=1, status="ready", archive_path="-", archive_sha256="0" * 64,
                                 build_path=str(package))
            session.add(version)
            session.flush()
            bot.active_version_id = version.id
        session.commit()
    return settings, engine


def finished(sessions) -> int:
    with sessions() as session:
        return session.scalar(select(func.count()).select_from(Match).where(Match.status == "finished")) or 0


def arena_round(work: Path, packages: list[Path]) -> float:
    settings, engine = arena_with(work / f"arena-{time.monotonic_ns()}", packages)
    sessions = session_factory(engine)
    started = time.monotonic()
    running = play.start(settings, engine, play.PlayOptions(maps=(MAP,), max_turns=MAX_TURNS, poll_s=0.1))
    try:
        while finished(sessions) < MATCHES:
            time.sleep(0.05)
        elapsed = time.monotonic() - started
    finally:
        running.stop()
        engine.dispose()
    return elapsed


def tournament_round(work: Path, packages: list[Path]) -> float:
    journal = work / f"tournament-{time.monotonic_ns()}.jsonl"
    started = time.monotonic()
    subprocess.run([sys.executable, "-m", "tarvik", "tournament", *map(str, packages), "--maps", MAP,
                    "--games", str(MATCHES), "--jobs", str(JOBS), "--max-turns", str(MAX_TURNS),
                    "--sandbox", "on", "--journal", str(journal)], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return time.monotonic() - started


def throughput(work: Path, packages: list[Path]) -> None:
    best = {"tournament": float("inf"), "arena": float("inf")}
    for _ in range(ROUNDS):
        best["tournament"] = min(best["tournament"], tournament_round(work, packages))
        best["arena"] = min(best["arena"], arena_round(work, packages))
    for name, seconds in best.items():
        print(f"{name:>10}: {MATCHES} matches in {seconds:6.2f} s, {MATCHES / seconds * 60:6.1f} matches a minute")
    print(f"arena / tournament time: {best['arena'] / best['tournament']:.3f} (target at most 1.10)")


# SIGKILL


SCRIPT = ROOT / "tests" / "arena_play_process.py"


def state(sessions):
    with sessions() as session:
        matches = {match.id: (match.status, match.finished_at) for match in session.scalars(select(Match))}
        seats = dict(session.execute(select(MatchPlayer.bot_id, func.count()).join(Match)
                                     .where(Match.status == "finished").group_by(MatchPlayer.bot_id)).all())
        games = {bot: games for bot, games in session.execute(select(Bot.id, Bot.games)) if games or bot in seats}
    return matches, seats, games


def alive_with(token: str) -> int:
    count = 0
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat", "rb") as stat:
                if stat.read().rsplit(b")", 1)[1].split()[0] == b"Z":
                    continue
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                count += token.encode() in cmdline.read()
        except (OSError, IndexError):
            pass
    return count


def launch(settings: Settings) -> subprocess.Popen:
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
    return subprocess.Popen([sys.executable, str(SCRIPT), str(settings.data), settings.database_url, "2",
                             str(JOBS)], env=env, stdout=subprocess.DEVNULL)


def kills(work: Path, packages: list[Path]) -> None:
    settings, engine = arena_with(work / "killed", packages)
    sessions = session_factory(engine)
    rng = random.Random(20)
    token = str(settings.data)
    interrupted: set[int] = set()
    lost = twice = left_behind = 0
    for _ in range(KILLS):
        before, _, _ = state(sessions)
        process = launch(settings)
        time.sleep(rng.uniform(1.0, 6.0))
        process.send_signal(signal.SIGKILL)
        process.wait()
        deadline = time.monotonic() + 30
        while alive_with(token) and time.monotonic() < deadline:
            time.sleep(0.1)
        left_behind += alive_with(token) > 0
        after, seats, games = state(sessions)
        lost += sum(after.get(match) != done for match, done in before.items() if done[0] == "finished")
        twice += games != seats
        interrupted |= {match for match, (status, _) in after.items() if status == "running"}
    process = launch(settings)
    while any(state(sessions)[0][match][0] not in ("finished", "failed") for match in interrupted):
        time.sleep(0.5)
    process.send_signal(signal.SIGTERM)
    process.wait()
    matches, seats, games = state(sessions)
    replayed = sum(matches[match][0] == "finished" for match in interrupted)
    twice += games != seats
    print(f"SIGKILL {KILLS} times: {sum(s == 'finished' for s, _ in matches.values())} matches finished, "
          f"{len(interrupted)} interrupted, {replayed} of them played again, "
          f"{sum(s == 'failed' for s, _ in matches.values())} failed for good")
    print(f"finished matches lost or changed: {lost}; counts off (counted twice or missing): {twice}; "
          f"kills that left a process behind: {left_behind}")
    engine.dispose()


def main() -> None:
    with tempfile.TemporaryDirectory(prefix="tarvik-bench-arena-") as folder:
        work = Path(folder)
        packages = build_all(work)
        throughput(work, packages)
        kills(work, packages)


if __name__ == "__main__":
    main()

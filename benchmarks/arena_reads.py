"""Arena reads under load: the leaderboard and the match lists, served by a
real uvicorn server (a child process, the web app alone) over a database of
1,000 bots and 100,000 finished matches, on SQLite and on PostgreSQL.

Load: 100 concurrent clients, each sending one request after another at a
steady pace (open loop: a client sends on its schedule, whether or not the
server has caught up, as browsers with the live leaderboard open do), over
a mix of the leaderboard, the latest matches and one bot's matches. Printed:
p50, p99 and the maximum latency per endpoint, and the requests per second
the server kept up with. Target: p99 under 50 ms. A second, closed-loop run
(each client sends again as soon as it has its answer) shows the most the
server does on this machine, for information.

The fixture rows go in with bulk SQL inserts, not through the API.
With `--servers N` (PostgreSQL only) N server processes share the one
database and the clients are spread over them, as behind a load balancer.

`python benchmarks/arena_reads.py [--seconds S] [--rate R] [--only sqlite|postgresql] [--servers N]`
"""

from __future__ import annotations

import argparse
import asyncio
import os
import random
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from datetime import UTC, datetime, timedelta
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests"))

BOTS = 1000
USERS = 100
MATCHES = 100_000
CLIENTS = 100
CHUNK = 5000


def fill(url: str) -> None:
    from sqlalchemy import insert

    from tarvik.arena.db import connect, migrate
    from tarvik.arena.models import Bot, BotVersion, Match, MatchPlayer, User

    engine = connect(url)
    migrate(engine)
    rng = random.Random(7)
    now = datetime.now(UTC)
    with engine.begin() as db:
        db.execute(insert(User), [{"id": u + 1, "username": f"user{u}", "password_hash": "-", "is_admin": False,
                                   "disabled": False, "created_at": now} for u in range(USERS)])
        db.execute(insert(Bot), [{"id": b + 1, "owner_id": b % USERS + 1, "name": f"bot{b}", "language": "python",
                                  "created_at": now, "disabled": False, "active_version_id": b + 1,
                                  "mu": rng.gauss(25, 3), "sigma": rng.uniform(1, 8), "games": 0}
                                 for b in range(BOTS)])
        db.execute(insert(BotVersion), [{"id": b + 1, "bot_id": b + 1, "version": 1, "status": "ready",
                                         "language": "python", "submitted_at": now, "log": "",
                                         "archive_path": "-", "archive_sha256": "0" * 64, "attempts": 0}
                                        for b in range(BOTS)])
        start = now - timedelta(days=30)
        for first in range(0, MATCHES, CHUNK):
            matches, players = [], []
            for m in range(first + 1, min(first + CHUNK, MATCHES) + 1):
                matches.append({"id": m, "map_name": "2p-cave-32", "seed": m, "status": "finished",
                                "created_at": start, "attempts": 1,
                                "finished_at": start + timedelta(seconds=m * 25), "turns": 300,
                                "finished_reason": "TurnLimit", "record_path": None, "replay_path": None})
                seated = rng.sample(range(1, BOTS + 1), rng.choice((2, 2, 4)))
                for seat, bot in enumerate(seated):
                    players.append({"match_id": m, "seat": seat, "bot_id": bot, "version_id": bot,
                                    "rank": seat + 1, "score": 3 - seat, "status": "ok",
                                    "mu_after": 25.0, "sigma_after": 5.0})
            db.execute(insert(Match), matches)
            db.execute(insert(MatchPlayer), players)
    # Planner statistics, as a server that has run a while has them (the arena
    # refreshes SQLite's itself; PostgreSQL's autovacuum does it there).
    with engine.connect() as db:
        db.exec_driver_sql("ANALYZE")
        db.commit()
    engine.dispose()


def serve(data: str, url: str, port: int) -> None:
    """The child process: the web app alone on uvicorn."""
    import uvicorn

    from tarvik.arena.app import create_app
    from tarvik.arena.db import connect
    from tarvik.arena.settings import Settings

    settings = Settings(data=Path(data), database=url, port=port)
    engine = connect(settings.database_url, pool_size=20, max_overflow=20)
    uvicorn.run(create_app(settings, engine, secret=b"x" * 32), host="127.0.0.1", port=port, log_level="warning")


MIX = [("leaderboard", "/api/v1/leaderboard"), ("matches", "/api/v1/matches?limit=50"),
       ("bot matches", "/api/v1/matches?bot={bot}&limit=50")]


async def fetch(reader: asyncio.StreamReader, writer: asyncio.StreamWriter, path: str) -> None:
    """One GET on a kept-alive connection, read to the end of its body."""
    writer.write(f"GET {path} HTTP/1.1\r\nHost: arena\r\n\r\n".encode())
    head = await reader.readuntil(b"\r\n\r\n")
    status = head[9:12]
    if status != b"200":
        raise RuntimeError(f"GET {path}: {head.decode(errors='replace').splitlines()[0]}")
    length = next(int(line.split(b":", 1)[1]) for line in head.split(b"\r\n")
                  if line.lower().startswith(b"content-length:"))
    await reader.readexactly(length)


async def load(host: str, ports: list[int], seconds: float,
               rate: float | None) -> tuple[dict[str, list[float]], float]:
    """`rate` requests per second per client (open loop), or None: back to
    back. Each client keeps one connection, as a browser does; the requests
    are written by hand so that the load generator costs little beside the
    server on the same cores."""
    latencies: dict[str, list[float]] = {}
    started = time.perf_counter()
    end = started + seconds

    async def one_client(number: int) -> None:
        rng = random.Random(number)
        reader, writer = await asyncio.open_connection(host, ports[number % len(ports)])
        following = started + (rng.random() / rate if rate else 0.0)
        try:
            while True:
                if rate:
                    await asyncio.sleep(max(0.0, following - time.perf_counter()))
                if time.perf_counter() >= end:
                    return
                name, path = rng.choice(MIX)
                if name == "bot matches":
                    path = path.format(bot=rng.randint(1, BOTS))
                sent = time.perf_counter()
                await fetch(reader, writer, path)
                latencies.setdefault(name, []).append(time.perf_counter() - sent)
                if rate:
                    following += 1.0 / rate
        finally:
            writer.close()

    await asyncio.gather(*(one_client(n) for n in range(CLIENTS)))
    elapsed = time.perf_counter() - started
    return latencies, sum(len(v) for v in latencies.values()) / elapsed


def report(kind: str, title: str, latencies: dict[str, list[float]], throughput: float) -> None:
    print(f"  {kind:10} {title}: {throughput:7.0f} requests/s")
    for name, values in sorted(latencies.items()):
        values.sort()
        p99 = values[min(len(values) - 1, int(len(values) * 0.99))]
        print(f"    {name:12} n={len(values):6d}  p50 {statistics.median(values) * 1000:7.1f} ms  "
              f"p99 {p99 * 1000:7.1f} ms  max {values[-1] * 1000:7.1f} ms")


def free_port() -> int:
    import socket
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def bench(kind: str, url: str, data: str, seconds: float, rate: float, servers: int = 1) -> None:
    import httpx

    begun = time.perf_counter()
    fill(url)
    print(f"  {kind:10} fixture: {BOTS} bots, {MATCHES} matches in {time.perf_counter() - begun:.1f} s")
    ports = [free_port() for _ in range(servers)]
    started = [subprocess.Popen([sys.executable, __file__, "--serve", data, url, str(port)]) for port in ports]
    if servers > 1:
        kind = f"{kind} x{servers}"
    try:
        for port, server in zip(ports, started):
            deadline = time.monotonic() + 60
            while True:
                try:
                    httpx.get(f"http://127.0.0.1:{port}/api/v1/health").raise_for_status()
                    break
                except httpx.HTTPError:
                    if time.monotonic() > deadline or server.poll() is not None:
                        raise RuntimeError("the server did not start") from None
                    time.sleep(0.1)
        asyncio.run(load("127.0.0.1", ports, 2.0, rate))  # warm the caches and the connections
        report(kind, f"open loop, {CLIENTS} clients x {rate:g}/s",
               *asyncio.run(load("127.0.0.1", ports, seconds, rate)))
        report(kind, f"closed loop, {CLIENTS} clients", *asyncio.run(load("127.0.0.1", ports, seconds / 2, None)))
    finally:
        for server in started:
            server.send_signal(signal.SIGTERM)
        for server in started:
            server.wait(timeout=60)


def main() -> None:
    if len(sys.argv) == 5 and sys.argv[1] == "--serve":
        serve(sys.argv[2], sys.argv[3], int(sys.argv[4]))
        return
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=20.0)
    parser.add_argument("--rate", type=float, default=1.0, help="requests per second of each client")
    parser.add_argument("--only", choices=("sqlite", "postgresql"))
    parser.add_argument("--servers", type=int, default=1,
                        help="servers sharing the database (PostgreSQL only when more than one)")
    args = parser.parse_args()
    if args.servers > 1 and args.only != "postgresql":
        parser.error("--servers above 1 needs --only postgresql: a SQLite data directory has one server")
    print(f"arena reads: {BOTS} bots, {MATCHES} matches, {CLIENTS} clients; {os.cpu_count()} CPUs")
    with tempfile.TemporaryDirectory(prefix="tarvik-arena-bench-") as data:
        if args.only in (None, "sqlite"):
            bench("sqlite", f"sqlite:///{data}/arena.db", data, args.seconds, args.rate)
        if args.only in (None, "postgresql"):
            from postgres_server import PostgresServer

            postgres = PostgresServer()
            try:
                postgres.start()
                bench("postgresql", postgres.create_database(), data, args.seconds, args.rate, args.servers)
            finally:
                postgres.stop()


if __name__ == "__main__":
    main()

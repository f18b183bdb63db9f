"""`/metrics` scraped from a live server: requests by route template and
status (a hostile path never becomes a label), builds and matches from the
database and from this server's own work, workers alive; served apart on
its own address when asked, and then not on the public one."""

from __future__ import annotations

import io
import sys
import zipfile

import httpx
from arena_live import LiveArena, free_port
from arena_play_kit import PACKAGES, Arena, wait_for
from prometheus_client.parser import text_string_to_metric_families

from tarvik.arena import leases, metrics
from tarvik.arena.models import BotVersion

PASSWORD = "a long enough password"


def zipped(directory) -> bytes:
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as bundle:
        for path in sorted(directory.rglob("*")):
            if path.is_file():
                bundle.write(path, path.relative_to(directory).as_posix())
    return buffer.getvalue()


def scrape(url: str) -> dict[tuple[str, frozenset], float]:
    answer = httpx.get(url, timeout=30)
    assert answer.status_code == 200 and answer.headers["content-type"].startswith("text/plain")
    return {(sample.name, frozenset(sample.labels.items())): sample.value
            for family in text_string_to_metric_families(answer.text) for sample in family.samples}


def value(samples, name: str, **labels: str) -> float:
    return samples.get((name, frozenset(labels.items())), 0.0)


def test_a_live_server_reports_requests_builds_and_matches(tmp_path):
    port, metrics_port = free_port(), free_port()
    server = LiveArena([sys.executable, "-m", "tarvik", "arena", "serve", "--data", str(tmp_path / "data"),
                        "--port", str(port), "--workers", "1", "--maps", "2p-cave-32", "--max-turns", "40",
                        "--metrics-address", f"127.0.0.1:{metrics_port}"], tmp_path / "data", port)
    scraped = f"http://127.0.0.1:{metrics_port}/metrics"
    try:
        with httpx.Client(base_url=server.url, timeout=60) as client:
            assert client.post("/api/v1/users", json={"username": "alice", "password": PASSWORD}).status_code == 201
            token = client.post("/api/v1/tokens", json={"username": "alice", "password": PASSWORD}).json()["token"]
            for name in ("one", "two"):
                assert client.post("/api/v1/bots", headers={"Authorization": f"Bearer {token}"},
                                   data={"name": name},
                                   files={"package": ("bot.zip", zipped(PACKAGES / "python"))}).status_code == 201
            assert client.get("/api/v1/bots/424242").status_code == 404
            assert client.get("/no/such/page-hostile-label").status_code == 404
            assert client.get("/metrics").status_code == 404  # served apart: not to the public

            def played():
                samples = scrape(scraped)
                return samples if value(samples, "tarvik_arena_matches_played_total", result="finished") else None

            samples = wait_for(played, timeout=600)
        text = httpx.get(scraped, timeout=30).text
    finally:
        code, output = server.stop()
    assert code == 0, output
    assert value(samples, "tarvik_arena_http_requests_total", method="POST", route="/api/v1/users",
                 status="201") == 1
    assert value(samples, "tarvik_arena_http_requests_total", method="POST", route="/api/v1/bots",
                 status="201") == 2
    assert value(samples, "tarvik_arena_http_requests_total", method="GET", route="/api/v1/bots/{bot_id}",
                 status="404") == 1
    assert value(samples, "tarvik_arena_http_requests_total", method="GET", route="unmatched", status="404") == 1
    assert "hostile" not in text and "424242" not in text
    assert value(samples, "tarvik_arena_http_request_duration_seconds_count", method="POST",
                 route="/api/v1/users") == 1
    assert value(samples, "tarvik_arena_builds", status="ready") == 2
    assert value(samples, "tarvik_arena_builds_done_total", result="ready") == 2
    assert value(samples, "tarvik_arena_build_duration_seconds_count") == 2
    assert value(samples, "tarvik_arena_matches", status="finished") >= 1
    assert value(samples, "tarvik_arena_match_duration_seconds_count") >= 1
    assert value(samples, "tarvik_arena_workers_alive") == 1
    assert value(samples, "tarvik_arena_database_up") == 1


def test_a_lease_taken_over_is_counted(tmp_path):
    arena = Arena(tmp_path / "data", f"sqlite:///{tmp_path / 'arena.db'}")
    try:
        arena.upload(arena.bot(arena.user("alice"), "one"), PACKAGES / "python")
        before = metrics.PROCESS.get_sample_value("tarvik_arena_lease_expiries_total", {"kind": "build"}) or 0
        assert leases.claim(arena.sessions, BotVersion, "first", -1.0, 1)  # a lease already run out
        assert leases.claim(arena.sessions, BotVersion, "second", 60.0, 1)
        assert not leases.claim(arena.sessions, BotVersion, "third", 60.0, 1)  # held: nothing to take
        after = metrics.PROCESS.get_sample_value("tarvik_arena_lease_expiries_total", {"kind": "build"})
        assert after == before + 1
    finally:
        arena.close()

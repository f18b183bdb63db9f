"""The meters of this process (requests, matches and builds it played,
leases it took over), in one process-wide registry that `/metrics` reads
(`tarvik.arena.metrics`). Apart from it, so that the play side counts
without importing the web side."""

from __future__ import annotations

from prometheus_client import CollectorRegistry, Counter, Gauge, Histogram

PROCESS = CollectorRegistry()
REQUESTS = Counter("tarvik_arena_http_requests", "HTTP requests answered, by route template and status",
                   ["method", "route", "status"], registry=PROCESS)
REQUEST_SECONDS = Histogram("tarvik_arena_http_request_duration_seconds",
                            "Time from a request's arrival to the end of its answer, by route template",
                            ["method", "route"], registry=PROCESS)
MATCHES_PLAYED = Counter("tarvik_arena_matches_played", "Match attempts this server ended, by result "
                         "(finished, failed, dropped: its lease was taken over meanwhile)", ["result"],
                         registry=PROCESS)
MATCH_SECONDS = Histogram("tarvik_arena_match_duration_seconds", "Time from a match's claim to its result",
                          buckets=(1, 2.5, 5, 10, 30, 60, 120, 300, 600, 1800, 3600), registry=PROCESS)
BUILDS_DONE = Counter("tarvik_arena_builds_done", "Builds this server ended, by result (ready, failed)",
                      ["result"], registry=PROCESS)
BUILD_SECONDS = Histogram("tarvik_arena_build_duration_seconds", "Time from a build's claim to its verdict",
                          buckets=(1, 2.5, 5, 10, 30, 60, 120, 300, 600, 1800), registry=PROCESS)
LEASE_EXPIRIES = Counter("tarvik_arena_lease_expiries", "Matches and builds this server took over after "
                         "their holder's lease ran out", ["kind"], registry=PROCESS)
WORKERS_ALIVE = Gauge("tarvik_arena_workers_alive", "Match workers alive in this server (Ray: the cluster's CPUs)",
                      registry=PROCESS)

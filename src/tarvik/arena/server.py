"""One arena process: the play side started beside the web app on uvicorn,
and both stopped cleanly on SIGINT or SIGTERM."""

from __future__ import annotations

import signal
from typing import Any

from sqlalchemy import Engine

from tarvik.arena.settings import Settings


def serve(settings: Settings, engine: Engine, app: Any, forwarded_allow_ips: str | None = None,
          play_options: Any = None) -> bool:
    """Runs until SIGINT or SIGTERM; False when the server could not start
    (its port taken, say). Proxy headers are believed only from
    `forwarded_allow_ips`, and from nobody when it is None."""
    import uvicorn

    from tarvik.arena import logs, metrics, play

    logs.configure(settings.log_level, settings.log_format)
    # uvicorn keeps the logging configured above; requests are logged by the app, with their latency.
    config = uvicorn.Config(app, host=settings.host, port=settings.port,
                            proxy_headers=forwarded_allow_ips is not None,
                            forwarded_allow_ips=forwarded_allow_ips or "", server_header=False,
                            log_config=None, log_level=settings.log_level, access_log=False)
    server = uvicorn.Server(config)
    running = play.start(settings, engine, play_options)
    app.state.heartbeats = running.heartbeats  # for /api/v1/ready
    stop_metrics = (metrics.serve_apart(settings.metrics_address, metrics.registry_of(app))
                    if settings.metrics_address else None)
    # uvicorn shuts down on these signals and then raises them again with the
    # handlers it found: these, so that the play side is stopped below instead
    # of the process dying with its workers still running.
    previous = {number: signal.signal(number, _noted) for number in (signal.SIGINT, signal.SIGTERM)}
    try:
        server.run()
    finally:
        running.stop()
        if stop_metrics is not None:
            stop_metrics()
        for number, handler in previous.items():
            signal.signal(number, handler)
    return bool(server.started)


def _noted(number: int, frame: Any) -> None:
    """The signal was uvicorn's to act on; it has."""

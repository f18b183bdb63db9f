"""Serving one page on the loopback interface until interrupted."""

from __future__ import annotations

import http.server
from collections.abc import Callable

HOST = "127.0.0.1"


def make_server(page: bytes, port: int = 0) -> http.server.ThreadingHTTPServer:
    """A server that answers `/` (and `/index.html`) with `page` and 404 to anything else."""

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self) -> None:  # noqa: N802 (the standard library's name)
            self._answer(include_body=True)

        def do_HEAD(self) -> None:  # noqa: N802
            self._answer(include_body=False)

        def _answer(self, include_body: bool) -> None:
            if self.path.split("?", 1)[0] not in ("/", "/index.html"):
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(page)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            if include_body:
                self.wfile.write(page)

        def log_message(self, format: str, *args: object) -> None:  # noqa: A002
            pass  # the page is the only thing served; a log of it is noise

    server = http.server.ThreadingHTTPServer((HOST, port), Handler)
    server.daemon_threads = True
    return server


def serve(page: bytes, port: int, announce: Callable[[str], None]) -> None:
    """Serves until Ctrl-C (KeyboardInterrupt), then closes the socket."""
    server = make_server(page, port)
    try:
        announce(f"http://{HOST}:{server.server_address[1]}/")
        server.serve_forever()
    finally:
        server.server_close()

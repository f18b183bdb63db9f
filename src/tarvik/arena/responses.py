"""An error as its asker reads it: JSON under /api, a page elsewhere."""

from __future__ import annotations

from fastapi import Request
from fastapi.responses import JSONResponse, Response

from tarvik.arena import web


def error_response(request: Request, status: int, message: str, headers: dict[str, str] | None = None) -> Response:
    if request.url.path.startswith("/api/") or request.url.path == "/api":
        return JSONResponse({"error": message}, status_code=status, headers=headers)
    return web.error_page(request, status, message, headers)

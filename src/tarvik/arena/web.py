"""The arena's pages (server-rendered with Jinja, autoescaped)."""

from __future__ import annotations

import html

from fastapi import APIRouter, FastAPI, Request
from fastapi.responses import HTMLResponse, Response

router = APIRouter()


def mount_static(app: FastAPI) -> None:
    pass


def error_page(request: Request, status: int, message: str, headers: dict[str, str] | None = None) -> Response:
    return HTMLResponse(f"<!doctype html><title>{status}</title><p>{html.escape(message)}</p>", status, headers)

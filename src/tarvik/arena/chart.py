"""The rating chart of a bot's page: its score after each rated match, as the
geometry of an SVG drawing (axes with labelled ticks, a line, a point per
match with its tooltip), so that the template only places what is worked out
here."""

from __future__ import annotations

from datetime import datetime
from typing import Any

from tarvik.arena.reads import when

WIDTH, HEIGHT = 600.0, 200.0
LEFT, RIGHT, TOP, BOTTOM = 56.0, 12.0, 10.0, 34.0  # room for the tick labels
Y_TICKS = 4


def rating_chart(history: list[tuple[datetime | None, float | None, float | None]]) -> dict[str, Any] | None:
    """The score (mu - 3 sigma) after each match, oldest first; None without a rated match."""
    rated = [(moment, mu - 3.0 * sigma) for moment, mu, sigma in history if mu is not None and sigma is not None]
    if not rated:
        return None
    scores = [score for _, score in rated]
    low, high = min(scores), max(scores)
    if high - low < 1e-9:
        low, high = low - 1.0, high + 1.0
    inner_w, inner_h = WIDTH - LEFT - RIGHT, HEIGHT - TOP - BOTTOM
    last = max(1, len(rated) - 1)

    def x(index: int) -> float:
        return LEFT + (index / last if len(rated) > 1 else 0.5) * inner_w

    def y(score: float) -> float:
        return TOP + (high - score) / (high - low) * inner_h

    points = [{"x": f"{x(i):.1f}", "y": f"{y(score):.1f}", "match": i + 1, "score": f"{score:.2f}",
               "when": when(moment)} for i, (moment, score) in enumerate(rated)]
    y_ticks = [{"y": f"{y(value):.1f}", "label": f"{value:.1f}"}
               for value in (low + (high - low) * k / (Y_TICKS - 1) for k in range(Y_TICKS))]
    numbers = sorted({1, (len(rated) + 1) // 2, len(rated)})
    x_ticks = [{"x": f"{x(n - 1):.1f}", "label": str(n)} for n in numbers]
    return {"width": int(WIDTH), "height": int(HEIGHT), "games": len(rated), "low": f"{low:.2f}",
            "high": f"{high:.2f}", "line": " ".join(f"{p['x']},{p['y']}" for p in points), "points": points,
            "y_ticks": y_ticks, "x_ticks": x_ticks,
            "left": f"{LEFT:.1f}", "right": f"{WIDTH - RIGHT:.1f}", "top": f"{TOP:.1f}",
            "bottom": f"{HEIGHT - BOTTOM:.1f}", "label_y": f"{HEIGHT - BOTTOM + 16:.1f}",
            "title_y": f"{HEIGHT - 3:.1f}", "middle": f"{LEFT + inner_w / 2:.1f}"}


def moment_tag(iso: str | None) -> str:
    """A stored time as a `<time>` element: UTC to the minute in the page,
    which the page's script turns into the reader's own time zone (the full
    time on hover)."""
    from markupsafe import Markup, escape

    if not iso:
        return Markup("")
    shown = iso[:16].replace("T", " ") + " UTC"
    return Markup(f'<time datetime="{escape(iso)}" title="{escape(iso)}">{escape(shown)}</time>')

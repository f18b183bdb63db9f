"""The self-contained page: the template, its style sheet, its JavaScript
modules and the replay's data in one HTML file that opens from disk.

A module script cannot load sibling files from a `file://` page, so every
module goes into an import map as a base64 `data:` URL under a bare name
(`tarvik/main.js`; the modules import each other by these names). The
sources stay plain files in `static/`, byte for byte, with no build step.
Everything of the replay travels base64-encoded (see `payload`), and the
page writes text only through `textContent`: nothing in a replay is markup.
"""

from __future__ import annotations

import base64
import json
import os
from importlib import resources
from pathlib import Path
from typing import Any

import orjson

from tarvik.files import write_file
from tarvik.viewer import payload, replay
from tarvik.viewer.record import Seats, default_seats, read_record
from tarvik.viewer.transcripts import read_transcripts

STATIC = "static"
MODULE_PREFIX = "tarvik/"


def _static() -> Any:
    return resources.files("tarvik.viewer").joinpath(STATIC)


def _data_url(source: bytes) -> str:
    return "data:text/javascript;base64," + base64.b64encode(source).decode("ascii")


def import_map() -> str:
    modules = _static().joinpath("js")
    imports = {MODULE_PREFIX + entry.name: _data_url(entry.read_bytes())
               for entry in sorted(modules.iterdir(), key=lambda e: e.name) if entry.name.endswith(".js")}
    return json.dumps({"imports": imports}, indent=1)


def render(block_b64: str) -> str:
    """The page around an encoded data block."""
    static = _static()
    template = static.joinpath("index.html").read_text(encoding="utf-8")
    style = static.joinpath("viewer.css").read_text(encoding="utf-8")
    # The block is base64 and the rest is our own text: no replay byte needs escaping.
    return (template.replace("/*TARVIK:STYLE*/", style)
            .replace("<!--TARVIK:IMPORTMAP-->", f'<script type="importmap">\n{import_map()}\n</script>')
            .replace("<!--TARVIK:DATA-->", f'<script type="application/octet-stream" id="replay-data">'
                                           f'{block_b64}</script>'))


def read_json(path: str | os.PathLike[str], what: str) -> Any:
    try:
        data = Path(path).read_bytes()
    except OSError as failure:
        raise replay.ReplayError(f"cannot read the {what} {os.fspath(path)!r}: {failure.strerror}") from None
    try:
        return orjson.loads(data)
    except orjson.JSONDecodeError as failure:
        raise replay.ReplayError(f"not a {what}: {os.fspath(path)!r} is not JSON ({failure})") from None


def build(doc: Any, record: Any = None, player: int | None = None, title: str = "replay",
          transcripts: str | os.PathLike[str] | None = None) -> str:
    """The page for a parsed replay document (and, optionally, a parsed match
    record and the folder of the match's transcripts)."""
    decoded = replay.decode(doc)
    seats: Seats = read_record(record, decoded, doc) if record is not None else default_seats(decoded)
    if player is not None and not 0 <= player < decoded.players:
        raise replay.ReplayError(f"player {player} is not one of the {decoded.players} players")
    failed_turns = seats.failed_turns
    failure_lines = None
    if transcripts is not None:
        found = read_transcripts(transcripts, decoded.players)
        failed_turns = [turn if turn is not None else found.failed_turns[p]
                        for p, turn in enumerate(failed_turns or [None] * decoded.players)]
        failure_lines = found.lines_of(failed_turns)
    header = {"title": title, "rows": decoded.rows, "cols": decoded.cols, "players": decoded.players,
              "turns": decoded.turns, "names": seats.names, "statuses": seats.statuses,
              "dropped": seats.dropped, "ranks": seats.ranks, "fovRadius2": seats.fov_radius2,
              "fovFromRecord": seats.fov_from_record, "finishedReason": decoded.finished_reason,
              "winner": decoded.winner, "player": player, "antIds": decoded.ant_ids,
              "errors": seats.errors, "failedTurns": failed_turns, "failureLines": failure_lines,
              "debug": seats.debug}
    block = payload.pack(header, payload.sections_of(decoded))
    return render(payload.encode(block))


def default_output(replay_path: str | os.PathLike[str]) -> Path:
    """Next to the replay: `game.json` -> `game.html`."""
    path = Path(replay_path)
    return path.with_suffix(".html") if path.suffix.lower() == ".json" else path.with_name(path.name + ".html")


def write_viewer(replay_path: str | os.PathLike[str], record: Any = None,
                 output: str | os.PathLike[str] | None = None, player: int | None = None,
                 transcripts: str | os.PathLike[str] | None = None) -> Path:
    """Writes the viewer page of a replay file and returns its path.

    `record` is a match record: a path to its JSON file, or the record itself
    (`MatchResult.record`). Without `output` the page goes next to the replay.
    Raises `ReplayError` (a ValueError with a one-line message) for input the
    viewer cannot show, and OSError when the page cannot be written.
    """
    doc = read_json(replay_path, "replay")
    if record is not None and not isinstance(record, dict):
        record = read_json(record, "match record")
    html = build(doc, record, player, title=Path(replay_path).name, transcripts=transcripts)
    target = Path(output) if output is not None else default_output(replay_path)
    write_page(target, html)
    return target


def write_page(target: Path, html: str) -> None:
    """Replaces `target` only with the whole page (OSError otherwise)."""
    write_file(target, html)

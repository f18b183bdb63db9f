"""`tarvik view REPLAY`: the replay as one self-contained HTML page."""

from __future__ import annotations

import argparse
import os
import sys
import webbrowser
from pathlib import Path

from tarvik.errors import UsageError


def register(subparsers: argparse._SubParsersAction) -> None:
    parser = subparsers.add_parser(
        "view", help="watch a replay in the browser",
        description="Writes a self-contained HTML page that plays a replay (no server, no network). "
                    "Without --output it goes next to the replay and opens in the default browser "
                    "when there is one; otherwise its path is printed.")
    parser.add_argument("replay", metavar="REPLAY", help="replay file (JSON) written by a game")
    parser.add_argument("--record", metavar="MATCH", help="match record: adds bot names, statuses, "
                        "dropped orders and the game's vision radius")
    parser.add_argument("--transcript", metavar="DIR", help="the match's transcripts (tarvik play "
                        "--transcript DIR): each failed seat shows its transcript's lines of the turn it failed")
    parser.add_argument("--output", metavar="FILE.html", help="write the page here and only write it")
    parser.add_argument("--serve", action="store_true", help="serve the page on 127.0.0.1 until Ctrl-C "
                        "instead of writing it")
    parser.add_argument("--port", type=int, default=0, help="port for --serve (default: any free port)")
    parser.add_argument("--player", type=int, metavar="P", help="open with the fog of war of player P")
    parser.set_defaults(run=run)


def _gui_available() -> bool:
    """A browser window can open: a desktop session, or a browser chosen in $BROWSER.
    (Without one, `webbrowser` would fall back to a text-mode browser in this terminal.)"""
    if os.environ.get("BROWSER"):
        return True
    if sys.platform in ("darwin", "win32"):
        return True
    return bool(os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY"))


def _open(uri: str) -> bool:
    if not _gui_available():
        return False
    try:
        return webbrowser.open(uri)
    except webbrowser.Error:
        return False


def run(args: argparse.Namespace) -> int:
    from tarvik.viewer import ReplayError, default_output, page, serve

    if args.port is not None and not 0 <= args.port <= 65535:
        raise UsageError(f"--port {args.port} is not a port number")
    try:
        doc = page.read_json(args.replay, "replay")
        record = page.read_json(args.record, "match record") if args.record else None
        html = page.build(doc, record, args.player, title=Path(args.replay).name, transcripts=args.transcript)
    except ReplayError as bad:
        raise UsageError(f"{args.replay}: {bad}") from None

    if args.serve:
        if args.output:
            _write(Path(args.output), html)
        try:
            serve.serve(html.encode("utf-8"), args.port, lambda url: _announce_server(url))
        except OSError as failure:
            raise UsageError(f"cannot serve on 127.0.0.1:{args.port}: {failure.strerror}") from None
        except KeyboardInterrupt:
            print("stopped", file=sys.stderr)
        return 0

    target = Path(args.output) if args.output else default_output(args.replay)
    _write(target, html)
    if args.output:
        print(target)
    elif _open(target.resolve().as_uri()):
        print(f"opened {target}")
    else:
        print(target)
    return 0


def _announce_server(url: str) -> None:
    print(f"serving the replay at {url} (Ctrl-C stops)", flush=True)
    _open(url)


def _write(target: Path, html: str) -> None:
    from tarvik.viewer import page

    try:
        page.write_page(target, html)
    except OSError as failure:
        raise UsageError(f"cannot write {target}: {failure.strerror}") from None

"""`tarvik kit new LANGUAGE DIR`: a ready bot package from a starter kit."""

from __future__ import annotations

import argparse
import os
import shlex
from typing import Any

from tarvik import kits
from tarvik.errors import UsageError
from tarvik.packages.manifest import read_manifest


def register(subparsers: Any) -> None:
    parser = subparsers.add_parser("kit", help="start a bot from a starter kit (one per language)",
                                   description="Starter kits: a bot package with a protocol library, "
                                               "helpers and a sample strategy, ready to play.")
    commands = parser.add_subparsers(dest="kit_command", required=True, metavar="ACTION",
                                     parser_class=type(parser))
    new = commands.add_parser("new", help="write a starter kit into a new directory",
                              description="Writes the starter kit of LANGUAGE into DIR (new or empty) and "
                                          "names the bot after DIR.")
    new.add_argument("language", metavar="LANGUAGE", help=f"one of {', '.join(kits.available())}")
    new.add_argument("directory", metavar="DIR", help="the new bot's directory (must be new or empty)")
    new.set_defaults(run=run_new)


def run_new(args: argparse.Namespace) -> int:
    if args.language not in kits.available():
        raise UsageError(f"unknown language {args.language!r} (kits: {', '.join(kits.available())})")
    name = kits.new_bot(args.language, args.directory)
    print(f"wrote the {args.language} starter kit into {args.directory} (bot {name!r})")
    print("next steps:")
    for command, why in next_steps(args.directory):
        print(f"  # {why}")
        print(f"  {command}")
    return 0


def next_steps(directory: str) -> list[tuple[str, str]]:
    """The commands from a new kit to a first match and its replay."""
    package = shlex.quote(directory)
    steps = [(f"tarvik bot check {package}", "build it in the sandbox and play builtin:greedy on two maps")]
    playable = package
    if read_manifest(directory).build is not None:
        playable = shlex.quote(os.path.normpath(directory) + ".built")
        steps.append((f"tarvik bot build {package}", f"build it into {playable}"))
    steps.append((f"tarvik play {playable} builtin:greedy --map 2p-cave-32 --replay game.json",
                  "a match against a starter bot"))
    steps.append(("tarvik view game.json", "its replay in the browser"))
    return steps

"""`tarvik map generate | check | list | show`."""

from __future__ import annotations

import argparse
import sys
from pathlib import Path

import orjson

from tarvik.cli import UsageError
from tarvik.files import write_file
from tarvik.maps.check import CheckReport, check
from tarvik.maps.generate import DEFAULT_WATER, MapError, generate
from tarvik.maps.pool import MapNotFound, load, pool_entries, resolve
from tarvik.maps.symmetry import GROUPS


def register(subparsers) -> None:
    parser = subparsers.add_parser("map", help="generate, check, list and show maps",
                                   description="Generate, check, list and show maps.")
    commands = parser.add_subparsers(dest="map_command", required=True, metavar="ACTION")

    gen = commands.add_parser("generate", help="a new fair map",
                              description="A new map: exactly symmetric for 2, 4 and 8 players, "
                                          "fair by measure for other counts.")
    gen.add_argument("--players", type=int, required=True, metavar="N", help="2 to 10")
    gen.add_argument("--rows", type=int, required=True, metavar="R", help="rows of the map")
    gen.add_argument("--cols", type=int, required=True, metavar="C", help="columns of the map")
    gen.add_argument("--symmetry", choices=list(GROUPS), help="default: rot180 for 2 players, "
                     "mirror-both for 4, full for 8; none for other counts")
    gen.add_argument("--seed", type=int, default=0, metavar="S",
                     help="the same arguments and seed always give the same map (default 0)")
    gen.add_argument("--water", type=float, default=DEFAULT_WATER,
                     help=f"approximate fraction of water, 0.0 to 0.6 (default {DEFAULT_WATER})")
    gen.add_argument("--output", "-o", metavar="FILE", help="write here instead of standard output")
    gen.set_defaults(run=run_generate)

    chk = commands.add_parser("check", help="report on map files or pool maps",
                              description="Report size, players, hills, symmetries, reachability "
                                          "and fairness, and warn about mistakes the parser "
                                          "accepts silently. Exit status 1 when anything is found.")
    chk.add_argument("maps", nargs="+", metavar="FILE", help="a map file or a pool map name")
    chk.add_argument("--json", action="store_true", help="one JSON array of reports")
    chk.add_argument("--fair", action="store_true",
                     help="also count a map that is not fair as a problem")
    chk.set_defaults(run=run_check)

    lst = commands.add_parser("list", help="the shipped map pool")
    lst.add_argument("--json", action="store_true", help="one JSON array of {name, players, rows, cols}")
    lst.set_defaults(run=run_list)

    show = commands.add_parser("show", help="print a pool map's text")
    show.add_argument("name", metavar="NAME", help="a pool map name (see tarvik map list)")
    show.set_defaults(run=run_show)


def run_generate(args: argparse.Namespace) -> int:
    try:
        text = generate(args.players, args.rows, args.cols, symmetry=args.symmetry, seed=args.seed,
                        water=args.water)
    except MapError as refusal:
        raise UsageError(str(refusal)) from None
    if args.output is None:
        sys.stdout.write(text)
        return 0
    _write_map(Path(args.output), text)
    return 0


def _write_map(path: Path, text: str) -> None:
    try:
        write_file(path, text)
    except OSError as failure:
        raise UsageError(f"cannot write {str(path)!r}: {failure.strerror or failure}") from None


def run_check(args: argparse.Namespace) -> int:
    texts = []
    for given in args.maps:
        try:
            texts.append((given, resolve(given)))
        except MapNotFound as missing:
            raise UsageError(str(missing)) from None
    reports = [check(text, name, require_fair=args.fair) for name, text in texts]
    if args.json:
        sys.stdout.buffer.write(orjson.dumps([r.to_json() for r in reports],
                                             option=orjson.OPT_INDENT_2) + b"\n")
    else:
        for report in reports:
            print(describe(report))
    return 0 if all(r.ok for r in reports) else 1


def describe(report: CheckReport) -> str:
    """The report as a few readable lines."""
    verdict = "ok" if report.ok else "PROBLEMS"
    lines = [f"{report.name}: {verdict}"]
    if report.rows is not None:
        lines.append(f"  size {report.rows}x{report.cols}, players {report.players}")
    for p in report.player_reports:
        nearest = "no enemy hill reachable" if p.nearest_enemy_hill is None \
            else f"nearest enemy hill {p.nearest_enemy_hill} steps"
        lines.append(f"  player {p.player}: {p.hills} hill{'s' * (p.hills != 1)}, "
                     f"{p.ants} ant{'s' * (p.ants != 1)}, {nearest}, first-reached land "
                     f"{p.first_land}")
    if report.rows is not None:
        held = ", ".join(report.symmetries) or "none"
        carried = " (carry every player onto every other)" if report.symmetric_fair else ""
        lines.append(f"  symmetries: {held}{carried}")
        if report.hills_connected is not None:
            lines.append("  hills: every hill reaches every other" if report.hills_connected
                         else "  hills: NOT all connected over land")
        if report.distance_spread is not None:
            lines.append(f"  fairness: nearest-enemy spread {report.distance_spread:.3f}, "
                         f"first-land spread {report.land_spread:.3f}, closest enemy hills "
                         f"{report.closest_enemy_hills} steps; "
                         f"{'fair' if report.fair else 'not fair'}")
    lines += [f"  error: {e}" for e in report.errors]
    lines += [f"  warning: {w}" for w in report.warnings]
    return "\n".join(lines)


def run_list(args: argparse.Namespace) -> int:
    entries = pool_entries()
    if args.json:
        data = [{"name": e.name, "players": e.players, "rows": e.rows, "cols": e.cols}
                for e in entries]
        sys.stdout.buffer.write(orjson.dumps(data, option=orjson.OPT_INDENT_2) + b"\n")
        return 0
    for e in entries:
        print(f"{e.name} {e.players} {e.rows}x{e.cols}")
    return 0


def run_show(args: argparse.Namespace) -> int:
    try:
        sys.stdout.write(load(args.name))
    except MapNotFound as missing:
        raise UsageError(str(missing)) from None
    return 0

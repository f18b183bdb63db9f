"""`tarvik arena`: the competition server and its tools.

    serve    the web server, the matchmaker and the match workers, one process
    migrate  create or upgrade the database's schema
    admin    users, admins, invitations, disabled bots, pausing matchmaking
    submit   upload a bot package to a server and wait for its build verdict

The database URL may carry a password: it is read from TARVIK_ARENA_DATABASE
as well as from --database (a command line is visible to every user of the
machine), and it is never printed.
"""

from __future__ import annotations

import argparse
import getpass
import io
import os
import sys
import tarfile
import time
from pathlib import Path
from typing import Any

from tarvik.arena.match_options import add_options
from tarvik.cli.options import DefaultsShown, positive
from tarvik.errors import UsageError

DATABASE_ENV = "TARVIK_ARENA_DATABASE"
TOKEN_ENV = "TARVIK_ARENA_TOKEN"
FAILED = 1


def register(subparsers: Any) -> None:
    parser = subparsers.add_parser("arena", help="run a competition server (accounts, uploads, rated matches)",
                                   description="The arena: a self-hosted competition server.")
    commands = parser.add_subparsers(dest="arena_command", required=True, metavar="ACTION",
                                     parser_class=type(parser))
    _serve_parser(commands)
    migrate = commands.add_parser("migrate", help="create or upgrade the database's schema")
    _where(migrate)
    migrate.set_defaults(run=run_migrate)
    _admin_parser(commands)
    _submit_parser(commands)


def _where(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--data", type=Path, required=True, metavar="DIR",
                        help="the data directory (database, packages, builds, records, replays)")
    parser.add_argument("--database", metavar="URL",
                        help=f"a SQLAlchemy URL, e.g. postgresql://user@host/db (also ${DATABASE_ENV}; "
                             "default: SQLite in DIR)")


def _serve_parser(commands: Any) -> None:
    from tarvik.arena.settings import SIGNUP_MODES

    serve = commands.add_parser("serve", help="run the web server, the matchmaker and the match workers",
                                formatter_class=DefaultsShown)
    _where(serve)
    serve.add_argument("--host", default="127.0.0.1", help="address to listen on")
    serve.add_argument("--port", type=int, default=8080, help="port to listen on")
    workers = serve.add_mutually_exclusive_group()
    workers.add_argument("--workers", type=positive, metavar="N",
                         help="local match workers (default: cores - 1, at least 1)")
    workers.add_argument("--ray", nargs="?", const="", metavar="ADDRESS",
                         help="play matches on Ray: a local instance, or the cluster at ADDRESS")
    serve.add_argument("--signup", choices=SIGNUP_MODES, default="open",
                       help="who may create an account: anyone, holders of an invitation, or nobody "
                            "(admins create accounts with `tarvik arena admin create-user`)")
    serve.add_argument("--signups-per-address", type=positive, default=10, metavar="N",
                       help="sign-ups allowed from one client address per hour (429 beyond)")
    serve.add_argument("--signups-per-hour", type=positive, default=500, metavar="N",
                       help="sign-ups allowed per hour from everyone together (429 beyond)")
    serve.add_argument("--hash-workers", type=positive, metavar="N",
                       help="passwords hashed at once (default: the number of cores); "
                            "more than 8 waiting are refused with 429")
    serve.add_argument("--builds-per-user", type=positive, default=3, metavar="N",
                       help="versions of one user waiting for their build (429 beyond); builds take turns "
                            "between users")
    serve.add_argument("--uploads-per-day", type=positive, default=50, metavar="N",
                       help="uploads of one user in any 24 hours (429 beyond)")
    serve.add_argument("--min-free-mb", type=positive, default=512, metavar="MIB",
                       help="below this much free space on the data directory, uploads answer 507 and builds "
                            "wait (reads go on)")
    serve.add_argument("--forwarded-allow-ips", metavar="IPS",
                       help="addresses of trusted reverse proxies (comma-separated, or *) whose "
                            "X-Forwarded-For/-Proto headers are believed (default: none)")
    add_options(serve)
    serve.set_defaults(run=run_serve)


def settings_of(args: argparse.Namespace) -> Any:
    from tarvik.arena.settings import Settings

    return Settings(data=args.data.resolve(), database=args.database or os.environ.get(DATABASE_ENV) or None,
                    host=getattr(args, "host", "127.0.0.1"), port=getattr(args, "port", 8080),
                    workers=getattr(args, "workers", None) or 0, ray=getattr(args, "ray", None),
                    signup=getattr(args, "signup", "open"),
                    signups_per_address=getattr(args, "signups_per_address", 10),
                    signups_per_hour=getattr(args, "signups_per_hour", 500),
                    hash_workers=getattr(args, "hash_workers", None) or 0,
                    builds_per_user=getattr(args, "builds_per_user", 3),
                    uploads_per_day=getattr(args, "uploads_per_day", 50),
                    min_free_mb=getattr(args, "min_free_mb", 512))


def open_database(settings: Any) -> Any:
    """The migrated database; one-line errors for what a user can fix."""
    from sqlalchemy.exc import ArgumentError, NoSuchModuleError, OperationalError

    from tarvik.arena.db import DamagedDatabase, check_integrity, connect, migrate

    try:
        settings.data.mkdir(parents=True, exist_ok=True)
    except OSError as failure:
        raise UsageError(f"cannot make the data directory {settings.data}: {failure.strerror}") from None
    try:
        engine = connect(settings.database_url)
        try:
            check_integrity(engine)
        except DamagedDatabase as damaged:
            engine.dispose()
            raise UsageError(str(damaged)) from None
        migrate(engine)
    except (ArgumentError, NoSuchModuleError):
        raise UsageError("--database: not a database URL this arena can use "
                         "(sqlite:///FILE or postgresql://USER@HOST/NAME)") from None
    except OperationalError as failure:
        # The driver's first line names the problem; the URL (and its password) is not repeated.
        reason = str(failure.orig).strip().splitlines()[0] if failure.orig else "connection failed"
        raise UsageError(f"cannot open the database: {reason}") from None
    return engine


def run_migrate(args: argparse.Namespace) -> int:
    open_database(settings_of(args)).dispose()
    print("tarvik: the arena's database is up to date")
    return 0


def run_serve(args: argparse.Namespace) -> int:
    from tarvik.arena import play
    from tarvik.arena.app import create_app
    from tarvik.arena.server import serve

    settings = settings_of(args)
    engine = open_database(settings)
    try:
        try:
            app = create_app(settings, engine)
        except OSError as failure:
            raise UsageError(f"cannot start the arena: {failure}") from None
        return 0 if serve(settings, engine, app, args.forwarded_allow_ips, play.options_of(args)) else FAILED
    finally:
        engine.dispose()


def _admin_parser(commands: Any) -> None:
    admin = commands.add_parser("admin", help="manage users, bots, invitations and matchmaking")
    actions = admin.add_subparsers(dest="admin_command", required=True, metavar="ACTION",
                                   parser_class=type(admin))
    create = actions.add_parser("create-user", help="create a user (the password is read from standard input "
                                                    "or asked for)")
    create.add_argument("username")
    create.add_argument("--admin", action="store_true", help="make the user an admin")
    for name, what in [("promote", "make a user an admin"), ("demote", "take a user's admin rights"),
                       ("disable-user", "stop a user from logging in; their bots stop playing"),
                       ("enable-user", "undo disable-user")]:
        action = actions.add_parser(name, help=what)
        action.add_argument("username")
    for name, what in [("disable-bot", "take a bot out of play"), ("enable-bot", "put a disabled bot back")]:
        action = actions.add_parser(name, help=what)
        action.add_argument("bot", type=int, metavar="BOT_ID")
    unlock = actions.add_parser("unlock", help="lift a user's log-in lock after failed log-ins, from every "
                                               "address (running servers see it at the next try)")
    unlock.add_argument("username")
    actions.add_parser("pause", help="pause matchmaking (matches being played finish)")
    actions.add_parser("resume", help="resume matchmaking")
    actions.add_parser("invite", help="make an invitation code for sign-up (shown once)")
    for action in actions.choices.values():
        _where(action)
        action.set_defaults(run=run_admin)


def read_password(username: str) -> str:
    if not sys.stdin.isatty():
        line = sys.stdin.readline()
        return line[:-1] if line.endswith("\n") else line
    first = getpass.getpass(f"password for {username}: ")
    if getpass.getpass("again: ") != first:
        raise UsageError("the two passwords differ")
    return first


def run_admin(args: argparse.Namespace) -> int:
    from tarvik.arena import admin

    engine = open_database(settings_of(args))
    try:
        message = admin.perform(engine, args.admin_command, args, read_password)
    except admin.AdminError as failure:
        raise UsageError(str(failure)) from None
    finally:
        engine.dispose()
    print(message)
    return 0


def _submit_parser(commands: Any) -> None:
    submit = commands.add_parser("submit", help="upload a bot package to an arena and wait for its verdict",
                                 formatter_class=DefaultsShown)
    submit.add_argument("package", type=Path, metavar="DIR", help="the package's directory (holds bot.toml)")
    submit.add_argument("--server", required=True, metavar="URL", help="the arena, e.g. https://arena.example.org")
    submit.add_argument("--token", metavar="TOKEN", help=f"your API token (also ${TOKEN_ENV})")
    submit.add_argument("--name", help="the bot's name (default: the name in bot.toml)")
    submit.add_argument("--wait", type=positive, default=1800, metavar="SECONDS",
                        help="give up waiting for the verdict after this long")
    submit.set_defaults(run=run_submit)


def pack(directory: Path) -> bytes:
    """The package as a .tar.gz, paths relative to it; links are refused here
    as the server would refuse them."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w:gz") as bundle:
        for path in sorted(directory.rglob("*")):
            relative = path.relative_to(directory).as_posix()
            if path.is_symlink():
                raise UsageError(f"{path}: the arena takes no symbolic links in a package")
            if path.is_dir() or path.is_file():
                bundle.add(path, arcname=relative, recursive=False)
    return buffer.getvalue()


def run_submit(args: argparse.Namespace) -> int:
    import httpx

    from tarvik.packages import read_manifest

    token = args.token or os.environ.get(TOKEN_ENV)
    if not token:
        raise UsageError(f"--token is needed (or ${TOKEN_ENV}): ask the arena for one (POST /api/v1/tokens)")
    manifest = read_manifest(str(args.package))
    name = args.name or manifest.name
    base = args.server.rstrip("/") + "/api/v1"
    headers = {"Authorization": f"Bearer {token}"}
    try:
        with httpx.Client(headers=headers, timeout=60.0) as client:
            answer = client.post(f"{base}/bots", data={"name": name},
                                 files={"package": (f"{name}.tar.gz", pack(args.package), "application/gzip")})
            if answer.status_code != 201:
                print(f"tarvik: the arena refused the package: {_error_of(answer)}", file=sys.stderr)
                return FAILED
            sent = answer.json()
            print(f"uploaded {sent['name']} version {sent['version']} (bot {sent['id']}); building…", flush=True)
            return _await_verdict(client, f"{base}/bots/{sent['id']}", sent["version"], args.wait)
    except httpx.HTTPError as failure:
        raise UsageError(f"cannot reach the arena at {args.server}: {failure}") from None


def _await_verdict(client: Any, url: str, number: int, wait: float) -> int:
    deadline = time.monotonic() + wait
    delay = 1.0
    while time.monotonic() < deadline:
        answer = client.get(url)
        if answer.status_code != 200:
            print(f"tarvik: {_error_of(answer)}", file=sys.stderr)
            return FAILED
        version = next((v for v in answer.json()["versions"] if v["version"] == number), None)
        if version is not None and version["status"] in ("ready", "failed"):
            print(f"version {number}: {version['status']}")
            if version["status"] == "failed":
                print(version.get("log") or "(no log)")
                return FAILED
            return 0
        time.sleep(delay)
        delay = min(delay * 1.5, 10.0)
    print(f"tarvik: no verdict after {wait} seconds; the version is still building", file=sys.stderr)
    return FAILED


def _error_of(answer: Any) -> str:
    try:
        return f"{answer.status_code}: {answer.json()['error']}"
    except (ValueError, KeyError, TypeError):
        return f"{answer.status_code} {answer.reason_phrase}"

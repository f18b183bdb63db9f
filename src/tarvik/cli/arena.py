"""`tarvik arena`: the competition server and its tools.

    serve    the web server, the matchmaker and the match workers, one process
    migrate  create or upgrade the database's schema
    backup   a consistent copy of the arena, taken while it serves
    config   the effective configuration of serve, secrets masked
    admin    users, admins, invitations, disabled bots, pausing matchmaking, lists, password resets
    submit   upload a bot package to a server and wait for its build verdict

The database URL may carry a password: it is read from TARVIK_ARENA_DATABASE
as well as from --database (a command line is visible to every user of the
machine), and it is never printed.
"""

from __future__ import annotations

import argparse
import functools
import getpass
import io
import os
import sys
import tarfile
import time
from collections.abc import Callable
from pathlib import Path
from typing import Any

from tarvik.arena.settings import DATABASE_ENV, TOKEN_ENV, Settings
from tarvik.cli import DISTRIBUTION
from tarvik.cli.options import DefaultsShown, positive
from tarvik.errors import UsageError

FAILED = 1


# The top-level modules of the `arena` extra (pyproject.toml).
EXTRA_MODULES = frozenset({"fastapi", "starlette", "uvicorn", "sqlalchemy", "alembic", "argon2", "jinja2",
                           "multipart", "python_multipart", "psycopg", "httpx", "pydantic",
                           "prometheus_client", "pydantic_settings"})
INSTALL_EXTRA = f"pip install '{DISTRIBUTION}[arena]'"


def needs_extra(run: Callable[[argparse.Namespace], int]) -> Callable[[argparse.Namespace], int]:
    """A command of the arena, which answers in one line, naming the install
    command, where the `arena` extra is not installed."""
    @functools.wraps(run)
    def checked(args: argparse.Namespace) -> int:
        try:
            return run(args)
        except ModuleNotFoundError as missing:
            if (missing.name or "").partition(".")[0] not in EXTRA_MODULES:
                raise
            raise UsageError(f"the arena needs the arena extra, which is not installed (no module "
                             f"{missing.name!r}): {INSTALL_EXTRA}") from None
    return checked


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
    backup = commands.add_parser("backup", help="copy the arena, while it serves, into a new data directory")
    _where(backup)
    backup.add_argument("destination", type=Path, metavar="DEST", help="a new or empty directory")
    backup.set_defaults(run=run_backup)


def _where(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--data", type=Path, required=True, metavar="DIR",
                        help="the data directory (database, packages, builds, records, replays)")
    parser.add_argument("--database", metavar="URL",
                        help=f"a SQLAlchemy URL, e.g. postgresql://user@host/db (also ${DATABASE_ENV}; "
                             "default: SQLite in DIR)")


def _serve_parser(commands: Any) -> None:
    from tarvik.arena import config

    serve = commands.add_parser("serve", help="run the web server, the matchmaker and the match workers",
                                description="Every option may also come from the environment "
                                            f"({config.ENV_PREFIX}NAME) or a TOML file (--config).")
    config.add_arguments(serve)
    serve.set_defaults(run=run_serve)
    shown = commands.add_parser("config", help="print the effective configuration of serve (secrets masked)",
                                description="The settings serve would run with, from these options, the "
                                            "environment and the --config file, as TOML; secrets masked.")
    config.add_arguments(shown)
    shown.set_defaults(run=run_config)


def effective(args: argparse.Namespace) -> argparse.Namespace:
    """The command line merged with the environment and the --config file."""
    from tarvik.arena import config

    return argparse.Namespace(**{**vars(args), **config.load(args)})


@needs_extra
def run_config(args: argparse.Namespace) -> int:
    from tarvik.arena import config

    print(config.shown(vars(effective(args))))
    return 0


def settings_of(args: argparse.Namespace) -> Settings:
    return Settings(data=args.data.resolve(), database=args.database or os.environ.get(DATABASE_ENV) or None,
                    host=getattr(args, "host", Settings.host), port=getattr(args, "port", Settings.port),
                    workers=getattr(args, "workers", None) or Settings.workers, ray=getattr(args, "ray", None),
                    signup=getattr(args, "signup", Settings.signup),
                    ready_free_disk_mb=getattr(args, "ready_free_disk", Settings.ready_free_disk_mb),
                    metrics_address=getattr(args, "metrics_address", None),
                    log_level=getattr(args, "log_level", Settings.log_level),
                    log_format=getattr(args, "log_format", Settings.log_format),
                    signups_per_address=getattr(args, "signups_per_address", Settings.signups_per_address),
                    signups_per_hour=getattr(args, "signups_per_hour", Settings.signups_per_hour),
                    hash_workers=getattr(args, "hash_workers", None) or Settings.hash_workers,
                    builds_per_user=getattr(args, "builds_per_user", Settings.builds_per_user),
                    uploads_per_day=getattr(args, "uploads_per_day", Settings.uploads_per_day),
                    min_free_mb=getattr(args, "min_free_mb", Settings.min_free_mb))


def open_database(settings: Any) -> Any:
    """The migrated database; one-line errors for what a user can fix."""
    return open_and_migrate(settings)[0]


def open_and_migrate(settings: Any) -> tuple[Any, tuple[str | None, str | None]]:
    """The migrated database, and its schema's revisions before and after."""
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
        migration = migrate(engine)
    except (ArgumentError, NoSuchModuleError):
        raise UsageError("--database: not a database URL this arena can use "
                         "(sqlite:///FILE or postgresql://USER@HOST/NAME)") from None
    except OperationalError as failure:
        # The driver's first line names the problem; the URL (and its password) is not repeated.
        reason = str(failure.orig).strip().splitlines()[0] if failure.orig else "connection failed"
        raise UsageError(f"cannot open the database: {reason}") from None
    return engine, migration


@needs_extra
def run_migrate(args: argparse.Namespace) -> int:
    engine, (before, after) = open_and_migrate(settings_of(args))
    engine.dispose()
    if before is None:
        print(f"tarvik: created the arena's database schema (revision {after})")
    elif before != after:
        print(f"tarvik: upgraded the arena's database schema from revision {before} to {after}")
    else:
        print(f"tarvik: the arena's database schema is already up to date (revision {after})")
    return 0


@needs_extra
def run_serve(args: argparse.Namespace) -> int:
    from tarvik.arena import datalock, play
    from tarvik.arena.app import create_app
    from tarvik.arena.server import serve

    args = effective(args)
    settings = settings_of(args)
    options = play.options_of(args)
    play.require_sandbox(options)  # before the data directory or the database is made
    with datalock.hold(settings.data, exclusive=settings.database_url.startswith("sqlite")):
        engine = open_database(settings)
        try:
            try:
                app = create_app(settings, engine, secret=args.secret.encode() if args.secret else None)
            except OSError as failure:
                raise UsageError(f"cannot start the arena: {failure}") from None
            return 0 if serve(settings, engine, app, args.forwarded_allow_ips, options) else FAILED
        finally:
            engine.dispose()


@needs_extra
def run_backup(args: argparse.Namespace) -> int:
    from tarvik.arena.backup import backup
    from tarvik.arena.db import connect

    settings = settings_of(args)
    if not settings.data.is_dir():
        raise UsageError(f"no data directory {settings.data}")
    engine = connect(settings.database_url)
    try:
        copied = backup(settings, engine, args.destination)
    except OSError as failure:
        raise UsageError(f"the backup failed: {failure}") from None
    finally:
        engine.dispose()
    what = "the database and " if copied.database else ""
    print(f"tarvik: backed up {what}{copied.files} files ({copied.size / 2**20:.1f} MiB) to {args.destination}")
    if not copied.database:
        print("tarvik: the PostgreSQL database is not in the copy: dump it with pg_dump before the files "
              "(see the docs)")
    return 0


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
    actions.add_parser("users", help="list the users")
    actions.add_parser("bots", help="list the bots with the version in play")
    actions.add_parser("queues", help="list the builds and matches waiting or in progress")
    reset = actions.add_parser("reset-password", help="print a one-time code with which a user sets a new "
                                                      "password (expires; earlier codes stop serving)")
    reset.add_argument("username")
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


@needs_extra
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


@needs_extra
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

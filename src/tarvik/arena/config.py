"""The configuration of `tarvik arena serve`, declared once: `OPTIONS` below
makes both the command line and the settings model (pydantic-settings) that
reads the environment (`TARVIK_ARENA_<NAME>`) and a TOML file (`--config`).

A value given on the command line wins over the environment, which wins
over the file, which wins over the default. Secrets (the database URL, which
may carry a password, and the signing key) are masked wherever the
configuration is shown; the signing key is never taken on the command line.

This module imports no part of the `arena` extra: the command line is made
from it even where the extra is missing (the command then says how to
install it); the model is made from it when a command runs.
"""

from __future__ import annotations

import argparse
from contextvars import ContextVar
from dataclasses import dataclass
from pathlib import Path
from typing import Any

from tarvik.arena.match_options import DEFAULT_MAPS, DEFAULT_MAX_TURNS, LEASE_SECONDS
from tarvik.arena.settings import SIGNUP_MODES, Settings

ENV_PREFIX = "TARVIK_ARENA_"  # the names in `settings` (DATABASE_ENV, ...) are of this form
MASK = "***"


@dataclass(frozen=True)
class Option:
    name: str
    kind: type
    default: Any
    help: str
    metavar: str | None = None
    choices: tuple[str, ...] | None = None
    minimum: int | None = None
    maximum: int | None = None
    secret: bool = False
    flag: bool = True  # False: from the environment or the file only

    @property
    def env(self) -> str:
        return ENV_PREFIX + self.name.upper()

    @property
    def option(self) -> str:
        return "--" + self.name.replace("_", "-")


def _turn_ms() -> int:
    from tarvik.config import TimeControl
    return TimeControl().turn_ms


def _build_disk_mb() -> int:
    from tarvik.packages.build import DEFAULT_DISK_MB
    return DEFAULT_DISK_MB


OPTIONS: tuple[Option, ...] = (
    Option("data", Path, None, "the data directory (database, packages, builds, records, replays); required",
           "DIR"),
    Option("database", str, None, "a SQLAlchemy URL, e.g. postgresql://user@host/db (default: SQLite in DIR); "
           "prefer the environment: a command line is visible to every user of the machine", "URL", secret=True),
    Option("secret", str, None, "the key that signs forms and sessions (default: DIR/secret.key, made at the "
           "first start)", secret=True, flag=False),
    Option("host", str, Settings.host, "address to listen on", "ADDRESS"),
    Option("port", int, Settings.port, "port to listen on", "N", minimum=1, maximum=65535),
    Option("workers", int, None, "local match workers (default: cores - 1, at least 1)", "N", minimum=1),
    Option("ray", str, None, "play matches on Ray: a local instance (--ray alone), or the cluster at ADDRESS",
           "ADDRESS"),
    Option("signup", str, Settings.signup, "who may create an account: anyone, holders of an invitation, or nobody "
           "(admins create accounts with `tarvik arena admin create-user`)", choices=SIGNUP_MODES),
    Option("signups_per_address", int, Settings.signups_per_address,
           "sign-ups allowed from one client address per hour (429 beyond)", "N", minimum=1),
    Option("signups_per_hour", int, Settings.signups_per_hour,
           "sign-ups allowed per hour from everyone together (429 beyond)", "N", minimum=1),
    Option("hash_workers", int, None, "passwords hashed at once (default: the number of cores); more than "
           f"{Settings.hash_queue} waiting are refused with 429", "N", minimum=1),
    Option("builds_per_user", int, Settings.builds_per_user, "versions of one user waiting for their build "
           "(429 beyond); builds take turns between users", "N", minimum=1),
    Option("uploads_per_day", int, Settings.uploads_per_day, "uploads of one user in any 24 hours (429 beyond)",
           "N", minimum=1),
    Option("min_free_mb", int, Settings.min_free_mb, "below this much free space on the data directory, uploads "
           "answer 507 and builds wait (reads go on)", "MIB", minimum=1),
    Option("forwarded_allow_ips", str, None, "addresses of trusted reverse proxies (comma-separated, or *) whose "
           "X-Forwarded-For/-Proto headers are believed (default: none)", "IPS"),
    Option("ready_free_disk", int, Settings.ready_free_disk_mb, "/api/v1/ready answers 503 when the data directory has less free space",
           "MB", minimum=0),
    Option("log_level", str, Settings.log_level, "the least severe messages logged (the server's and uvicorn's)",
           choices=("debug", "info", "warning", "error")),
    Option("log_format", str, Settings.log_format, "log lines as text, or one JSON object per line", choices=("text", "json")),
    Option("metrics_address", str, None, "serve /metrics alone at this address instead of on the server's own",
           "HOST:PORT"),
    Option("maps", str, ",".join(DEFAULT_MAPS), "comma-separated pool maps to play on, or 'all' for the whole pool",
           "NAMES"),
    Option("max_turns", int, DEFAULT_MAX_TURNS, "turn limit of a match", "N", minimum=1),
    Option("turn_ms", int, _turn_ms(), "a bot's time per turn", "MS", minimum=1),
    Option("lease_seconds", int, LEASE_SECONDS, "how long a claimed match or build is held without a sign of "
           "life from its worker before another takes it", "S", minimum=1),
    Option("build_disk_mb", int, _build_disk_mb(), "what a bot's build may leave, all its files together (held "
           "while it runs; a build over it fails and is not tried again)", "MB", minimum=1),
    Option("unsafe_no_sandbox", bool, False, "run bots outside the sandbox (for tests on machines without one; "
           "never with bots of strangers)"),
)
BY_NAME = {option.name: option for option in OPTIONS}


# The options of the play side (`tarvik.arena.play.options_of` reads them).
MATCH_OPTIONS = ("maps", "max_turns", "turn_ms", "lease_seconds", "build_disk_mb", "unsafe_no_sandbox")


def add_arguments(parser: argparse.ArgumentParser) -> None:
    """The options of `serve` (and `config`), made from `OPTIONS`. A flag not
    given leaves the name unset, so the environment and the file can fill it."""
    parser.add_argument("--config", type=Path, metavar="FILE",
                        help=f"a TOML file of these settings (names as below, with _ for -); the environment "
                             f"({ENV_PREFIX}NAME) and then the command line override it")
    _add(parser, OPTIONS, with_defaults=False)


def add_match_arguments(parser: argparse.ArgumentParser) -> None:
    """The play side's options alone, typed and with their defaults, for a
    command line read without the environment or a file (tools, tests)."""
    _add(parser, tuple(BY_NAME[name] for name in MATCH_OPTIONS), with_defaults=True)


def _add(parser: argparse.ArgumentParser, options: tuple[Option, ...], with_defaults: bool) -> None:
    for option in options:
        if not option.flag:
            continue
        shown = "" if option.default in (None, False) else f"; default: {option.default}"
        extra: dict[str, Any] = {"help": f"{option.help} (also ${option.env}{shown})",
                                 "default": option.default if with_defaults else argparse.SUPPRESS}
        if with_defaults and option.kind is not bool:
            extra["type"] = option.kind
        if option.kind is bool:
            parser.add_argument(option.option, action="store_true", **extra)
            continue
        if option.name == "ray":
            extra.update(nargs="?", const="")
        parser.add_argument(option.option, metavar=option.metavar, choices=option.choices, **extra)


TOML_FILE: ContextVar[Path | None] = ContextVar("TOML_FILE", default=None)


def model() -> Any:
    """The settings model (pydantic-settings), made from `OPTIONS`."""
    from typing import Literal

    from pydantic import Field, SecretStr, create_model
    from pydantic_settings import BaseSettings, SettingsConfigDict, TomlConfigSettingsSource

    class Sources(BaseSettings):
        model_config = SettingsConfigDict(env_prefix=ENV_PREFIX, extra="forbid")

        @classmethod
        def settings_customise_sources(cls, settings_cls: Any, init_settings: Any, env_settings: Any,
                                       dotenv_settings: Any, file_secret_settings: Any) -> tuple[Any, ...]:
            toml = TOML_FILE.get()
            if toml is None:
                return init_settings, env_settings
            return init_settings, env_settings, TomlConfigSettingsSource(settings_cls, toml_file=toml)

    fields: dict[str, Any] = {}
    for option in OPTIONS:
        kind: Any = SecretStr if option.secret else option.kind
        if option.choices:
            kind = Literal[option.choices]
        if option.default is None:
            kind = kind | None
        fields[option.name] = (kind, Field(option.default, description=option.help, ge=option.minimum,
                                           le=option.maximum))
    return create_model("ServeConfig", __base__=Sources, **fields)


def load(args: argparse.Namespace) -> dict[str, Any]:
    """The effective configuration: the command line's values over the
    environment's over the file's over the defaults; secrets in the clear."""
    from pydantic import SecretStr, ValidationError

    from tarvik.errors import UsageError

    toml = getattr(args, "config", None)
    if toml is not None and not toml.is_file():
        raise UsageError(f"--config: no file {toml}")
    given = {option.name: getattr(args, option.name) for option in OPTIONS if hasattr(args, option.name)}
    reset = TOML_FILE.set(toml)
    try:
        config = model()(**given)
    except ValidationError as failure:
        raise UsageError(describe(failure)) from None
    except ValueError as failure:  # the TOML file's syntax
        raise UsageError(f"--config: {failure}") from None
    finally:
        TOML_FILE.reset(reset)
    values = {name: value.get_secret_value() if isinstance(value, SecretStr) else value
              for name, value in config}
    if values["data"] is None:
        raise UsageError(f"--data is needed (or ${BY_NAME['data'].env}, or data in the --config file)")
    if values["workers"] is not None and values["ray"] is not None:
        raise UsageError("--workers and --ray exclude each other")
    if values["metrics_address"] is not None:
        values["metrics_address"] = metrics_address(values["metrics_address"])
    return values


def metrics_address(text: str) -> str:
    from tarvik.errors import UsageError

    host, _, port = text.rpartition(":")
    if not port.isdigit() or not 0 < int(port) < 65536:
        raise UsageError(f"--metrics-address: {text!r} is not HOST:PORT")
    return f"{host or '127.0.0.1'}:{port}"


def describe(failure: Any) -> str:
    """One line out of pydantic's errors, naming the option as a user gives it."""
    error = failure.errors()[0]
    where = error.get("loc", ("?",))[0]
    option = BY_NAME.get(str(where))
    name = f"{option.option} (${option.env})" if option is not None else str(where)
    return f"{name}: {error.get('msg', 'invalid value')}"


def shown(values: dict[str, Any]) -> str:
    """The configuration as TOML, secrets masked (a database URL keeps all
    but its password); an unset value as a comment."""
    lines = []
    for option in OPTIONS:
        value = values.get(option.name)
        if value is None:
            lines.append(f"# {option.name}: not set")
            continue
        if option.secret:
            value = masked_url(value) if option.name == "database" else MASK
        if isinstance(value, bool):
            lines.append(f"{option.name} = {'true' if value else 'false'}")
        elif isinstance(value, int):
            lines.append(f"{option.name} = {value}")
        else:
            text = str(value).replace("\\", "\\\\").replace('"', '\\"')
            lines.append(f'{option.name} = "{text}"')
    return "\n".join(lines)


def masked_url(url: str) -> str:
    try:
        from sqlalchemy.engine import make_url

        parsed = make_url(url)
    except Exception:  # not a URL we can read: show none of it
        return MASK
    return parsed.render_as_string(hide_password=True)

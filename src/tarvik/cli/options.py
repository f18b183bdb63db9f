"""The options every command that plays matches takes alike: the game
parameters, the clock and the limits of bot programs.

`tarvik play` and `tarvik tournament` both add them from here, so that the
names, the checks, the help texts and the defaults (those of the engine's
parameter table, `TimeControl` and `Limits`) are the same in both. `--seed` is the game's
seed for `play` (added here on request) but the tournament's own for
`tournament`, which adds it itself.
"""

from __future__ import annotations

import argparse

from tarvik.arguments import natural, positive, whole  # noqa: F401 - the commands import them from here
from tarvik.config import PARAMETERS, GameConfig, TimeControl
from tarvik.runner.process import DEFAULT_LINE_CAP, Limits
from tarvik.sandbox import MODES, resolve_mode

# A day: more than any bot needs, and small enough for every timer and message.
CLOCK_MAX_MS = 24 * 3600 * 1000
# Megabytes whose byte count still fits the 64-bit resource limit.
MEMORY_MAX_MB = (1 << 43) - 1
CPU_MAX_SECONDS = (1 << 31) - 1

# GameConfig field -> the engine's parameter (range and help), the turn limit
# first: the one most often set.
GAME_OPTIONS = {p.name: p for p in sorted(PARAMETERS, key=lambda p: p.name != "max_turns") if p.name != "seed"}
CLOCK_OPTIONS = {  # TimeControl field -> (smallest value, help)
    "turn_ms": (1, "time a bot has for each turn, in ms"),
    "bank_ms": (0, "overage bank: time beyond --turn-ms a bot may use over the whole game, in ms"),
    "first_turn_ms": (1, "time for the first turn (the bot starts up in it), in ms"),
}


class DefaultsShown(argparse.ArgumentDefaultsHelpFormatter):
    """Shows a default only where there is one worth showing, and not twice."""

    def _get_help_string(self, action: argparse.Action) -> str:
        text = action.help or ""
        if action.default is None or action.default is False or "default" in text:
            return text
        return super()._get_help_string(action) or text


def option(field: str) -> str:
    return "--" + field.replace("_", "-")


def add_game_options(parser: argparse.ArgumentParser, seed_help: str | None = None) -> None:
    """The game parameters; `--seed` among them when `seed_help` is given."""
    game, defaults = parser.add_argument_group("game"), GameConfig()
    if seed_help is not None:
        game.add_argument("--seed", type=natural, default=defaults.seed, metavar="N", help=seed_help)
    for field, parameter in GAME_OPTIONS.items():
        game.add_argument(option(field), type=whole(parameter.min, parameter.max), default=getattr(defaults, field),
                          metavar="N", help=parameter.description)


def add_clock_options(parser: argparse.ArgumentParser) -> None:
    clock, defaults = parser.add_argument_group("time control (a chess clock per bot)"), TimeControl()
    for field, (low, text) in CLOCK_OPTIONS.items():
        clock.add_argument(option(field), type=whole(low, CLOCK_MAX_MS), default=getattr(defaults, field),
                           metavar="MS", help=text)


def add_bot_limit_options(parser: argparse.ArgumentParser) -> None:
    """Limits of bot programs (in-process bots have none but the clock)."""
    limits, defaults = parser.add_argument_group("bot program limits"), Limits()
    limits.add_argument("--line-cap", type=positive, default=DEFAULT_LINE_CAP, metavar="BYTES",
                        help="longest line a bot may write; longer makes it invalid")
    limits.add_argument("--memory-mb", type=whole(0, MEMORY_MAX_MB), default=defaults.memory_mb, metavar="MB",
                        help="address-space limit of each bot program (0: none)")
    limits.add_argument("--cpu-seconds", type=whole(0, CPU_MAX_SECONDS), default=defaults.cpu_seconds,
                        metavar="S", help="CPU-time limit of each bot program (0: none; default: all its "
                                          "clock can grant, plus 10 s)")
    limits.add_argument("--max-procs", type=whole(0, 1 << 20), default=defaults.extra_processes, metavar="N",
                        help="processes a bot program may start (0: no limit); in the sandbox the limit binds "
                             "root too, outside it Linux exempts root")
    limits.add_argument("--sandbox", choices=MODES, default="auto",
                        help="run bot programs in a sandbox each (auto: wherever this machine can; "
                             "off: never, for bots you trust only)")


def add_match_options(parser: argparse.ArgumentParser, seed_help: str | None = None) -> None:
    """The game, the clock and the bot limits: what `tarvik play` and
    `tarvik tournament` share."""
    add_game_options(parser, seed_help)
    add_clock_options(parser)
    add_bot_limit_options(parser)


def game_config(args: argparse.Namespace, seed: int) -> GameConfig:
    return GameConfig(seed=seed, **{field: getattr(args, field) for field in GAME_OPTIONS})


def time_control(args: argparse.Namespace) -> TimeControl:
    return TimeControl(**{field: getattr(args, field) for field in CLOCK_OPTIONS})


def sandboxed(args: argparse.Namespace) -> bool:
    """Whether bot programs run sandboxed; `--sandbox off` warns, `on` where
    the machine cannot is a `UsageError`. Only bot programs matter: with
    in-process bots alone there is nothing to warn about."""
    programs = any(not callable(bot) and not bot.startswith("builtin:") for bot in args.bots)
    return resolve_mode(args.sandbox, warn=programs) if programs or args.sandbox == "on" else False


def bot_limits(args: argparse.Namespace) -> Limits:
    return Limits(memory_mb=args.memory_mb, cpu_seconds=args.cpu_seconds, extra_processes=args.max_procs)

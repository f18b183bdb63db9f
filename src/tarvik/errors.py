"""Errors shared by the command and the library parts it drives.

`UsageError` lives here rather than in `tarvik.cli` so that the runner, which
raises it for a bot command that cannot start, does not depend on the
command package; `tarvik.cli.UsageError` is the same class.
"""


class UsageError(Exception):
    """Bad usage found after parsing (a missing file, a bot that cannot start)."""

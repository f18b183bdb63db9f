"""CPU time and process count of a whole process tree, read from /proc.

A sandboxed bot is the tree under the runner's direct child (bwrap), which
stays in the runner's PID namespace; orphans inside the sandbox are adopted
by its own init, so nothing a bot starts leaves the tree. Each process counts
its own CPU time plus that of the children it has reaped (`cutime`,
`cstime`), so the sum over the live tree includes the processes that ended.
"""

from __future__ import annotations

import os
from dataclasses import dataclass

_TICKS = os.sysconf("SC_CLK_TCK")


@dataclass(frozen=True, slots=True)
class TreeUsage:
    cpu_seconds: float
    processes: int


def tree_usage(root: int) -> TreeUsage:
    ticks = processes = 0
    pending = [root]
    seen: set[int] = set()
    while pending:
        pid = pending.pop()
        if pid in seen:
            continue
        seen.add(pid)
        used = _ticks(pid)
        if used is None:
            continue
        ticks += used
        processes += 1
        pending.extend(_children(pid))
    return TreeUsage(ticks / _TICKS, processes)


def _ticks(pid: int) -> int | None:
    try:
        with open(f"/proc/{pid}/stat", "rb") as stat:
            fields = stat.read().rsplit(b")", 1)[1].split()
    except (OSError, IndexError):
        return None
    # After the command: state is field 3, utime..cstime are fields 14 to 17.
    return sum(int(value) for value in fields[11:15])


def _children(pid: int) -> list[int]:
    children: list[int] = []
    try:
        threads = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return children
    for thread in threads:
        try:
            with open(f"/proc/{pid}/task/{thread}/children", "rb") as listing:
                children.extend(int(child) for child in listing.read().split())
        except OSError:
            continue
    return children

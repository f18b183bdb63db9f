"""Free space on the data directory. Uploads and builds write there; below a
floor they wait (507 for an upload) while every read goes on, and they go on
by themselves once there is room again."""

from __future__ import annotations

import os
from pathlib import Path

MIB = 1024 * 1024


def free_bytes(path: Path) -> int:
    found = os.statvfs(path)
    return found.f_bavail * found.f_frsize


def short_of_space(data: Path, floor_mb: int) -> bool:
    """Whether the data directory has less than `floor_mb` MiB free (an
    unreadable file system counts as short)."""
    try:
        return free_bytes(data) < floor_mb * MIB
    except OSError:
        return True

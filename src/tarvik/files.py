"""Writing output files so that a reader never sees half of one.

`write_file` replaces a regular file only when the new content is complete: it
writes a temporary file in the same directory, flushes and fsyncs it, renames
it over the target and fsyncs the directory, so that a crash, a SIGKILL or a
full disk leaves either the old file or the new one, never a mix. A FIFO, a
character device or anything else that is not a regular file (`/dev/stdout`,
a pipe a user made with `mkfifo`) cannot be replaced by a rename: it is
written in place, which is what its reader expects.

`check_writable` is the pre-flight check a command runs before a long job: it
tells whether `write_file` will be able to write the path, without creating,
truncating or even opening the target (opening a FIFO would hand its reader an
end of file).
"""

from __future__ import annotations

import os
import stat
import tempfile
from pathlib import Path

_Data = bytes | str


def write_file(path: str | os.PathLike[str], data: _Data) -> None:
    """Writes `data` (text as UTF-8) to `path`, replacing a regular file only when
    complete. Raises OSError; on failure the old file is untouched and no
    temporary file is left behind."""
    payload = data.encode("utf-8") if isinstance(data, str) else data
    target = Path(path)
    if _is_special(target):
        with open(target, "wb") as stream:
            stream.write(payload)
        return
    folder = target.parent
    handle, temporary = tempfile.mkstemp(dir=folder, prefix=f".{target.name}.", suffix=".part")
    try:
        os.fchmod(handle, _mode_for(target))
        with os.fdopen(handle, "wb") as stream:
            stream.write(payload)
            stream.flush()
            os.fsync(stream.fileno())
        os.replace(temporary, target)
    except BaseException:
        Path(temporary).unlink(missing_ok=True)
        raise
    _fsync_directory(folder)


def check_writable(path: str | os.PathLike[str]) -> str | None:
    """Why `write_file(path, …)` would fail (an error text), or None when it can
    write. Opens nothing: a FIFO's reader stays connected."""
    target = Path(path)
    try:
        info = os.stat(target)
    except FileNotFoundError:
        info = None
    except OSError as failure:
        return failure.strerror or str(failure)
    if info is not None:
        if stat.S_ISDIR(info.st_mode):
            return "is a directory"
        if not os.access(target, os.W_OK):
            return "permission denied"
        if not stat.S_ISREG(info.st_mode):
            return None  # written in place
    folder = target.parent
    if not folder.is_dir():
        return "no such directory"
    if not os.access(folder, os.W_OK | os.X_OK):
        return "permission denied"
    return None


def _is_special(target: Path) -> bool:
    try:
        return not stat.S_ISREG(os.stat(target).st_mode)
    except FileNotFoundError:
        return False


def _mode_for(target: Path) -> int:
    """The mode the file would have had if opened for writing: an existing
    file keeps its own, a new one gets 0666 less the umask (a temporary file is
    created 0600)."""
    try:
        return stat.S_IMODE(os.stat(target).st_mode)
    except OSError:
        return 0o666 & ~_umask()


def _umask() -> int:
    # Read, not set: os.umask would change it for every thread for a moment.
    try:
        with open("/proc/self/status", encoding="ascii") as status:
            for line in status:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    except (OSError, ValueError):
        pass
    return 0o022


def _fsync_directory(folder: Path) -> None:
    """Makes the rename itself durable; some file systems cannot fsync a directory."""
    try:
        handle = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    except OSError:
        return
    try:
        os.fsync(handle)
    except OSError:
        pass
    finally:
        os.close(handle)

"""Uploaded bot packages: a `.zip` or `.tar.gz` archive, checked entry by
entry while it is unpacked into a fresh private directory.

Refused: absolute paths, `..`, links of either kind, devices and FIFOs, more
than `max_entries` entries, and more than `max_unpacked` bytes, counted on
the bytes actually decompressed (an archive's declared sizes can lie, so a
zip bomb stops at the cap). The archive must hold `bot.toml` at its root, or
inside its one top-level directory (then flattened).
"""

from __future__ import annotations

import gzip
import os
import shutil
import stat
import tarfile
import zipfile
from dataclasses import dataclass
from pathlib import Path, PurePosixPath
from typing import IO, BinaryIO

from tarvik.packages import MANIFEST, Manifest, PackageError, read_manifest

CHUNK = 64 * 1024


@dataclass(frozen=True)
class UploadLimits:
    max_bytes: int = 16 * 1024 * 1024  # the archive as sent
    max_entries: int = 2000
    max_unpacked: int = 64 * 1024 * 1024


class UploadError(ValueError):
    """An archive we refuse, with the reason in one line."""


@dataclass(frozen=True)
class Unpacked:
    kind: str  # "zip" or "tar.gz"
    directory: Path
    manifest: Manifest


def archive_kind(head: bytes) -> str:
    """By the content, not by the name the client gave."""
    if head.startswith(b"PK\x03\x04") or head.startswith(b"PK\x05\x06"):
        return "zip"
    if head.startswith(b"\x1f\x8b"):
        return "tar.gz"
    raise UploadError("the package must be a .zip or .tar.gz archive")


def unpack(archive: BinaryIO, target: Path, limits: UploadLimits) -> Unpacked:
    """Unpacks `archive` into `target` (which must not exist yet). On any
    refusal `target` is removed and UploadError raised."""
    archive.seek(0)
    kind = archive_kind(archive.read(4))
    archive.seek(0)
    target.mkdir(mode=0o755)
    try:
        budget = _Budget(limits)
        if kind == "zip":
            _unzip(archive, target, budget)
        else:
            _untar(archive, target, budget)
        root = _package_root(target)
        try:
            manifest = read_manifest(str(root))
        except PackageError as failure:
            raise UploadError(str(failure).replace(str(target) + os.sep, "")) from None
        if root != target:
            _flatten(root, target)
            manifest = read_manifest(str(target))
        return Unpacked(kind, target, manifest)
    except BaseException:
        shutil.rmtree(target, ignore_errors=True)
        raise


class _Budget:
    def __init__(self, limits: UploadLimits) -> None:
        self.limits = limits
        self.entries = 0
        self.bytes = 0

    def entry(self) -> None:
        self.entries += 1
        if self.entries > self.limits.max_entries:
            raise UploadError(f"the archive has more than {self.limits.max_entries} entries")

    def spend(self, count: int) -> None:
        self.bytes += count
        if self.bytes > self.limits.max_unpacked:
            raise UploadError(f"the archive unpacks to more than {self.limits.max_unpacked} bytes")


def safe_parts(name: str) -> tuple[str, ...]:
    """The path's components, or UploadError for a path that could leave the
    target directory or that no file system should see."""
    if "\0" in name or "\\" in name:
        raise UploadError(f"refused entry {name!r}: bad characters in its path")
    path = PurePosixPath(name)
    if path.is_absolute():
        raise UploadError(f"refused entry {name!r}: absolute path")
    parts = tuple(part for part in path.parts if part not in ("", "."))
    if ".." in parts:
        raise UploadError(f"refused entry {name!r}: path with '..'")
    if not parts:
        raise UploadError(f"refused entry {name!r}: empty path")
    return parts


def _make_parents(target: Path, parts: tuple[str, ...]) -> Path:
    folder = target
    for part in parts[:-1]:
        folder = folder / part
        if folder.is_symlink() or (folder.exists() and not folder.is_dir()):
            raise UploadError(f"refused entry {'/'.join(parts)!r}: a file stands where its directory should be")
        folder.mkdir(mode=0o755, exist_ok=True)
    return folder / parts[-1]


def _make_dir(target: Path, parts: tuple[str, ...]) -> None:
    path = _make_parents(target, parts)
    if path.exists() and not path.is_dir():
        raise UploadError(f"refused entry {'/'.join(parts)!r}: listed both as a file and a directory")
    path.mkdir(mode=0o755, exist_ok=True)


def _write(target: Path, parts: tuple[str, ...], source: IO[bytes], executable: bool, budget: _Budget) -> None:
    path = _make_parents(target, parts)
    try:
        # O_EXCL and O_NOFOLLOW: a second entry of the same name never overwrites or follows anything.
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o755 if executable else 0o644)
    except FileExistsError:
        raise UploadError(f"refused entry {'/'.join(parts)!r}: listed twice") from None
    with os.fdopen(fd, "wb") as stream:
        while chunk := source.read(CHUNK):
            budget.spend(len(chunk))
            stream.write(chunk)


def _unzip(archive: BinaryIO, target: Path, budget: _Budget) -> None:
    try:
        bundle = zipfile.ZipFile(archive)
    except (zipfile.BadZipFile, OSError, ValueError) as failure:
        raise UploadError(f"not a readable zip archive: {failure}") from None
    with bundle:
        for info in bundle.infolist():
            budget.entry()
            parts = safe_parts(info.filename)
            mode = info.external_attr >> 16
            kind = stat.S_IFMT(mode)
            if info.is_dir():
                _make_dir(target, parts)
                continue
            if kind not in (0, stat.S_IFREG):
                what = "symbolic link" if kind == stat.S_IFLNK else "special file"
                raise UploadError(f"refused entry {info.filename!r}: a {what}")
            try:
                with bundle.open(info) as source:
                    _write(target, parts, source, bool(mode & 0o111), budget)
            except (zipfile.BadZipFile, NotImplementedError, RuntimeError, EOFError, OSError) as failure:
                raise UploadError(f"cannot unpack {info.filename!r}: {reason(failure)}") from None


class _CappedReader:
    """A read-only stream that refuses to give more than `cap` bytes: tar's own
    headers (long names, extended headers) are read into memory, so the
    decompressed stream as a whole is bounded, not only the files' contents."""

    def __init__(self, source: gzip.GzipFile, cap: int) -> None:
        self.source = source
        self.cap = cap
        self.read_bytes = 0

    def read(self, size: int = -1) -> bytes:
        if size < 0 or size > CHUNK:
            size = CHUNK if size < 0 else size
        data = self.source.read(min(size, self.cap - self.read_bytes + 1))
        self.read_bytes += len(data)
        if self.read_bytes > self.cap:
            raise UploadError(f"the archive unpacks to more than {self.cap} bytes")
        return data


def _untar(archive: BinaryIO, target: Path, budget: _Budget) -> None:
    limits = budget.limits
    stream = _CappedReader(gzip.GzipFile(fileobj=archive, mode="rb"),
                           limits.max_unpacked + (limits.max_entries + 4) * 4 * tarfile.BLOCKSIZE)
    try:
        with tarfile.open(fileobj=stream, mode="r|") as bundle:  # type: ignore[call-overload]
            for member in bundle:
                budget.entry()
                parts = safe_parts(member.name)
                if member.isdir():
                    _make_dir(target, parts)
                elif member.isreg():
                    source = bundle.extractfile(member)
                    assert source is not None
                    _write(target, parts, source, bool(member.mode & 0o111), budget)
                else:
                    what = ("link" if member.issym() or member.islnk() else
                            "device" if member.ischr() or member.isblk() else
                            "FIFO" if member.isfifo() else "special file")
                    raise UploadError(f"refused entry {member.name!r}: a {what}")
    except (tarfile.TarError, OSError, EOFError, gzip.BadGzipFile) as failure:
        raise UploadError(f"not a readable .tar.gz archive: {reason(failure)}") from None


def reason(failure: BaseException) -> str:
    """Why, in words that never name a path of the server: an OSError's text
    carries the file it was about (under the data directory)."""
    if isinstance(failure, OSError) and not isinstance(failure, gzip.BadGzipFile):
        return failure.strerror or type(failure).__name__
    return str(failure)


def _package_root(target: Path) -> Path:
    if (target / MANIFEST).is_file():
        return target
    entries = list(target.iterdir())
    if len(entries) == 1 and entries[0].is_dir() and not entries[0].is_symlink() \
            and (entries[0] / MANIFEST).is_file():
        return entries[0]
    raise UploadError(f"the archive has no {MANIFEST} at its root (nor in its one top-level directory)")


def _flatten(root: Path, target: Path) -> None:
    hold = target.with_name(target.name + ".flat")
    root.rename(hold)
    target.rmdir()
    hold.rename(target)

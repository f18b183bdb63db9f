"""Attacks on the arena's API, each shown to fail: hostile archives, oversized
bodies, SQL injection, password guessing."""

from __future__ import annotations

import io
import os
import stat
import tarfile
import zipfile

import pytest
from arenakit import MANIFEST, PASSWORD, bearer, good_files, make_arena, member, tar_of, zip_of

from tarvik.arena.security import LoginLimits
from tarvik.arena.uploads import UploadLimits

LIMITS = UploadLimits(max_bytes=256 * 1024, max_entries=20, max_unpacked=1024 * 1024)


@pytest.fixture
def arena(tmp_path):
    made = make_arena(tmp_path, limits=LIMITS)
    yield made
    made.client.close()
    made.engine.dispose()


def zip_with_mode(name: str, content: bytes, mode: int) -> bytes:
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as bundle:
        bundle.writestr("bot.toml", MANIFEST)
        info = zipfile.ZipInfo(name)
        info.external_attr = mode << 16
        bundle.writestr(info, content)
    return buffer.getvalue()


def regular(name: str, content: bytes) -> tuple[tarfile.TarInfo, bytes]:
    return member(name), content


def manifest_member() -> tuple[tarfile.TarInfo, bytes]:
    return regular("bot.toml", MANIFEST.encode())


ATTACKS = {
    "zip slip": zip_of({**good_files(), "../escaped": "x"}),
    "zip slip deep": zip_of({**good_files(), "a/../../escaped": "x"}),
    "zip absolute path": zip_of({**good_files(), "/tmp/escaped": "x"}),
    "zip symlink": zip_with_mode("link", b"/etc/passwd", stat.S_IFLNK | 0o777),
    "zip device": zip_with_mode("dev", b"", stat.S_IFCHR | 0o666),
    "zip too many entries": zip_of({**good_files(), **{f"f{n}": "x" for n in range(30)}}),
    "zip bomb": zip_of({**good_files(), "zeros": b"\0" * (8 * 1024 * 1024)}),
    "tar slip": tar_of([manifest_member(), regular("../escaped", b"x")]),
    "tar absolute path": tar_of([manifest_member(), regular("/tmp/escaped", b"x")]),
    "tar symlink": tar_of([manifest_member(), (member("link", tarfile.SYMTYPE, "/etc/passwd"), None)]),
    "tar symlink then write through it": tar_of([manifest_member(), (member("d", tarfile.SYMTYPE, ".."), None),
                                                 regular("d/escaped", b"x")]),
    "tar hardlink": tar_of([manifest_member(), (member("hard", tarfile.LNKTYPE, "/etc/passwd"), None)]),
    "tar character device": tar_of([manifest_member(), (member("null", tarfile.CHRTYPE), None)]),
    "tar block device": tar_of([manifest_member(), (member("disk", tarfile.BLKTYPE), None)]),
    "tar fifo": tar_of([manifest_member(), (member("pipe", tarfile.FIFOTYPE), None)]),
    "tar too many entries": tar_of([manifest_member()] + [regular(f"f{n}", b"x") for n in range(30)]),
    "tar bomb": tar_of([manifest_member(), regular("zeros", b"\0" * (8 * 1024 * 1024))]),
    "tar bomb in a long name header": tar_of([manifest_member(), regular("n" * (4 * 1024 * 1024), b"x")]),
    "not an archive": b"#!/bin/sh\nrm -rf /\n",
    "gzip of no tar": __import__("gzip").compress(b"plain text, no tar inside" * 40),
    "no manifest": zip_of({"bot.py": "print()"}),
    "bad manifest": zip_of({"bot.toml": 'name = "x"\nlanguage = "cobol"\nrun = "x"\n'}),
    "two top-level directories": zip_of({"a/bot.toml": MANIFEST, "b/bot.toml": MANIFEST}),
    "the same file twice": zip_of({**good_files(), "./bot.py": "again"}),
}


@pytest.mark.parametrize("attack", ATTACKS)
def test_hostile_archives_are_refused_and_nothing_is_stored(arena, tmp_path, attack):
    token = arena.signup("mallory")
    answer = arena.upload(token, ATTACKS[attack])
    assert answer.status_code == 400, answer.text
    assert list(answer.json()) == ["error"]
    escaped = [path for path in tmp_path.rglob("escaped")] + [path for path in (tmp_path / "data").rglob("*")
                                                              if path.is_symlink()]
    assert escaped == [] and not os.path.exists("/tmp/escaped")
    packages = arena.settings.data / "packages"
    assert not packages.exists() or list(packages.iterdir()) == []
    assert arena.client.get("/api/v1/bots/1").status_code == 404


@pytest.mark.parametrize("archive", [
    zip_of({**good_files(), "n" * 300: "x"}),
    zip_of({**good_files(), "d/": "", "d/" + "n" * 300: "x"}),
    tar_of([manifest_member(), regular("n" * 300, b"x")])])
def test_a_refused_archive_never_names_a_server_path(arena, archive):
    answer = arena.upload(arena.signup("mallory"), archive)
    assert answer.status_code == 400, answer.text
    assert str(arena.settings.data) not in answer.text and "/packages" not in answer.text, answer.text


@pytest.mark.parametrize("files, tar", [
    ({"walker/bot.toml": MANIFEST, "walker/bot.py": "print()"}, False),
    ({"walker/bot.toml": MANIFEST, "walker/bot.py": "print()"}, True),
    ({"bot.toml": MANIFEST, "src/deep/x.py": "print()"}, True)])
def test_good_archives_unpack_with_the_manifest_at_the_root(arena, files, tar):
    if tar:
        archive = tar_of([regular(name, content.encode()) for name, content in files.items()])
    else:
        archive = zip_of(files)
    answer = arena.upload(arena.signup("alice"), archive, filename="anything.bin")
    assert answer.status_code == 201, answer.text
    stored = arena.settings.data / "packages"
    assert (stored / "1" / "bot.toml").read_text() == MANIFEST
    assert (stored / ("1.tar.gz" if tar else "1.zip")).read_bytes() == archive


def test_oversized_bodies_are_refused_while_streaming(arena):
    token = arena.signup("mallory")
    big = os.urandom(LIMITS.max_bytes + 128 * 1024)
    declared = arena.upload(token, big)
    assert declared.status_code == 413 and "error" in declared.json()

    def chunks():  # no Content-Length: the cap must hold while the body streams in
        for _ in range(64):
            yield os.urandom(16 * 1024)
    streamed = arena.client.post("/api/v1/bots", headers={**bearer(token), "Content-Type": "multipart/form-data; "
                                                          "boundary=x"}, content=chunks())
    assert streamed.status_code == 413
    huge_json = arena.client.post("/api/v1/users", content=b"[" + b"1," * 100_000 + b"1]",
                                  headers={"Content-Type": "application/json"})
    assert huge_json.status_code == 413


INJECTIONS = ["' OR '1'='1", "alice'--", "x'; DROP TABLE users; --", '" OR ""="', "1 OR 1=1"]


@pytest.mark.parametrize("text", INJECTIONS)
def test_sql_injection_attempts_are_plain_text(arena, text):
    token = arena.signup("alice")
    arena.upload(token, zip_of(good_files()))
    assert arena.client.post("/api/v1/users", json={"username": text, "password": PASSWORD}).status_code == 400
    assert arena.client.post("/api/v1/tokens", json={"username": text, "password": text}).status_code == 401
    assert arena.client.post("/api/v1/tokens", json={"username": "alice", "password": text}).status_code == 401
    assert arena.client.get("/api/v1/bots/1", headers=bearer(text)).status_code == 401
    assert arena.upload(token, zip_of(good_files()), name=text).status_code == 400
    assert arena.client.get("/api/v1/matches", params={"bot": text}).status_code == 400
    assert arena.client.get(f"/api/v1/bots/{text}").status_code in (400, 404)
    # Everything is still there, unchanged.
    assert arena.client.post("/api/v1/tokens", json={"username": "alice", "password": PASSWORD}).status_code == 201
    assert arena.client.get("/api/v1/bots/1").json()["name"] == "walker"


@pytest.mark.parametrize("per_user, per_address, names", [(3, 100, ["alice"] * 3), (100, 3, ["x1", "x2", "x3"])])
def test_log_in_attempts_are_rate_limited(tmp_path, per_user, per_address, names):
    made = make_arena(tmp_path, logins=LoginLimits(per_user=per_user, per_address=per_address))
    made.signup("alice")
    for name in names:
        assert made.client.post("/api/v1/tokens", json={"username": name, "password": "guess123"}).status_code == 401
    # The next attempt is refused even with the right password: a guesser learns nothing more.
    refused = made.client.post("/api/v1/tokens", json={"username": "alice", "password": PASSWORD})
    assert refused.status_code == 429 and refused.headers["retry-after"]


def test_a_nearly_full_disk_pauses_uploads_with_507_and_reads_go_on(tmp_path):
    """On a small real tmpfs holding the data directory and its database."""
    from diskkit import fill, tiny_disk

    with tiny_disk(tmp_path / "disk", kib=8 * 1024) as disk:
        made = make_arena(disk, limits=LIMITS, min_free_mb=2)
        try:
            token = made.signup("alice")
            assert made.upload(token, zip_of(good_files())).status_code == 201
            fill(disk, leave=1024 * 1024)
            full = made.upload(token, zip_of(good_files()))
            assert full.status_code == 507 and "disk is nearly full" in full.json()["error"]
            assert str(disk) not in full.text
            assert made.client.get("/api/v1/bots/1").status_code == 200
            assert made.client.get("/api/v1/leaderboard").status_code == 200
            assert made.client.get("/bots/1").status_code == 200
            (disk / "filler").unlink()  # room again: no restart needed
            again = made.upload(token, zip_of(good_files()))
            assert again.status_code == 201 and again.json()["version"] == 2
        finally:
            made.client.close()
            made.engine.dispose()

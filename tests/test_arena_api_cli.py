"""`tarvik arena serve|migrate|admin|submit` as a user runs them: real
processes, a real server on a free loopback port."""

from __future__ import annotations

import os
import stat
import subprocess
import sys
from pathlib import Path

import httpx
import pytest
from arena_live import LiveArena, free_port

from tarvik.arena.db import connect, session_factory
from tarvik.arena.models import ArenaState, Bot, User

EXAMPLES = Path(__file__).resolve().parent.parent / "examples" / "packages"
PASSWORD = "a long passphrase"


def tarvik(*args: str, stdin: str = "") -> subprocess.CompletedProcess:
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
    return subprocess.run([sys.executable, "-m", "tarvik", *args], input=stdin, capture_output=True, text=True,
                          env=env, timeout=600)


def database(data: Path):
    engine = connect(f"sqlite:///{data / 'arena.db'}")
    return engine, session_factory(engine)()


def test_admin_commands(tmp_path):
    data = str(tmp_path)
    created = tarvik("arena", "admin", "create-user", "root", "--admin", "--data", data, stdin=PASSWORD + "\n")
    assert created.returncode == 0 and created.stdout == "created admin root (id 1)\n", created.stderr
    assert PASSWORD not in created.stdout + created.stderr
    assert tarvik("arena", "admin", "create-user", "x", "--data", data, stdin="short\n").returncode == 2
    assert tarvik("arena", "admin", "create-user", "root", "--data", data, stdin=PASSWORD).stderr == \
        "tarvik: error: the username 'root' is taken\n"
    assert tarvik("arena", "admin", "promote", "nobody", "--data", data).stderr == \
        "tarvik: error: no user named 'nobody'\n"
    assert tarvik("arena", "admin", "pause", "--data", data).stdout == "matchmaking is paused\n"
    engine, db = database(tmp_path)
    assert db.get(ArenaState, "matchmaking").value == "paused"
    db.close()
    assert tarvik("arena", "admin", "resume", "--data", data).returncode == 0
    code = tarvik("arena", "admin", "invite", "--data", data).stdout.strip()
    assert len(code) >= 40
    with engine.connect() as connection:  # stored hashed only
        assert code not in str(connection.exec_driver_sql("SELECT * FROM invitations").all())
    db = session_factory(engine)()
    assert db.get(ArenaState, "matchmaking").value == "on"
    assert db.get(User, 1).is_admin and db.get(User, 1).password_hash.startswith("$argon2")
    db.close()
    engine.dispose()
    assert tarvik("arena", "admin", "disable-bot", "7", "--data", data).stderr == "tarvik: error: no bot 7\n"
    assert tarvik("arena", "migrate", "--data", data).returncode == 0


def test_serve_submit_and_stop(tmp_path):
    data, port = tmp_path / "data", free_port()
    live = LiveArena([sys.executable, "-m", "tarvik", "arena", "serve", "--data", str(data), "--port", str(port),
                      "--workers", "1", "--signup", "invite"], data, port)
    try:
        secret = data / "secret.key"
        assert stat.S_IMODE(secret.stat().st_mode) == 0o600
        with httpx.Client(base_url=f"{live.url}/api/v1") as client:
            refused = client.post("/users", json={"username": "ann", "password": PASSWORD})
            assert refused.status_code == 403
        # No trusted proxy: a client claiming TLS in a header does not get Secure cookies.
        claimed = httpx.get(f"{live.url}/login", headers={"X-Forwarded-Proto": "https"})
        assert "arena_visitor=" in claimed.headers["set-cookie"] and "Secure" not in claimed.headers["set-cookie"]
        code = tarvik("arena", "admin", "invite", "--data", str(data)).stdout.strip()
        with httpx.Client(base_url=f"{live.url}/api/v1") as client:
            body = {"username": "ann", "password": PASSWORD, "invitation": code}
            assert client.post("/users", json=body).status_code == 201
            token = client.post("/tokens", json=body).json()["token"]

        good = tarvik("arena", "submit", str(EXAMPLES / "python"), "--server", live.url, "--token", token)
        assert good.returncode == 0, good.stdout + good.stderr
        assert good.stdout.splitlines()[0].startswith("uploaded walker-python version 1")
        assert good.stdout.splitlines()[-1] == "version 1: ready"

        broken = tmp_path / "broken"
        broken.mkdir()
        (broken / "bot.toml").write_text('name = "broken"\nlanguage = "cpp"\nbuild = "g++ -o bot bot.cpp"\n'
                                         'run = "./bot"\n')
        (broken / "bot.cpp").write_text("int main( { this is not C++\n")
        failed = tarvik("arena", "submit", str(broken), "--server", live.url, "--token", token)
        assert failed.returncode == 1
        assert "version 1: failed" in failed.stdout and "bot.cpp" in failed.stdout  # the compiler's log

        forged = tarvik("arena", "submit", str(broken), "--server", live.url, "--token", "forged")
        assert forged.returncode == 1 and "401" in forged.stderr
        engine, db = database(data)
        assert [bot.name for bot in db.query(Bot).order_by(Bot.id)] == ["walker-python", "broken"]
        db.close()
        engine.dispose()
    finally:
        status, output = live.stop()
    assert status == 0, output
    assert secret.read_text().strip() not in output


def test_serve_believes_forwarded_headers_from_its_trusted_proxy_only(tmp_path):
    data, port = tmp_path / "data", free_port()
    live = LiveArena([sys.executable, "-m", "tarvik", "arena", "serve", "--data", str(data), "--port", str(port),
                      "--workers", "1", "--forwarded-allow-ips", "127.0.0.1"], data, port)
    try:
        behind_tls = httpx.get(f"{live.url}/login", headers={"X-Forwarded-Proto": "https"})
        assert "Secure" in behind_tls.headers["set-cookie"]
        plain = httpx.get(f"{live.url}/login")
        assert "Secure" not in plain.headers["set-cookie"]
    finally:
        status, output = live.stop()
    assert status == 0, output


def test_serve_refuses_what_it_cannot_use(tmp_path):
    taken = tarvik("arena", "serve", "--data", str(tmp_path), "--database", "mysql+nothing://x")
    assert taken.returncode == 2 and taken.stderr.startswith("tarvik: error: --database: not a database URL")
    password = "hunter2-secret"
    unreachable = tarvik("arena", "migrate", "--data", str(tmp_path),
                         "--database", f"postgresql://arena:{password}@127.0.0.1:{free_port()}/x")
    assert unreachable.returncode == 2 and "cannot open the database" in unreachable.stderr
    assert password not in unreachable.stderr


def test_submit_refuses_links_before_sending(tmp_path):
    package = tmp_path / "p"
    package.mkdir()
    (package / "bot.toml").write_text('name = "x"\nlanguage = "python"\nrun = "python3 bot.py"\n')
    (package / "bot.py").symlink_to("/etc/passwd")
    sent = tarvik("arena", "submit", str(package), "--server", "http://127.0.0.1:9", "--token", "t")
    assert sent.returncode == 2 and "symbolic links" in sent.stderr


def test_serve_without_a_sandbox_refuses_before_writing_anything(tmp_path):
    data = tmp_path / "arena"
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path), "PATH": str(tmp_path)}  # no bwrap on it
    served = subprocess.run([sys.executable, "-m", "tarvik", "arena", "serve", "--data", str(data)],
                            capture_output=True, text=True, env=env, timeout=60)
    assert served.returncode == 2, served.stderr
    assert served.stderr == ("tarvik: error: the arena runs every bot in the sandbox, which this machine lacks: "
                             "bwrap (Debian package bubblewrap) is not installed\n")
    assert not data.exists()


@pytest.mark.parametrize("damage", ["a page overwritten", "not a database at all"])
def test_serve_refuses_a_damaged_database_in_one_line(tmp_path, damage):
    data = tmp_path / "data"
    assert tarvik("arena", "admin", "create-user", "alice", "--data", str(data), stdin=PASSWORD + "\n").returncode == 0
    engine, db = database(data)
    with engine.connect() as connection:  # enough rows for pages of their own beyond the schema's
        connection.exec_driver_sql("PRAGMA wal_checkpoint(TRUNCATE)")
    db.close()
    engine.dispose()
    path = data / "arena.db"
    content = bytearray(path.read_bytes())
    if damage == "a page overwritten":
        page = 4096
        content[2 * page:3 * page] = b"\xa5" * page
    else:
        content[:100] = b"\x00" * 100
    path.write_bytes(bytes(content))
    refused = tarvik("arena", "serve", "--data", str(data), "--unsafe-no-sandbox")
    assert refused.returncode == 2, refused.stderr
    lines = refused.stderr.splitlines()
    assert len(lines) == 1 and str(path) in lines[0] and "damaged" in lines[0] and "backup" in lines[0], lines

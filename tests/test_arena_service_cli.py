"""`tarvik arena` as an operator runs it: `migrate` says what it did (and of
two at once on PostgreSQL one migrates while the other waits), and every
arena command without the `arena` extra answers in one line naming the
install command."""

from __future__ import annotations

import os
import subprocess
import sys

import pytest
from arena_live import LiveArena, free_port
from postgres_server import database_url, postgres_server  # noqa: F401 - fixtures

from tarvik.arena.db import alembic_config, connect, migrate


def tarvik(*args: str, env: dict[str, str] | None = None, prelude: str = "") -> subprocess.CompletedProcess:
    code = f"{prelude}\nimport sys\nfrom tarvik.cli import main\nsys.exit(main(sys.argv[1:]))"
    return subprocess.run([sys.executable, "-c", code, *args], capture_output=True, text=True, timeout=300,
                          env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path), **(env or {})})


def head() -> str:
    from alembic.script import ScriptDirectory

    return ScriptDirectory.from_config(alembic_config(None)).get_current_head()


def test_migrate_says_what_it_did(tmp_path, database_url):  # noqa: F811 - the fixture
    where = ["--data", str(tmp_path / "data")]
    env = {"TARVIK_ARENA_DATABASE": database_url}
    engine = connect(database_url.replace("postgresql://", "postgresql+psycopg://"))
    try:
        migrate(engine, "0001")
    finally:
        engine.dispose()
    steps = [tarvik("arena", "migrate", *where, env=env) for _ in range(2)]
    assert [step.returncode for step in steps] == [0, 0], steps[0].stderr + steps[1].stderr
    assert steps[0].stdout == f"tarvik: upgraded the arena's database schema from revision 0001 to {head()}\n"
    assert steps[1].stdout == f"tarvik: the arena's database schema is already up to date (revision {head()})\n"
    fresh = tarvik("arena", "migrate", "--data", str(tmp_path / "other"))
    assert fresh.stdout == f"tarvik: created the arena's database schema (revision {head()})\n", fresh.stderr


def test_two_migrations_at_once_on_postgresql_take_turns(tmp_path, postgres_server):  # noqa: F811
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path),
           "TARVIK_ARENA_DATABASE": postgres_server.create_database()}
    started = [subprocess.Popen([sys.executable, "-m", "tarvik", "arena", "migrate", "--data", str(tmp_path)],
                                env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
               for _ in range(2)]
    outputs = [process.communicate(timeout=300) for process in started]
    assert [process.returncode for process in started] == [0, 0], outputs
    said = sorted(out.split(" (")[0] for out, _ in outputs)
    assert said == ["tarvik: created the arena's database schema",
                    "tarvik: the arena's database schema is already up to date"]


# What an interpreter without the extra finds: none of its modules.
WITHOUT_EXTRA = ("import sys\nfor name in ('sqlalchemy', 'alembic', 'fastapi', 'starlette', 'uvicorn', 'httpx', "
                 "'psycopg', 'argon2', 'jinja2', 'pydantic_settings', 'prometheus_client'):\n    sys.modules[name] = None")


@pytest.mark.parametrize("command", [
    ["serve", "--data", "{data}"],
    ["migrate", "--data", "{data}"],
    ["config", "--data", "{data}"],
    ["backup", "--data", "{data}", "{data}/copy"],
    ["admin", "pause", "--data", "{data}"],
    ["submit", "{data}", "--server", "http://127.0.0.1:9", "--token", "t"],
])
def test_arena_commands_without_the_extra_name_the_install_command(tmp_path, command):
    ran = tarvik("arena", *[part.format(data=tmp_path) for part in command], prelude=WITHOUT_EXTRA)
    assert ran.returncode == 2, ran.stderr
    assert ran.stderr.count("\n") == 1 and "Traceback" not in ran.stderr, ran.stderr
    assert ran.stderr.startswith("tarvik: error: the arena needs the arena extra")
    assert ran.stderr.endswith(": pip install 'tarvik_ai[arena]'\n")


def serve_argv(data, port: int) -> list[str]:
    return [sys.executable, "-m", "tarvik", "arena", "serve", "--data", str(data), "--port", str(port),
            "--workers", "1", "--maps", "2p-cave-32"]


def test_a_sqlite_data_directory_belongs_to_one_server(tmp_path):
    data = tmp_path / "data"
    first = LiveArena(serve_argv(data, free_port()), data, 0)
    try:
        second = tarvik(*serve_argv(data, free_port())[3:])
        assert second.returncode == 2
        assert second.stderr == (f"tarvik: error: the data directory {data} is in use by another arena server "
                                 f"(process {first.process.pid}): a server on SQLite needs its data directory "
                                 "to itself\n")
    finally:
        code, output = first.stop()
    assert code == 0, output
    # Its lock ends with it.
    again = LiveArena(serve_argv(data, free_port()), data, 0)
    assert again.stop()[0] == 0


def test_servers_on_postgresql_share_a_data_directory(tmp_path, postgres_server):  # noqa: F811
    data = tmp_path / "data"
    env = {"TARVIK_ARENA_DATABASE": postgres_server.create_database()}
    os.environ.update(env)  # LiveArena passes the environment on
    try:
        servers = [LiveArena(serve_argv(data, free_port()), data, 0, wait=False) for _ in range(2)]
    finally:
        del os.environ["TARVIK_ARENA_DATABASE"]
    try:
        for server in servers:
            server.wait()
        alone = tarvik(*serve_argv(data, free_port())[3:])  # SQLite in the same directory
        assert alone.returncode == 2
        assert alone.stderr.endswith("is in use by another arena server: a server on SQLite needs its data "
                                     "directory to itself\n"), alone.stderr
    finally:
        results = [server.stop() for server in servers]
    assert [code for code, _ in results] == [0, 0], results

"""`tarvik arena serve`'s settings from the command line, the environment
(TARVIK_ARENA_…) and a TOML file (--config), in that order of precedence;
`tarvik arena config` shows the effective ones with every secret masked;
a bad value is refused in one line naming the option."""

from __future__ import annotations

import os
import subprocess
import sys

import pytest
from arena_live import LiveArena, free_port

PASSWORD = "db-password-71c3"
SECRET = "signing-key-" + "c4" * 20


def tarvik(*args: str, env: dict[str, str] | None = None) -> subprocess.CompletedProcess:
    clean = {name: value for name, value in os.environ.items() if not name.startswith("TARVIK_ARENA_")}
    return subprocess.run([sys.executable, "-m", "tarvik", "arena", *args], capture_output=True, text=True,
                          timeout=120, env={**clean, "PYTHONPATH": os.pathsep.join(sys.path), **(env or {})})


def test_the_command_line_beats_the_environment_beats_the_file_and_secrets_are_masked(tmp_path):
    toml = tmp_path / "arena.toml"
    toml.write_text(f'data = "{tmp_path / "data"}"\nport = 9000\nsignup = "invite"\nlog_format = "json"\n'
                    f'secret = "{SECRET}"\n')
    shown = tarvik("config", "--config", str(toml), "--log-format", "text",
                   env={"TARVIK_ARENA_PORT": "9100", "TARVIK_ARENA_LOG_FORMAT": "json",
                        "TARVIK_ARENA_DATABASE": f"postgresql://arena:{PASSWORD}@db.internal/arena"})
    assert shown.returncode == 0, shown.stderr
    lines = shown.stdout.splitlines()
    assert f'data = "{tmp_path / "data"}"' in lines  # the file
    assert "port = 9100" in lines  # the environment over the file
    assert 'log_format = "text"' in lines  # the command line over both
    assert 'signup = "invite"' in lines and 'host = "127.0.0.1"' in lines and "# workers: not set" in lines
    assert 'database = "postgresql://arena:***@db.internal/arena"' in lines
    assert 'secret = "***"' in lines
    assert PASSWORD not in shown.stdout + shown.stderr and SECRET not in shown.stdout + shown.stderr


@pytest.mark.parametrize("args, env, toml, message", [
    (["--port", "eighty"], {}, "", "--port ($TARVIK_ARENA_PORT): Input should be a valid integer"),
    ([], {"TARVIK_ARENA_WORKERS": "0"}, "", "--workers ($TARVIK_ARENA_WORKERS): Input should be greater than"),
    (["--workers", "2", "--ray"], {}, "", "--workers and --ray exclude each other"),
    ([], {}, "prot = 80\n", "prot: Extra inputs are not permitted"),  # a typo in the file is not ignored
    ([], {}, "port = \n", "--config: "),
    (["--metrics-address", "nowhere"], {}, "", "--metrics-address: 'nowhere' is not HOST:PORT"),
])
def test_a_bad_setting_is_refused_in_one_line(tmp_path, args, env, toml, message):
    config = tmp_path / "arena.toml"
    config.write_text(f'data = "{tmp_path}"\n' + toml)
    refused = tarvik("serve", "--config", str(config), *args, env=env)
    assert refused.returncode == 2
    assert refused.stderr.startswith(f"tarvik: error: {message}") and refused.stderr.count("\n") == 1, \
        refused.stderr
    assert not (tmp_path / "arena.db").exists()


def test_serve_runs_from_the_environment_and_the_file_alone(tmp_path):
    port = free_port()
    data = tmp_path / "data"
    toml = tmp_path / "arena.toml"
    toml.write_text(f'port = {port}\nworkers = 1\nmaps = "2p-cave-32"\nsecret = "{SECRET}"\n')
    os.environ["TARVIK_ARENA_DATA"] = str(data)
    try:
        server = LiveArena([sys.executable, "-m", "tarvik", "arena", "serve", "--config", str(toml)], data, port)
    finally:
        del os.environ["TARVIK_ARENA_DATA"]
    code, output = server.stop()
    assert code == 0, output
    assert (data / "arena.db").is_file()
    assert not (data / "secret.key").exists()  # the file's key signs, none is made
    assert SECRET not in output

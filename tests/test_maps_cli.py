"""`tarvik map`: output and exit statuses of generate, check, list and show."""

from __future__ import annotations

import json
import os
import stat
import subprocess
import sys
import threading

import pytest

from tarvik.cli import main
from tarvik.maps import generate, load, pool_names


def run(capsys, *argv):
    status = main(["map", *argv])
    out, err = capsys.readouterr()
    return status, out, err


def test_generate_prints_the_same_map_as_the_function(capsys):
    status, out, _ = run(capsys, "generate", "--players", "4", "--rows", "32", "--cols", "36",
                         "--seed", "5", "--water", "0.2")
    assert status == 0
    assert out == generate(4, 32, 36, seed=5, water=0.2)


def test_generate_writes_the_output_file(capsys, tmp_path):
    target = tmp_path / "duel.map"
    status, out, _ = run(capsys, "generate", "--players", "2", "--rows", "24", "--cols", "24",
                         "--symmetry", "mirror-tb", "--output", str(target))
    assert (status, out) == (0, "")
    assert target.read_text() == generate(2, 24, 24, symmetry="mirror-tb")
    assert [p.name for p in tmp_path.iterdir()] == ["duel.map"]     # no temporary left behind


def test_generate_writes_into_a_fifo_in_place(capsys, tmp_path):
    fifo = tmp_path / "out.map"
    os.mkfifo(fifo)
    received = []
    reader = threading.Thread(target=lambda: received.append(fifo.read_text()), daemon=True)
    reader.start()
    try:
        status, _, _ = run(capsys, "generate", "--players", "2", "--rows", "24", "--cols", "24", "--output", str(fifo))
        reader.join(timeout=60)
    finally:
        if reader.is_alive():  # release the reader: nothing was written into the pipe
            os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
            reader.join(timeout=60)
    assert status == 0 and stat.S_ISFIFO(os.stat(fifo).st_mode)
    assert received == [generate(2, 24, 24)]


@pytest.mark.parametrize("argv, message", [
    (["--players", "6", "--rows", "64", "--cols", "64", "--symmetry", "full"], "no exact symmetry fits 6 players"),
    (["--players", "4", "--rows", "40", "--cols", "64", "--symmetry", "rot90"], "needs a square map"),
    (["--players", "2", "--rows", "64", "--cols", "64", "--water", "0.9"], "water must be between"),
    (["--players", "2", "--rows", "64", "--cols", "64", "--symmetry", "twirl"], "invalid choice: 'twirl'"),
    (["--players", "2", "--rows", "64"], "the following arguments are required: --cols"),
])
def test_generate_refusals_are_usage_errors(capsys, argv, message):
    status, out, err = run(capsys, "generate", *argv)
    assert status == 2 and out == ""
    assert err.startswith("tarvik: error: ") and message in err and err.count("\n") == 1


def test_check_exit_status_and_json(capsys, tmp_path):
    good = tmp_path / "good.map"
    good.write_text(generate(2, 24, 24))
    bad = tmp_path / "bad.map"
    bad.write_text("# map by team a\nrows 2 cols 14\nplayers 2\nm .0..........1.\n")
    status, out, _ = run(capsys, "check", str(good))
    assert status == 0 and out.startswith(f"{good}: ok\n")
    status, out, _ = run(capsys, "check", str(good), "2p-cave-32", "--fair")
    assert status == 0
    status, out, _ = run(capsys, "check", str(good), str(bad))
    assert status == 1 and f"{bad}: PROBLEMS" in out and "warning: line 1" in out
    status, out, _ = run(capsys, "check", "--json", str(good), str(bad))
    reports = json.loads(out)
    assert status == 1 and [r["ok"] for r in reports] == [True, False]
    assert reports[0]["players"] == 2 and len(reports[0]["players_detail"]) == 2


def test_check_of_a_missing_file_is_a_usage_error(capsys, tmp_path):
    status, out, err = run(capsys, "check", str(tmp_path / "absent.map"))
    assert status == 2 and "no map file or pool map named" in err


def test_list_and_show(capsys):
    status, out, _ = run(capsys, "list")
    assert status == 0
    listed = out.splitlines()
    assert [line.split()[0] for line in listed] == pool_names()
    assert "2p-cave-32 2 32x32" in listed
    status, out, _ = run(capsys, "list", "--json")
    assert {"name": "4p-cave-48", "players": 4, "rows": 48, "cols": 48} in json.loads(out)
    status, out, _ = run(capsys, "show", "3p-ring-48")
    assert (status, out) == (0, load("3p-ring-48"))
    status, out, err = run(capsys, "show", "3p-ring-49")
    assert status == 2 and out == "" and "no map named '3p-ring-49'" in err


def test_the_installed_command_runs():
    done = subprocess.run([sys.executable, "-m", "tarvik", "map", "list"], capture_output=True,
                          text=True, timeout=60, check=False)
    assert done.returncode == 0 and "8p-full-200 8 200x200" in done.stdout

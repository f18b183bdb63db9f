"""Calls that fail change nothing they cannot undo: a failed start leaves the
game as it was, a failed update breaks the game rather than half-playing it,
a replay that cannot be written keeps the old file and hands over the result,
and blocking writes let other threads run and Ctrl-C through.

Faults that would hang or exhaust the process run in a child process with a
timeout (the timeout only guards against a hang; nothing here is timed)."""

import json
import os
import subprocess
import sys
import textwrap

import pytest

import tarvik_ai
from gamekit import map_text, new_game
from tarvik_ai import FinishedReason

# The sanitizer's runtime reserves terabytes of address space.
needs_address_limit = pytest.mark.skipif(bool(os.environ.get("TARVIK_SANITIZED")),
                                         reason="an address-space limit does not fit the sanitizer")

CHILD_PRELUDE = """\
import json, os, resource, signal, sys, threading, fcntl, termios
import tarvik_ai

def limit_address_space(extra):
    size = next(int(line.split()[1]) * 1024 for line in open("/proc/self/status") if line.startswith("VmSize:"))
    hard = resource.getrlimit(resource.RLIMIT_AS)[1]
    resource.setrlimit(resource.RLIMIT_AS, (size + extra, hard))

def unlimit_address_space():
    hard = resource.getrlimit(resource.RLIMIT_AS)[1]
    resource.setrlimit(resource.RLIMIT_AS, (hard, hard))

def grid(rows, cols, cells):
    body = [["."] * cols for _ in range(rows)]
    for (r, c), symbol in cells.items():
        body[r][c] = symbol
    return f"rows {rows}\\ncols {cols}\\nplayers 2\\n" + "".join("m " + "".join(row) + "\\n" for row in body)
"""


def run_child(body, tmp_path, timeout=120):
    """Runs the script in a fresh interpreter; returns its last stdout line as JSON."""
    script = CHILD_PRELUDE + textwrap.dedent(body)
    result = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, capture_output=True, timeout=timeout)
    assert result.returncode == 0, result.stderr.decode()
    return json.loads(result.stdout.decode().strip().splitlines()[-1])


def replay_turns(path):
    with open(path, encoding="utf-8") as f:
        return [t["turn"] for t in json.load(f)["turns"]]


# --- start() -----------------------------------------------------------------

def test_a_start_refused_for_a_player_number_leaves_the_game_unstarted(engine_error):
    game = new_game(["0.1"], players=1)
    with pytest.raises(engine_error, match="Player index out of range"):
        game.start()
    with pytest.raises(engine_error, match="Game has not started!"):
        game.update([])


@needs_address_limit
def test_a_restart_out_of_memory_keeps_the_running_game(tmp_path):
    # The restart parses a new 1500 x 1500 grid while the old one is held.
    out = run_child("""
        game = tarvik_ai.Game(grid(1500, 1500, {(0, 0): "0", (1499, 1499): "1"}), 0, 0, 0, 0, 3, 10, 0, "r.json")
        game.start()
        game.update([])
        limit_address_space(4 << 20)
        try:
            game.start()
            failed = False
        except MemoryError:
            failed = True
        unlimit_address_space()
        turns = [game.update([]).turn, game.update([]).turn]
        print(json.dumps({"failed": failed, "turns": turns}))
    """, tmp_path)
    assert out == {"failed": True, "turns": [2, 3]}
    assert replay_turns(tmp_path / "r.json") == [0, 1, 2, 3]


# --- update() ----------------------------------------------------------------

@needs_address_limit
def test_an_update_out_of_memory_breaks_the_game_until_start(tmp_path):
    # The first turn tops the food up to 40000 items that both ants see: its
    # events and its state need megabytes that the limit does not leave.
    out = run_child("""
        text = grid(300, 300, {(0, 0): "0", (299, 299): "1"})
        game = tarvik_ai.Game(text, 2 * 300 * 300, 0, 0, 20000, 3, 10, 0, "r.json")
        game.start()
        limit_address_space(1 << 20)
        try:
            game.update([])
            failed = False
        except MemoryError:
            failed = True
        unlimit_address_space()
        try:
            game.update([])
            refusal = None
        except BaseException as e:
            refusal = str(e)
        game.start()
        turns = [game.update([]).turn for _ in range(3)]
        print(json.dumps({"failed": failed, "refusal": refusal, "turns": turns}))
    """, tmp_path)
    assert out["failed"]
    assert out["refusal"] == ("Game was left in the middle of a turn by a failed update! "
                              "Call `start` to start a new game.")
    assert out["turns"] == [1, 2, 3]
    assert replay_turns(tmp_path / "r.json") == [0, 1, 2, 3]


# --- replay writing -------------------------------------------------------------

def finishing_game(path):
    """A game whose second update ends it at the turn limit."""
    game = tarvik_ai.Game(map_text(["0...1"]), 0, 0, 0, 0, 2, 10, 0, str(path))
    game.start()
    game.update([])
    return game


def check_replay_error(error, game, engine_error):
    assert isinstance(error, engine_error)
    state = error.state
    assert (state.turn, state.finished, state.finished_reason, state.winner) == \
        (2, True, FinishedReason.TurnLimitReached, None)
    assert state.scores == [1, 1]
    with pytest.raises(engine_error, match="Game is finished!"):
        game.update([])


@pytest.mark.parametrize("where, message", [
    ("missing/r.json", "No such file or directory"),
    ("/dev/full", "No space left on device"),
])
def test_an_unwritable_replay_hands_over_the_result(tmp_path, engine_error, where, message):
    path = tmp_path / where
    game = finishing_game(path)
    with pytest.raises(BaseException) as info:
        game.update([])
    assert str(info.value) == f"Failed to {'create' if 'missing' in where else 'write'} replay file '{path}': {message}"
    check_replay_error(info.value, game, engine_error)
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("existing", [False, True])
def test_a_replay_name_of_the_longest_length_is_still_replaced_whole(tmp_path, existing):
    # No room is left in the name for a temporary suffix beside it.
    path = tmp_path / ("r" * (os.pathconf(tmp_path, "PC_NAME_MAX") - 5) + ".json")
    if existing:
        path.write_text("the previous replay")
    game = finishing_game(path)
    assert game.update([]).finished
    assert [t["turn"] for t in json.loads(path.read_text())["turns"]] == [0, 1, 2]
    assert list(tmp_path.iterdir()) == [path]


def test_a_replay_cut_short_by_the_file_size_limit_leaves_the_old_file(tmp_path):
    # A first game writes a good replay; the second one fails half-way.
    out = run_child("""
        game = tarvik_ai.Game(grid(60, 60, {(0, 0): "0", (59, 59): "1"}), 0, 0, 0, 3000, 2, 10, 0, "r.json")
        game.start(); game.update([]); game.update([])
        good = open("r.json").read()
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (len(good) // 2, resource.RLIM_INFINITY))
        game.start(); game.update([])
        try:
            game.update([])
            error = None
        except BaseException as e:
            error = str(e)
            state = e.state
        print(json.dumps({"error": error, "kept": open("r.json").read() == good,
                          "files": sorted(os.listdir(".")), "result": [state.turn, int(state.finished_reason)]}))
    """, tmp_path)
    assert out["error"].endswith("': File too large")
    assert out["kept"] and out["files"] == ["r.json"]
    assert out["result"] == [2, int(FinishedReason.TurnLimitReached)]


def test_a_replay_into_a_fifo_lets_the_reader_run(tmp_path):
    # The reader is another thread of the same process; while the writer waits
    # for it, the game stays borrowed.
    out = run_child("""
        os.mkfifo("r.json")
        game = tarvik_ai.Game(grid(3, 5, {(0, 0): "0", (2, 4): "1"}), 0, 0, 0, 0, 1, 10, 0, "r.json")
        game.start()
        seen = {}
        def reader():
            while True:
                try:
                    game.width()
                except RuntimeError as e:
                    seen["borrow"] = str(e)
                    break
            with open("r.json") as f:
                seen["turns"] = [t["turn"] for t in json.load(f)["turns"]]
        thread = threading.Thread(target=reader)
        thread.start()
        state = game.update([])
        thread.join()
        print(json.dumps({"finished": state.finished, **seen}))
    """, tmp_path, timeout=60)
    assert out == {"finished": True, "borrow": "Already mutably borrowed", "turns": [0, 1]}


# --- draw() ---------------------------------------------------------------------

# fd 1 becomes a small pipe; the picture of a 200 x 200 board is far larger.
DRAW_SETUP = """
    game = tarvik_ai.Game(grid(200, 200, {(0, 0): "0", (199, 199): "1"}), 0, 0, 0, 0, 10, 10, 0)
    game.start()
    read_end, write_end = os.pipe()
    fcntl.fcntl(write_end, 1031, 4096)  # F_SETPIPE_SZ
    capacity = fcntl.fcntl(write_end, 1032)  # F_GETPIPE_SZ
    saved_stdout = os.dup(1)
    os.dup2(write_end, 1)
    os.close(write_end)

    def wait_until_full():
        while int.from_bytes(fcntl.ioctl(read_end, termios.FIONREAD, b"\\0" * 4), "little") < capacity:
            threading.Event().wait(0.01)

    def restore_stdout():
        os.dup2(saved_stdout, 1)
"""


def test_drawing_into_a_pipe_read_by_another_thread(tmp_path):
    out = run_child(DRAW_SETUP + """
    seen = {"bytes": 0}
    def reader():
        wait_until_full()
        try:
            game.update([])
        except RuntimeError as e:
            seen["borrow"] = str(e)
        while chunk := os.read(read_end, 65536):
            seen["bytes"] += len(chunk)
    thread = threading.Thread(target=reader)
    thread.start()
    game.draw()
    restore_stdout()
    thread.join()
    seen["turn"] = game.update([]).turn
    print(json.dumps(seen))
    """, tmp_path, timeout=60)
    assert out["borrow"] == "Already borrowed"
    assert out["bytes"] > 200 * 200 and out["turn"] == 1


def test_ctrl_c_stops_a_draw_blocked_on_a_full_pipe(tmp_path):
    out = run_child(DRAW_SETUP + """
    main = threading.get_ident()
    def interrupt():
        wait_until_full()
        signal.pthread_kill(main, signal.SIGINT)
    threading.Thread(target=interrupt).start()
    try:
        game.draw()
        outcome = "drawn"
    except KeyboardInterrupt:
        outcome = "interrupted"
    restore_stdout()
    os.set_blocking(read_end, False)
    written = len(os.read(read_end, 1 << 20))
    print(json.dumps({"outcome": outcome, "written": written, "capacity": capacity}))
    """, tmp_path, timeout=60)
    assert out["outcome"] == "interrupted"
    assert out["written"] == out["capacity"]  # what was written stays written

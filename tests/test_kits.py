"""Starter kits: `tarvik kit new` writes a bot package that builds in the
sandbox (under the `build` system-call allow list; it plays under `run`'s),
plays real matches without a dropped order, beats `builtin:random`,
reads every message the protocol allows, and the commands of its docs page
run as written.

Every test of a kit is parametrized over `tarvik.kits.available()`, so a new
kit is tested by adding its directory (and its docs page)."""

from __future__ import annotations

import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

import tarvik as tarvik_package
from sandboxkit import needs_sandbox
from tarvik import kits, protocol
from tarvik.config import GameConfig, TimeControl
from tarvik.maps import resolve as resolve_map
from tarvik.packages import build_package, read_manifest
from tarvik.player_views import GameInfo, PlayerView
from tarvik.runner import make_seat, play_match
from tarvik.sandbox import unsupported_reason
from tarvik.sandbox.jail import SANDBOX_PATH

ROOT = Path(__file__).resolve().parent.parent
DOCS = ROOT / "docs" / "kits"
LANGUAGES = kits.available()
SH_BLOCK = re.compile(r"^```sh\n(.*?)^```", re.MULTILINE | re.DOTALL)
# Generous clocks: the machine is shared; the kits' play, not their speed, is under test.
CLOCK = TimeControl(turn_ms=2000, bank_ms=60_000, first_turn_ms=30_000)
MAP = "2p-cave-32"
WIN_SEEDS = (1, 2, 3)
SESSION_SECONDS = 120


def tarvik(*args: str, cwd: str | Path | None = None, timeout: float = 600) -> subprocess.CompletedProcess:
    """`tarvik ARGS` in a child process, with the package under test and no
    browser to open."""
    path = os.pathsep.join(filter(None, [os.path.dirname(os.path.dirname(os.path.abspath(tarvik_package.__file__))),
                                         os.environ.get("PYTHONPATH")]))
    env = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY", "BROWSER")}
    return subprocess.run([sys.executable, "-m", "tarvik", *args], capture_output=True, text=True, cwd=cwd,
                          timeout=timeout, env={**env, "PYTHONPATH": path})


def missing_toolchain(language: str) -> str | None:
    for program in kits.TOOLCHAINS[language]:
        if shutil.which(program, path=SANDBOX_PATH) is None:
            return f"{program} is not installed (scripts/ensure_toolchains.sh installs it)"
    return None


@pytest.fixture(scope="module")
def built_kits(tmp_path_factory):
    """Each kit written by `kit new` and built in the sandbox, once per run:
    language -> the built package's directory."""
    root = tmp_path_factory.mktemp("kits")
    built: dict[str, Path] = {}

    def build(language: str) -> Path:
        reason = unsupported_reason() or missing_toolchain(language)
        if reason:
            pytest.skip(reason)
        if language not in built:
            source = root / f"{language}-bot"
            made = tarvik("kit", "new", language, str(source))
            assert made.returncode == 0, made.stderr
            result = build_package(str(source), str(root / f"{language}-bot.built"))
            assert result.ok, f"{result.error}\n{result.log}"
            built[language] = Path(result.output)
        return built[language]

    return build


# -- kit new ---------------------------------------------------------------------------------------
@pytest.mark.parametrize("directory, name", [
    ("mybot", "mybot"),
    ("My Bot (v2)", "My-Bot-v2"),
    ("__ants__", "ants"),
    ("été", "t"),
    ("...", kits.DEFAULT_NAME),
    ("x" * 80, "x" * 64),
])
def test_the_bot_is_named_after_its_directory_in_the_manifest_rule(directory, name):
    assert kits.bot_name(directory) == name


@pytest.mark.parametrize("language", LANGUAGES)
def test_kit_new_writes_the_whole_kit_and_names_the_bot(language, tmp_path):
    target = tmp_path / "Ant Queen"
    made = tarvik("kit", "new", language, "Ant Queen", cwd=tmp_path)
    assert made.returncode == 0, made.stderr
    playable = "'Ant Queen.built'" if read_manifest(str(target)).build else "'Ant Queen'"
    assert f"  tarvik play {playable} builtin:greedy" in made.stdout
    assert "  tarvik bot check 'Ant Queen'" in made.stdout and "tarvik view game.json" in made.stdout
    written = sorted(path.relative_to(target) for path in target.rglob("*") if path.is_file())
    assert written == kits.kit_files(language)
    manifest = read_manifest(str(target))
    assert (manifest.name, manifest.language) == ("Ant-Queen", language)
    assert (target / "README.md").is_file()


@pytest.mark.parametrize("args, message", [
    (["cobol", "{dir}/new"], "tarvik: error: unknown language 'cobol' (kits: {kits})"),
    (["python", "{dir}/full"], "tarvik: error: {dir}/full is not empty: give a new or empty directory"),
    (["python", "{dir}/full/note.txt"], "tarvik: error: {dir}/full/note.txt exists and is not a directory"),
])
def test_kit_new_refuses_in_one_line_and_writes_nothing(tmp_path, args, message):
    (tmp_path / "full").mkdir()
    (tmp_path / "full" / "note.txt").write_text("mine\n")
    made = tarvik("kit", "new", *(arg.format(dir=tmp_path) for arg in args))
    assert made.returncode == 2
    assert made.stderr.splitlines() == [message.format(dir=tmp_path, kits=", ".join(LANGUAGES))]
    assert sorted(p.name for p in tmp_path.rglob("*")) == ["full", "note.txt"]
    assert (tmp_path / "full" / "note.txt").read_text() == "mine\n"


def test_kit_new_fills_an_empty_directory(tmp_path):
    made = tarvik("kit", "new", "python", str(tmp_path))
    assert made.returncode == 0, made.stderr
    assert read_manifest(str(tmp_path)).name == kits.bot_name(tmp_path)


def test_the_python_kit_type_checks_strictly(tmp_path):
    # Copied out of the package, where mypy would see the files under two module names.
    kit = shutil.copytree(kits.kit_dir("python"), tmp_path / "kit")
    checked = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", "ants.py", "bot.py"],
                             cwd=kit, capture_output=True, text=True, timeout=300)
    assert checked.returncode == 0, checked.stdout + checked.stderr


@needs_sandbox
def test_the_next_steps_kit_new_prints_run_as_printed(tmp_path):
    made = tarvik("kit", "new", "python", "my bot", cwd=tmp_path)
    assert made.returncode == 0, made.stderr
    steps = [shlex.split(line)[1:] for line in made.stdout.splitlines() if line.startswith("  tarvik ")]
    assert [step[0] for step in steps] == ["bot", "bot", "play", "view"][-len(steps):] and len(steps) >= 3
    for step in steps:
        if step[0] == "play":
            step.extend(["--max-turns", "60"])  # a short match is as good a test as a long one
        done = tarvik(*step, cwd=tmp_path)
        assert done.returncode == 0, f"tarvik {shlex.join(step)}\n{done.stdout}\n{done.stderr}"
    assert (tmp_path / "game.html").is_file()


# -- built, checked and played -------------------------------------------------------------------
@needs_sandbox
@pytest.mark.parametrize("language", LANGUAGES)
def test_the_kit_passes_bot_check(language, tmp_path):
    reason = missing_toolchain(language)
    if reason:
        pytest.skip(reason)
    assert tarvik("kit", "new", language, str(tmp_path / "bot")).returncode == 0
    checked = tarvik("bot", "check", str(tmp_path / "bot"))
    assert checked.returncode == 0, checked.stdout + checked.stderr
    assert ": ok, score" in checked.stdout and " 0 orders dropped" in checked.stdout, checked.stdout


def play(package: Path, opponent: str, seed: int, max_turns: int, log_dir: Path):
    config = GameConfig(max_turns=max_turns, seed=seed)
    seats = [make_seat(str(package), 0, seed, CLOCK, log_path=str(log_dir / f"kit-{seed}.log"), sandbox=True),
             make_seat(opponent, 1, seed, CLOCK)]
    return play_match(resolve_map(MAP), seats, config)


def played_clean(result) -> bool:
    kit = result.players[0]
    return kit.status == "ok" and kit.orders_dropped == 0 and result.players[1].status == "ok"


@needs_sandbox
@pytest.mark.parametrize("language", LANGUAGES)
def test_the_kit_beats_random_in_most_games(language, built_kits, tmp_path):
    package = built_kits(language)
    results = [play(package, "builtin:random", seed, 200, tmp_path) for seed in WIN_SEEDS]
    for seed, result in zip(WIN_SEEDS, results):
        assert played_clean(result), (result.to_json(), (tmp_path / f"kit-{seed}.log").read_text())
    wins = sum(result.winner == 0 and result.players[0].rank == 1 for result in results)
    assert wins >= 2, [result.to_json() for result in results]


@needs_sandbox
@pytest.mark.parametrize("language", LANGUAGES)
def test_the_kit_plays_greedy_to_the_end_without_a_dropped_order(language, built_kits, tmp_path):
    result = play(built_kits(language), "builtin:greedy", 4, 120, tmp_path)
    assert played_clean(result), result.to_json()
    moves = [order for turn in result.record["turns"] for order in turn["orders"] if order[0] == 0]
    assert len(moves) >= result.turns, "the kit hardly moved"


# -- the protocol reader, fed what the protocol allows --------------------------------------------
INFO = GameInfo(player=1, players=3, rows=12, cols=16, fov_radius2=77, attack_radius2=5, food_radius2=1,
                max_turns=500, turn_ms=500)
DEEP = {"a": [[[[{"b": {"c": [None, True, False, -0.0, 1.5e300, "x"]}}]]]]}
for _ in range(60):
    DEEP = {"deeper": [DEEP]}
ODD_TEXT = 'quote " backslash \\ slash / newline \n tab \t unicode é ☃ \U0001F41C \u0000 end'


def turn_view(turn: int, ants: list[tuple[int, int]], seen: list[tuple]) -> PlayerView:
    return PlayerView(INFO, turn, ants, seen, [3, 18446744073709551615, 0], 2)


def session_lines() -> tuple[list[bytes], list[list[tuple[int, int]]]]:
    """A scripted game of awkward but valid lines, and each turn's ants."""
    start = protocol.start_message(INFO)
    start.update({"motd": ODD_TEXT, "huge": 123456789012345678901234567890123456789, "nested": DEEP,
                  "float": 6.02e23, "negative": -42, "empty": {}, "list": []})
    turns = [
        turn_view(0, [(5, 5)], [("Hill", 5, 5, 1, True)]),
        turn_view(1, [(4, 5), (5, 5)], [
            ("Water", 0, 0, None, None), ("Water", 3, 4, None, None), ("Food", 3, 5, None, None),
            ("Hill", 5, 5, 1, True), ("Ant", 5, 5, 1, True), ("Food", 6, 6, None, None),
            ("Ant", 7, 5, 0, True), ("Ant", 7, 6, 2, False)]),
        # Turns can jump: no message while the player had no live ant.
        turn_view(9, [(0, 1), (2, 3), (5, 5), (11, 15)], [
            ("Hill", 3, 9, 0, True), ("Ant", 3, 9, 0, True), ("Hill", 5, 5, 1, False),
            ("Ant", 10, 15, 2, True), ("Hill", 11, 14, 2, True)]),
        turn_view(10, [(0, 0), (11, 15)], []),
    ]
    turn_messages = [protocol.turn_message(view) for view in turns]
    turn_messages[1]["seen"][0]["note"] = {"why": ODD_TEXT, "deep": DEEP}
    turn_messages[1]["weather"] = "rain"
    turn_messages[2]["huge"] = -99999999999999999999999999999999999999
    end = protocol.end_message(10, "TurnLimitReached", None, [3, 18446744073709551615, 0])
    end["extra"] = [DEEP]

    def line(message) -> bytes:
        return json.dumps(message).encode("utf-8") + b"\n"

    lines = [b"\n", line(start), b"   \n", line({"type": "chat", "from": "runner", "text": ODD_TEXT}),
             b'{"type": "chat", "text": "not UTF-8: \xff\xfe\xc3"}\n', b"\r\n",
             line(turn_messages[0]), line({"type": "bonus", "deep": DEEP}), b"\n",
             # Unpadded and unicode-escaped forms are JSON too.
             json.dumps(turn_messages[1], ensure_ascii=True, separators=(",", ":")).encode() + b"\n",
             line(turn_messages[2]), protocol.encode(turn_messages[3]), line(end)]
    return lines, [view.ants for view in turns]


def check_answer(line: str, ants: list[tuple[int, int]], drawing: bool) -> None:
    answer = json.loads(line)
    assert isinstance(answer, dict) and isinstance(answer["orders"], list), line
    named = set()
    for order in answer["orders"]:
        row, col, direction = order
        assert (row, col) in ants and (row, col) not in named and direction in ("N", "E", "S", "W"), line
        named.add((row, col))
    assert set(answer) <= {"orders", "debug"}
    if "debug" in answer:
        assert drawing, f"a bot that does not draw sent drawings: {line}"
        check_drawings(answer["debug"], line)


def check_drawings(debug: dict, line: str) -> None:
    assert set(debug) <= {"text", "marks"} and debug, line
    for row, col, text in debug.get("text", []):
        assert isinstance(row, int) and isinstance(col, int) and isinstance(text, str), line
    for mark in debug.get("marks", []):
        cells = {"cell": ["at"], "label": ["at"], "line": ["from", "to"]}[mark["kind"]]
        for key in cells:
            assert [type(v) for v in mark[key]] == [int, int], line
        assert ("text" in mark) == (mark["kind"] == "label"), line


def run_session(package: Path, lines: list[bytes], extra_args: list[str], close_at_end: bool):
    """Feeds `lines` to the built bot's run command (as the sandbox runs it:
    from its directory, with the sandbox's PATH and LANG) and returns its exit status, stdout
    and stderr. Without `close_at_end`, stdin stays open: the bot must leave
    on `end` by itself."""
    command = read_manifest(str(package)).run + "".join(" " + shlex.quote(arg) for arg in extra_args)
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        process = subprocess.Popen(["/bin/sh", "-c", f"exec {command}"], cwd=package, stdin=subprocess.PIPE,
                                   stdout=out, stderr=err, env={"PATH": SANDBOX_PATH, "HOME": str(package), "LANG": "C.UTF-8"},
                                   start_new_session=True)
        assert process.stdin is not None
        try:
            process.stdin.write(b"".join(lines))
            process.stdin.flush()
            if close_at_end:
                process.stdin.close()
            code = process.wait(timeout=SESSION_SECONDS)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            if not process.stdin.closed:
                process.stdin.close()
        out.seek(0)
        err.seek(0)
        return code, out.read().decode("utf-8"), err.read().decode("utf-8", "replace")


@pytest.mark.parametrize("language", LANGUAGES)
@pytest.mark.parametrize("drawing", [False, True], ids=["plain", "drawing"])
def test_the_reader_takes_every_message_the_protocol_allows(language, drawing, built_kits):
    lines, ants = session_lines()
    code, out, err = run_session(built_kits(language), lines, ["--debug"] if drawing else [], close_at_end=False)
    assert code == 0, err
    answers = out.splitlines()
    assert len(answers) == len(ants), (out, err)
    for answer, turn_ants in zip(answers, ants):
        check_answer(answer, turn_ants, drawing)
        # Every ant has a free cell beside it: a bot that understood the game moves one.
        assert json.loads(answer)["orders"], f"no order for {turn_ants}: {answer}"
    if drawing:
        assert any("debug" in json.loads(answer) for answer in answers), out


@pytest.mark.parametrize("language", LANGUAGES)
def test_the_bot_leaves_when_its_input_closes_without_end(language, built_kits):
    lines, ants = session_lines()
    code, out, err = run_session(built_kits(language), lines[:-2], [], close_at_end=True)
    assert code == 0, err
    assert len(out.splitlines()) == len(ants) - 1, (out, err)


# -- the docs page of each kit --------------------------------------------------------------------
def page_commands(language: str) -> list[list[str]]:
    """The `tarvik ...` lines of the page's ```sh blocks, as argument lists."""
    page = DOCS / f"{language}.md"
    assert page.is_file(), f"every kit has a page: {page}"
    commands = []
    for block in SH_BLOCK.findall(page.read_text(encoding="utf-8")):
        for line in block.splitlines():
            words = shlex.split(line, comments=True)
            if not words:
                continue
            assert words[0] == "tarvik", f"{page.name}: only tarvik commands in ```sh blocks: {line}"
            commands.append(words[1:])
    return commands


@needs_sandbox
@pytest.mark.parametrize("language", LANGUAGES)
def test_the_commands_of_the_kit_page_run_as_written(language, tmp_path):
    reason = missing_toolchain(language)
    if reason:
        pytest.skip(reason)
    commands = page_commands(language)
    assert commands[0][:3] == ["kit", "new", language]
    ran = []
    for args in commands:
        if "--serve" in args:
            continue  # a server runs until Ctrl-C
        done = tarvik(*args, cwd=tmp_path)
        assert done.returncode == 0, f"tarvik {shlex.join(args)}\n{done.stdout}\n{done.stderr}"
        ran.append(args[0])
    assert {"kit", "bot", "play", "view", "tournament"} <= set(ran)


"""The small JSON readers of the C++, Rust and Java kits, line by line against
Python's `json`, and their protocol loops fed lines no runner should send
(bytes that are not UTF-8, text that is not JSON, nesting deep enough to
overflow a naive reader's stack): each is skipped and the game goes on.

The shared harness (`test_kits.py`) plays the kits and feeds them every
message type; this file covers the readers' corners it does not reach."""

from __future__ import annotations

import json
import os
import shutil
import subprocess
from pathlib import Path

import pytest

from sandboxkit import needs_sandbox
from tarvik import kits, protocol
from tarvik.packages import build_package
from tarvik.player_views import GameInfo, PlayerView
from test_kits import missing_toolchain, run_session

FIXTURES = Path(__file__).resolve().parent / "fixtures" / "kits"
READERS = [language for language in ("cpp", "rust", "java") if language in kits.available()]
# The C++ reader keeps every number as a double: its numbers are compared as such.
NUMBERS_AS_DOUBLES = {"cpp"}

DEEP_OK = "[" * 200 + "{}" + "]" * 200
VALID = [
    # What the runner sends, as it sends it (no spaces).
    protocol.encode_start(GameInfo(0, 2, 24, 48, 77, 5, 1, 500, 500)).decode().rstrip("\n"),
    # Every kind of white space between tokens.
    '{ "type" :\t"turn" ,\r"turn" : 1 , "ants" : [ [ 3 , 4 ] ] }',
    # Numbers: beyond 64 bits, negative zero, fractions, exponents of every form.
    '{"huge": 123456789012345678901234567890, "neg": -98765432109876543210, "zero": -0, '
    '"f": [0.5, -1.25e-3, 1E+2, 6.02e23, 1e400, 0e0]}',
    # Escapes: the short ones, \\u forms, a surrogate pair, NUL, an escaped slash.
    r'{"s": "q\" b\\ s\/ \b\f\n\r\t \u00e9 \u2603 \ud83d\udc1c \u0000 end"}',
    # Text as raw UTF-8.
    '{"s": "é ☃ 🐜 \u2028"}',
    # Unknown nested objects, empty containers, the literals, an empty key.
    '{"a": {"b": [{"c": {}}, [], null, true, false]}, "": 1}',
    # A repeated key: the last one counts, as in Python.
    '{"type": "start", "type": "turn"}',
    DEEP_OK,
    # A line need not hold an object to be JSON.
    '[1, "two", 3.0]', '"turn"', "42", "null",
]
INVALID = [
    '{"a": 1', '{"a": 1}}', "{'a': 1}", '{"a" 1}', '{"a": 1,}', "[1,]", "{,}", "tru", "NaN",
    "-Infinity", "[01]", "[1.]", "[.5]", "[-]", "[1e]", "[+1]", r'"\x"', r'"\u12"', r'"\u12g4"',
    '"raw\ttab"', '"no end', "", "[" * 100_000, '{"a": ' * 100_000,
]
LONE_SURROGATE = r'["\ud800", "\udc00x"]'


@pytest.fixture(scope="module")
def echo(tmp_path_factory):
    """language -> a program that reads JSON lines with the kit's reader and
    writes each back with the kit's writer (built once per run)."""
    built: dict[str, list[str]] = {}

    def build(language: str) -> list[str]:
        reason = missing_toolchain(language)
        if reason:
            pytest.skip(reason)
        if language not in built:
            work = tmp_path_factory.mktemp(f"{language}-echo")
            built[language] = BUILDERS[language](kits.kit_dir(language), work)
        return built[language]

    return build


def outside_toolchain_env() -> dict[str, str]:
    """The environment without the sanitizer run's preloaded runtime: the
    toolchains and the programs they build are not ours to check, and rustc
    aborts with it."""
    return {name: value for name, value in os.environ.items()
            if name not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")}


def build_cpp_echo(kit: Path, work: Path) -> list[str]:
    subprocess.run(["g++", "-std=c++20", "-O1", "-I", str(kit), "-o", str(work / "echo"), str(kit / "json.cpp"),
                    str(FIXTURES / "json_echo.cpp")], check=True, capture_output=True, env=outside_toolchain_env())
    return [str(work / "echo")]


def build_rust_echo(kit: Path, work: Path) -> list[str]:
    shutil.copy(kit / "src" / "json.rs", work / "json.rs")
    shutil.copy(FIXTURES / "json_echo.rs", work / "main.rs")
    subprocess.run(["/usr/bin/rustc", "--edition", "2021", "-O", "-o", str(work / "echo"), str(work / "main.rs")],
                   check=True, capture_output=True, env=outside_toolchain_env())
    return [str(work / "echo")]


def build_java_echo(kit: Path, work: Path) -> list[str]:
    sources = [str(path) for path in sorted((kit / "kit").glob("*.java"))]
    subprocess.run(["javac", "-encoding", "UTF-8", "-d", str(work), *sources, str(FIXTURES / "JsonEcho.java")],
                   check=True, capture_output=True, env=outside_toolchain_env())
    return ["java", "-Xss8m", "-cp", str(work), "JsonEcho"]


BUILDERS = {"cpp": build_cpp_echo, "rust": build_rust_echo, "java": build_java_echo}


def echoed(command: list[str], lines: list[str]) -> list[str]:
    done = subprocess.run(command, input="".join(line + "\n" for line in lines).encode(), capture_output=True,
                          timeout=120, env=outside_toolchain_env())
    assert done.returncode == 0, done.stderr.decode(errors="replace")
    return done.stdout.decode("utf-8").split("\n")[:-1]


def as_doubles(value):
    """`value` with every number made a float (booleans stay booleans)."""
    if isinstance(value, bool) or value is None or isinstance(value, str):
        return value
    if isinstance(value, (int, float)):
        return float(value)
    if isinstance(value, list):
        return [as_doubles(item) for item in value]
    return {key: as_doubles(item) for key, item in value.items()}


@pytest.mark.parametrize("language", READERS)
def test_the_reader_reads_every_json_line_as_python_does(language, echo):
    answers = echoed(echo(language), VALID)
    assert len(answers) == len(VALID)
    same = as_doubles if language in NUMBERS_AS_DOUBLES else (lambda value: value)
    for line, answer in zip(VALID, answers):
        assert not answer.startswith("!"), (line, answer)
        assert same(json.loads(answer)) == same(json.loads(line)), (line, answer)


@pytest.mark.parametrize("language", READERS)
def test_the_reader_refuses_what_is_not_json_without_failing(language, echo):
    answers = echoed(echo(language), INVALID)
    assert len(answers) == len(INVALID)
    assert [answer[:1] for answer in answers] == ["!"] * len(INVALID), list(zip(INVALID, answers))


@pytest.mark.parametrize("language, expected", [("cpp", ["\ufffd", "\ufffdx"]), ("rust", ["\ufffd", "\ufffdx"]),
                                                ("java", ["\ud800", "\udc00x"])])
def test_a_lone_surrogate_escape_is_read_not_refused(language, expected, echo):
    # Valid JSON, not valid text: C++ and Rust strings hold UTF-8 text, Java's hold UTF-16 units.
    if language not in READERS:
        pytest.skip(f"no {language} kit")
    [answer] = echoed(echo(language), [LONE_SURROGATE])
    assert json.loads(answer) == expected


# -- the protocol loop ---------------------------------------------------------------------------
INFO = GameInfo(player=0, players=2, rows=10, cols=10, fov_radius2=77, attack_radius2=5, food_radius2=1,
                max_turns=50, turn_ms=500)


def turn_line(turn: int, ants: list[tuple[int, int]]) -> bytes:
    return protocol.encode_turn(PlayerView(INFO, turn, ants, [], [1, 1], 0))


@pytest.fixture(scope="module")
def built(tmp_path_factory):
    root = tmp_path_factory.mktemp("reader-kits")
    done: dict[str, Path] = {}

    def build(language: str) -> Path:
        reason = missing_toolchain(language)
        if reason:
            pytest.skip(reason)
        if language not in done:
            result = build_package(str(kits.kit_dir(language)), str(root / f"{language}.built"))
            assert result.ok, f"{result.error}\n{result.log}"
            done[language] = Path(result.output)
        return done[language]

    return build


@needs_sandbox
@pytest.mark.parametrize("language", READERS)
def test_lines_no_runner_sends_are_skipped_and_the_game_goes_on(language, built):
    raw_utf8_turn = json.loads(turn_line(2, [(5, 5)]))
    raw_utf8_turn["note"] = "é ☃ 🐜"
    lines = [
        protocol.encode_start(INFO),
        turn_line(0, [(4, 4)]),
        b'\xff\xfe{"type": "turn", "turn": 1}\n',       # not UTF-8
        b'{"type": "chat", "s": "\xc3("}\n',              # broken UTF-8 inside a string
        b"not json\n", b"[1, 2, 3]\n", b'"turn"\n', b"null\n",
        b"[" * 100_000 + b"\n",                           # deep enough to overflow a recursive reader
        turn_line(1, [(4, 5)]),
        # Raw UTF-8, and '\r' as white space inside the line and before its newline.
        json.dumps(raw_utf8_turn, ensure_ascii=False, separators=(",\r", ": ")).encode() + b"\r\n",
        protocol.encode_end(2, "TurnLimitReached", 0, [1, 1]),
    ]
    code, out, err = run_session(built(language), lines, [], close_at_end=False)
    assert code == 0, err
    answers = [json.loads(line) for line in out.splitlines()]
    assert len(answers) == 3, (out, err)
    for answer, ant in zip(answers, [(4, 4), (4, 5), (5, 5)]):
        assert all(tuple(order[:2]) == ant for order in answer["orders"]), answer

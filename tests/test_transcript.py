"""Transcripts: every line a bot was sent and wrote, in order, with the
runner's notes; written by `tarvik play --transcript` and kept by
`tarvik tournament` for failed matches."""

from __future__ import annotations

import dataclasses
import json
import lzma
import subprocess
import sys

import pytest

from runnerkit import BOTS, FAST, SMALL, SMALL_MAP, hostile
from tarvik import protocol
from tarvik import record as match_record
from tarvik.runner import play_match, transcript
from tarvik.runner.seats import make_seat
from tournament_kit import lines, write_maps

PLAY = [sys.executable, "-m", "tarvik", "play"]
GAME = ["--max-turns", str(SMALL.max_turns), "--attack-radius2", "1", "--food-rate", "2", "--seed", "5",
        "--turn-ms", "500", "--bank-ms", "2000", "--first-turn-ms", "5000", "--sandbox", "off"]


def play(bots, **options):
    seats = [make_seat(bot, p, SMALL.seed, FAST, sandbox=False) for p, bot in enumerate(bots)]
    return play_match(SMALL_MAP, seats, SMALL, transcripts=True, **options), seats


def entries_of(seat, record=None) -> list[dict]:
    return [json.loads(line) for line in lzma.decompress(seat.transcript.data(record)).splitlines()]


def test_a_transcript_holds_every_line_the_bot_saw_and_said_in_order(tmp_path):
    seen_by_bot = tmp_path / "bot.jsonl"
    result, seats = play([f"{sys.executable} {BOTS}/drawer.py {seen_by_bot}", "builtin:greedy"])
    entries = entries_of(seats[0])
    lines_ = [{key: entry[key] for key in ("to_bot", "from_bot") if key in entry} for entry in entries]
    lines_ = [line for line in lines_ if line]
    bot_log = [json.loads(line) for line in seen_by_bot.read_text().splitlines()]
    # Blank lines are counted, not kept: the one before the turn-5 answer is one byte.
    assert lines_ == [line for line in bot_log if line.get("from_bot") != ""]
    assert bot_log[0]["to_bot"].startswith('{"type":"start"') and bot_log[-1]["to_bot"].startswith('{"type":"end"')
    # Each answer is timed.
    answers = [entry for entry in entries if "from_bot" in entry]
    assert [entry["turn"] for entry in answers] == list(range(SMALL.max_turns))
    assert all(entry["ms"] >= 0 for entry in answers)
    assert [(entry["turn"], entry["blank"]) for entry in entries if "blank" in entry] == [(5, 1)]
    # The runner's notes, at the turn they belong to.
    assert [(entry["turn"], entry["dropped"]) for entry in entries if "dropped" in entry] == [(5, {"not_yours": 1})]
    assert [entry["turn"] for entry in entries if "debug" in entry] == [3, 4]
    assert result.players[0].status == "ok"


def test_an_in_process_bot_has_the_lines_it_would_have_been_sent(tmp_path):
    _, seats = play([hostile("silent.py"), "builtin:greedy"])
    entries = entries_of(seats[1])
    sent = [json.loads(entry["to_bot"]) for entry in entries if "to_bot" in entry]
    assert [message["type"] for message in sent] == ["start", *["turn"] * SMALL.max_turns, "end"]
    assert [message["turn"] for message in sent[1:-1]] == list(range(SMALL.max_turns))
    answers = [entry for entry in entries if "from_bot" in entry]
    assert len(answers) == SMALL.max_turns
    assert all(isinstance(protocol.decode_orders(entry["from_bot"].encode()), list) for entry in answers)
    # The silent bot timed out on its first turn: its status is in its transcript, at that turn.
    failure = [entry for entry in entries_of(seats[0]) if "status" in entry]
    assert [(entry["turn"], entry["status"]) for entry in failure] == [(0, "timeout")]


@pytest.fixture
def small_map(tmp_path):
    path = tmp_path / "small.map"
    path.write_text(SMALL_MAP)
    return str(path)


def test_play_writes_the_transcripts_and_the_failure_turn(tmp_path, small_map):
    crash = tmp_path / "crash.py"
    crash.write_text("import json, sys\nfor line in sys.stdin:\n    m = json.loads(line)\n"
                     "    if m['type'] == 'turn':\n        if m['turn'] == 6: raise SystemExit('boom')\n"
                     "        print(json.dumps({'orders': []}), flush=True)\n")
    folder = tmp_path / "transcripts"
    record = tmp_path / "record.json"
    done = subprocess.run([*PLAY, "builtin:random", f"{sys.executable} {crash}", "--map", small_map, *GAME,
                           "--transcript", str(folder), "--record", str(record), "--json"],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert sorted(path.name for path in folder.iterdir()) == ["player0.jsonl.xz", "player1.jsonl.xz"]
    crashed = transcript.read(folder / "player1.jsonl.xz")
    status = [entry for entry in crashed if "status" in entry]
    assert [(entry["turn"], entry["status"]) for entry in status] == [(6, "crash")]
    assert "boom" in status[0]["error"]
    assert json.loads(record.read_text())["players"][1]["failed_turn"] == 6
    assert "failed_turn" not in json.loads(record.read_text())["players"][0]


def test_play_refuses_a_transcript_folder_it_cannot_use(tmp_path, small_map):
    blocker = tmp_path / "file"
    blocker.write_text("")
    done = subprocess.run([*PLAY, "builtin:random", "builtin:random", "--map", small_map, "--transcript",
                           str(blocker / "sub")], capture_output=True, text=True, timeout=60)
    assert done.returncode == 2
    assert done.stderr.strip().splitlines()[-1].startswith("tarvik: error: cannot create the transcript directory")


def test_a_tournament_keeps_the_transcripts_of_failed_matches_only(tmp_path):
    maps = write_maps(tmp_path / "maps")
    journal = tmp_path / "t.jsonl"
    done = subprocess.run([sys.executable, "-m", "tarvik", "tournament", "builtin:random", "builtin:greedy",
                           hostile("crash_mid_game.py", "3"), "--maps", str(maps / "open.map"), "--games", "3",
                           "--players-per-game", "2", "--jobs", "1", "--max-turns", "8", "--sandbox", "off",
                           "--journal", str(journal)], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    entries = lines(journal)
    failed = [e for e in entries if any(p["status"] != "ok" for p in e["result"]["players"])]
    assert failed and len(failed) < len(entries)
    assert all("transcripts" not in e for e in entries if e not in failed)
    for entry in failed:
        folder = tmp_path / entry["transcripts"]
        assert folder.name == f"match-{entry['match']:06d}-attempt-1"
        crashed = entry["result"]["players"].index(next(p for p in entry["result"]["players"] if p["status"] != "ok"))
        kept = transcript.read(folder / f"player{crashed}.jsonl.xz")
        assert [e["status"] for e in kept if "status" in e] == ["crash"]
        assert kept[0]["to_bot"].startswith('{"type":"start"')


def without_times(entries: list[dict]) -> list[dict]:
    return [{key: value for key, value in entry.items() if key != "ms"} for entry in entries]


def test_a_kept_tournament_transcript_is_the_one_play_writes(tmp_path):
    # The tournament keeps no turn line while it plays; those of a kept match
    # are rebuilt from its record, and must be the lines `play` sent live.
    maps = write_maps(tmp_path / "maps")
    journal = tmp_path / "t.jsonl"
    game = ["--max-turns", "10", "--seed", "7", "--turn-ms", "2000", "--bank-ms", "10000",
            "--first-turn-ms", "10000", "--sandbox", "off"]
    done = subprocess.run([sys.executable, "-m", "tarvik", "tournament", f"{sys.executable} {BOTS}/drawer.py",
                           "builtin:greedy", hostile("crash_mid_game.py", "6"), "--maps", str(maps / "open.map"),
                           "--games", "3", "--players-per-game", "2", "--jobs", "1", "--journal", str(journal),
                           *game], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    kept = [entry for entry in lines(journal) if "transcripts" in entry]
    # The crashing bot against each of the others: a bot program and an in-process bot.
    assert len(kept) == 2
    for entry in kept:
        record = json.loads((tmp_path / entry["record"]).read_text())
        live = tmp_path / f"play-{entry['match']}"
        again = subprocess.run([*PLAY, *record["bots"], "--map", str(maps / "open.map"), *game,
                                "--seed", str(entry["seed"]), "--transcript", str(live)],
                               capture_output=True, text=True, timeout=120)
        assert again.returncode == 0, again.stderr
        for player in range(2):
            rebuilt = transcript.read(tmp_path / entry["transcripts"] / transcript.file_name(player))
            assert without_times(rebuilt) == without_times(transcript.read(live / transcript.file_name(player)))
            assert sum("to_bot" in line for line in rebuilt) > 3
        statuses = [line["status"] for player in range(2) for line in
                    transcript.read(tmp_path / entry["transcripts"] / transcript.file_name(player)) if "status" in line]
        assert statuses == ["crash"]


@pytest.mark.parametrize("case", ["no record", "another game's record"])
def test_turn_lines_that_cannot_be_rebuilt_are_said_to_be_missing(case):
    # An attempt that raised has no record; a record of another game must not
    # pass its lines off as those the bot was sent.
    result, seats = play([f"{sys.executable} {BOTS}/drawer.py", "builtin:greedy"], transcript_views=False)
    other = dataclasses.replace(match_record.parse(result.record), config=dataclasses.replace(SMALL, seed=6))
    entries = entries_of(seats[0], None if case == "no record" else other)
    answers = [entry for entry in entries if entry.get("from_bot")]
    assert len(answers) == SMALL.max_turns
    turn_lines = [entry for entry in entries if entry.get("to_bot", "").startswith('{"type":"turn"')]
    notes = [entry["note"] for entry in entries if "note" in entry]
    if case == "no record":
        assert entries[0] == {"turn": 0, "note": transcript.NO_RECORD_NOTE}
        assert turn_lines == [] and len(notes) == 1
        assert [json.loads(entries[1]["to_bot"])["type"], json.loads(entries[-1]["to_bot"])["type"]] == ["start", "end"]
    else:
        assert len(turn_lines) == SMALL.max_turns
        assert notes and all("differs from the line sent" in note for note in notes)

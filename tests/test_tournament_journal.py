"""The journal: one tournament per file, whole lines only, and the
leaderboard's refusal of lines it cannot rate."""

from __future__ import annotations

import orjson
import pytest

from tarvik.cli import main
from tarvik.tournament.journal import Journal, JournalError, identity, read

SETTINGS = {"game": {"max_turns": 40, "food_rate": 4}, "clock": {"turn_ms": 500},
            "bots": ["a", "b"], "maps": [{"name": "open", "sha256": "aa"}, {"name": "walls", "sha256": "bb"}],
            "seed": 1}
ID = identity(SETTINGS)


def entry(match, ranks=(1, 2), statuses=("ok", "ok"), tournament=ID):
    players = [{"bot": bot, "status": status, "score": 0, "rank": rank}
               for bot, rank, status in zip("ab", ranks, statuses)]
    item = {"match": match, "map": "open", "seed": match, "bots": ["a", "b"],
            "result": {"players": players}, "record": None}
    return item if tournament is None else {**item, "tournament": tournament}


def header(settings=SETTINGS):
    return {"journal": 1, "tournament": identity(settings), "settings": settings}


def journal_bytes(*items):
    return b"".join(item if isinstance(item, bytes) else orjson.dumps(item) + b"\n" for item in items)


def test_a_torn_last_line_is_skipped_and_cut_off_before_the_next(tmp_path):
    path = tmp_path / "j.jsonl"
    with Journal(path, SETTINGS) as journal:
        journal.append(entry(0, tournament=None))
    path.write_bytes(path.read_bytes() + b'{"match": 1, "res')
    assert [e["match"] for e in read(path)] == [0]
    with Journal(path, SETTINGS) as journal:
        assert [e["match"] for e in journal.entries] == [0]
        journal.append(entry(1, tournament=None))
    lines = [orjson.loads(line) for line in path.read_bytes().splitlines()]
    assert lines[0] == header() and [line["match"] for line in lines[1:]] == [0, 1]
    assert all(line["tournament"] == ID for line in lines[1:])
    assert read(tmp_path / "missing.jsonl") == []


def test_a_journal_holding_no_whole_line_starts_afresh(tmp_path):
    path = tmp_path / "j.jsonl"
    path.write_bytes(b"\n\n{\"journal\": 1, \"tourn")
    with Journal(path, SETTINGS) as journal:
        journal.append(entry(0, tournament=None))
    assert path.read_bytes() == journal_bytes(header(), {"match": 0, "tournament": ID, **entry(0, tournament=None)})


@pytest.mark.parametrize("change, difference", [
    ({"game": {"max_turns": 150, "food_rate": 4}}, "game.max_turns was 40 there, 150 now"),
    ({"clock": {"turn_ms": 100}}, "clock.turn_ms was 500 there, 100 now"),
    ({"maps": [{"name": "open", "sha256": "aa"}, {"name": "walls", "sha256": "cc"}]},
     "the text of map walls changed"),
    ({"maps": [{"name": "open", "sha256": "aa"}]}, 'maps were ["open","walls"] there, ["open"] now'),
    ({"bots": ["a", "c"]}, 'bots was ["a","b"] there, ["a","c"] now'),
    ({"schedule": "matchmaking"}, 'schedule was missing there, "matchmaking" now'),
])
def test_a_journal_refuses_another_tournament_naming_the_first_difference(tmp_path, change, difference):
    path = tmp_path / "j.jsonl"
    with Journal(path, SETTINGS) as journal:
        journal.append(entry(0, tournament=None))
    before = path.read_bytes()
    with pytest.raises(JournalError, match="belongs to another tournament") as refusal:
        Journal(path, {**SETTINGS, **change})
    assert difference in str(refusal.value)
    assert path.read_bytes() == before


def test_a_journal_of_older_code_is_read_but_not_resumed(tmp_path, capsys):
    path = tmp_path / "old.jsonl"
    path.write_bytes(journal_bytes(entry(0, tournament=None), entry(1, (2, 1), tournament=None)))
    with pytest.raises(JournalError, match="older version of tarvik .* cannot be resumed"):
        Journal(path, SETTINGS)
    assert main(["leaderboard", str(path), "--json"]) == 0
    assert orjson.loads(capsys.readouterr().out)["matches"] == 2


def test_a_second_journal_on_the_same_file_in_this_process_is_refused(tmp_path):
    path = tmp_path / "j.jsonl"
    with Journal(path, SETTINGS):
        with pytest.raises(JournalError, match="in use by another tournament"):
            Journal(path, SETTINGS)
    with Journal(path, SETTINGS):  # free again once closed
        pass


OTHER = header({**SETTINGS, "seed": 2})


@pytest.mark.parametrize("lines, message", [
    # Two journals concatenated, or a match of another tournament slipped in.
    ([header(), entry(0), OTHER, entry(0, tournament=OTHER["tournament"])], "line 3 starts another tournament"),
    ([header(), entry(0), entry(1, tournament=OTHER["tournament"])], "line 3 holds a match of another tournament"),
    ([entry(0, tournament=None), entry(1)], "line 2 holds a match of another tournament"),
    ([header(), entry(0), b"{not json\n", entry(1)], "line 3 is not JSON"),
    ([header(), {**entry(0), "bots": ["a", "b", "c"]}],
     'line 2 is not a match entry ("result" does not hold one player per bot)'),
    ([header(), entry(0, ranks=("1", 2))], "line 2 is not a match entry (a player of the result has no status or rank)"),
    ([header(), entry(0, ranks=(0, 1))], "line 2 is not a match entry (a player of the result has no status or rank)"),
    ([header(), {**entry(0), "match": "0"}], 'line 2 is not a match entry ("match" is not a match number)'),
    ([header(), {**entry(0), "bots": "ab"}], 'line 2 is not a match entry ("bots" is not a list of names)'),
    ([header(), [1, 2]], "line 2 is not a match entry (not an object)"),
    ([{**header(), "settings": {**SETTINGS, "seed": 9}}, entry(0)], "line 1 is not a tournament's first line"),
])
def test_the_leaderboard_refuses_a_line_it_cannot_rate_by_its_number(tmp_path, capsys, lines, message):
    path = tmp_path / "j.jsonl"
    path.write_bytes(journal_bytes(*lines))
    status = main(["leaderboard", str(path)])
    out, err = capsys.readouterr()
    assert status == 2 and out == ""
    assert err.startswith("tarvik: error: ") and message in err and err.count("\n") == 1


def test_the_leaderboard_rates_a_journal_being_written(tmp_path, capsys):
    path = tmp_path / "j.jsonl"
    path.write_bytes(journal_bytes(header(), entry(0), entry(1, (2, 1))) + b'{"match": 2, "tourn')
    assert main(["leaderboard", str(path), "--json"]) == 0
    table = orjson.loads(capsys.readouterr().out)
    assert table["matches"] == 2 and [row["games"] for row in table["bots"]] == [2, 2]

"""Bot labels a person can tell apart, made unique within a match."""

from __future__ import annotations

import pytest

from runnerkit import SMALL, SMALL_MAP, play
from tarvik.config import TimeControl
from tarvik.runner.seats import label_of, make_seat, unique_labels


@pytest.mark.parametrize("command, label", [
    ("python -m tarvik.bots.hunter", "hunter"),
    ("/usr/bin/python3 -u -m tarvik.bots.greedy --seed 3", "greedy"),
    ("python3 forager.py", "forager"),
    ("python3.13 -u bots/forager.py --fast", "forager"),
    ("node dist/bot.js", "bot"),
    ("java -jar build/ant.jar", "ant"),
    ("java -cp build/classes Forager", "Forager"),  # an option's value is not what runs
    ("python3 -W ignore scout.py", "scout"),
    ("/usr/bin/env python3 mine.py", "mine"),
    ("./cppbot", "cppbot"),
    ("/opt/bots/cppbot --level 3", "cppbot"),
    ("./cppbot -m fast", "cppbot"),  # a program's own options name nothing
    ("builtin:greedy", "greedy"),
    ("'unbalanced", "'unbalanced"),  # not a command line a shell could split: shown as given
])
def test_label_of_a_command(command, label):
    assert label_of(command) == label


@pytest.mark.parametrize("labels, expected", [
    (["greedy", "hunter"], ["greedy", "hunter"]),
    (["greedy", "greedy", "hunter", "greedy"], ["greedy", "greedy#2", "hunter", "greedy#3"]),
    # A label given as it is keeps its name; the copy moves on.
    (["a", "a", "a#2"], ["a", "a#3", "a#2"]),
])
def test_labels_are_made_unique(labels, expected):
    assert unique_labels(labels) == expected


def test_a_match_shows_labels_and_records_commands():
    result, seats = play(["builtin:random", "builtin:random"], map_text=SMALL_MAP, config=SMALL)
    assert [p.bot for p in result.players] == [seat.label for seat in seats] == ["random", "random#2"]
    assert result.record["bots"] == ["builtin:random", "builtin:random"]
    assert [p["bot"] for p in result.record["players"]] == ["random", "random#2"]


@pytest.mark.parametrize("command, cwd, label", [
    ("python3 bot.py", "kit", "queen"),              # run in the package's directory
    ("python3 kit/bot.py", ".", "queen"),            # its script inside a package
    ("python3 plain/bot.py", ".", "bot"),            # no bot.toml beside it: the script's name
    ("python3 broken/bot.py", ".", "bot"),           # a bot.toml that does not read: the same
])
def test_a_command_in_a_package_is_labelled_by_the_package_name(tmp_path, command, cwd, label):
    for folder, manifest in [("kit", 'name = "queen"\nlanguage = "python"\nrun = "python3 bot.py"\n'),
                             ("plain", None), ("broken", "name = \n")]:
        (tmp_path / folder).mkdir()
        (tmp_path / folder / "bot.py").write_text("")
        if manifest is not None:
            (tmp_path / folder / "bot.toml").write_text(manifest)
    seat = make_seat(command, 0, 0, TimeControl(), cwd=str(tmp_path / cwd), sandbox=False)
    assert seat.label == label

"""The shipped map pool: enough maps, every one fair by the checker, the same
text as the pool script makes, reachable by name from the installed package."""

from __future__ import annotations

import importlib.util
import os
from pathlib import Path

import pytest

import tarvik.maps
from tarvik.maps import MapNotFound, check, load, pool_names, resolve
from tarvik.maps.pool import pool_entries

SCRIPT = Path(__file__).resolve().parent.parent / "scripts" / "make_map_pool.py"


def pool_script():
    spec = importlib.util.spec_from_file_location("make_map_pool", SCRIPT)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_the_pool_covers_the_player_counts_and_sizes():
    entries = pool_entries()
    assert len(entries) >= 20
    assert {e.players for e in entries} >= {2, 3, 4, 6, 8, 10}
    assert all(32 <= min(e.rows, e.cols) and max(e.rows, e.cols) <= 200 for e in entries)
    assert any(e.rows == e.cols == 200 for e in entries) and any(e.rows == e.cols == 32 for e in entries)
    # The pool is read from the installed package, not from the source tree
    # (under the sanitizer run, from the package tree the sanitized build lays out).
    installed = "build/sanitize/tarvik" if os.environ.get("TARVIK_SANITIZED") else "site-packages"
    assert installed in tarvik.maps.__file__


@pytest.mark.parametrize("name", pool_names())
def test_every_pool_map_passes_the_checker_as_fair(name):
    text = load(name)
    report = check(text, name, require_fair=True)
    assert report.ok, (report.errors, report.warnings)
    players = int(name.split("p-")[0])
    assert report.players == players


def test_pool_is_what_the_script_makes():
    script = pool_script()
    assert sorted(entry[0] for entry in script.MAPS) == sorted(pool_names())
    # Regenerating the big ones costs too much for every run; the small ones
    # show that the table, the generator and the shipped files agree.
    for entry in script.MAPS:
        if entry[2] * entry[3] <= 64 * 64:
            assert script.make(entry) == load(entry[0]), entry[0]


def test_resolve_takes_a_file_or_a_pool_name(tmp_path, monkeypatch):
    assert resolve("2p-cave-32") == load("2p-cave-32")
    own = tmp_path / "mine.map"
    own.write_text("rows 1 cols 1\nplayers 1\nm 0\n", encoding="utf-8")
    assert resolve(own) == resolve(str(own)) == "rows 1 cols 1\nplayers 1\nm 0\n"
    # A file in the working directory wins over the pool map of the same name.
    monkeypatch.chdir(tmp_path)
    (tmp_path / "2p-cave-32").write_text("mine", encoding="utf-8")
    assert resolve("2p-cave-32") == "mine"


@pytest.mark.parametrize("name", ["nowhere", "../pool/2p-cave-32", "2P-CAVE-32", "2p-cave-32.map", ""])
def test_unknown_names_are_map_not_found(name):
    with pytest.raises(MapNotFound, match="no map file or pool map named"):
        resolve(name)
    with pytest.raises(MapNotFound, match="in the pool"):
        load(name)
    assert issubclass(MapNotFound, ValueError)


def test_the_maps_page_lists_every_pool_map():
    page = (Path(__file__).resolve().parent.parent / "docs" / "maps.md").read_text(encoding="utf-8")
    assert all(f"| `{name}` |" in page for name in pool_names())

"""The map generator: exact symmetry, reachability, spacing and the engine's
acceptance of generated maps, checked by the tests' own transforms and
searches; fairness by measure through the checker; refusals; determinism."""

from __future__ import annotations

from collections import deque

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import tarvik_ai
from tarvik.maps import MapError, check, generate
from tarvik.maps.decode import PATTERNS

# The symmetries by their definitions, written out here independently.
MIRRORS = {
    "mirror-lr": lambda r, c, R, C: (r, C - 1 - c),
    "mirror-tb": lambda r, c, R, C: (R - 1 - r, c),
    "rot180": lambda r, c, R, C: (R - 1 - r, C - 1 - c),
    "rot90": lambda r, c, R, C: (c, R - 1 - r),          # a quarter turn of a square
    "transpose": lambda r, c, R, C: (c, r),
}
# Generators of each kind's group: the map must be invariant under each.
GENERATORS = {
    "mirror-lr": ["mirror-lr"],
    "mirror-tb": ["mirror-tb"],
    "rot180": ["rot180"],
    "mirror-both": ["mirror-lr", "mirror-tb"],
    "rot90": ["rot90"],
    "full": ["rot90", "transpose"],
}
PLAYERS_OF_KIND = {"mirror-lr": 2, "mirror-tb": 2, "rot180": 2, "mirror-both": 4, "rot90": 4,
                   "full": 8}


def board(text):
    """(rows, cols, players, grid) read the plain way generated maps are written."""
    lines = text.splitlines()
    header = {l.split()[0]: int(l.split()[1]) for l in lines if l.split()[0] in ("rows", "cols", "players")}
    grid = [l[2:] for l in lines if l.startswith("m ")]
    return header["rows"], header["cols"], header["players"], grid


def walk(grid, start):
    """Steps from start to every land cell (north, east, south, west; no wrap)."""
    rows, cols = len(grid), len(grid[0])
    dist = {start: 0}
    queue = deque([start])
    while queue:
        r, c = queue.popleft()
        for nr, nc in ((r - 1, c), (r, c + 1), (r + 1, c), (r, c - 1)):
            if 0 <= nr < rows and 0 <= nc < cols and grid[nr][nc] != "%" and (nr, nc) not in dist:
                dist[(nr, nc)] = dist[(r, c)] + 1
                queue.append((nr, nc))
    return dist


def assert_sound(text, players, rows, cols):
    """Everything a generated map promises, except its symmetry."""
    r, c, p, grid = board(text)
    assert (r, c, p) == (rows, cols, players)
    assert len(grid) == rows and all(len(line) == cols for line in grid)
    assert set("".join(grid)) <= set(".%0123456789")
    hills = {(i, j): int(ch) for i, line in enumerate(grid) for j, ch in enumerate(line) if ch.isdigit()}
    assert sorted(set(hills.values())) == list(range(players))
    for line in text.splitlines():
        if line.startswith("#"):
            assert not any(pattern.search(line) for pattern in PATTERNS), line
    # All land is one region, so every hill reaches every other.
    start = next(iter(hills))
    reach = walk(grid, start)
    land = {(i, j) for i, line in enumerate(grid) for j, ch in enumerate(line) if ch != "%"}
    assert set(reach) == land
    for hill, owner in hills.items():
        from_hill = walk(grid, hill)
        enemies = [from_hill[h] for h, o in hills.items() if o != owner]
        assert min(enemies) >= 10
    game = tarvik_ai.Game(text, 77, 5, 1, 4, 50, 100, 0)
    state = game.start()
    assert len(state.scores) == players
    report = check(text, require_fair=True)
    assert report.ok, (report.errors, report.warnings)
    return grid, hills


def assert_symmetric(grid, hills, kind):
    rows, cols = len(grid), len(grid[0])
    relabel = {}
    for name in GENERATORS[kind]:
        f = MIRRORS[name]
        perm = {}
        for i in range(rows):
            for j in range(cols):
                i2, j2 = f(i, j, rows, cols)
                a, b = grid[i][j], grid[i2][j2]
                assert (a == "%") == (b == "%"), (name, i, j)
                assert a.isdigit() == b.isdigit(), (name, i, j)
                if a.isdigit():
                    assert perm.setdefault(int(a), int(b)) == int(b)
        assert sorted(perm.values()) == sorted(perm)          # a permutation of players
        relabel[name] = perm
    # The generated group carries player 0 onto every player.
    reached, frontier = {0}, [0]
    while frontier:
        p = frontier.pop()
        for perm in relabel.values():
            if perm[p] not in reached:
                reached.add(perm[p])
                frontier.append(perm[p])
    assert reached == set(hills.values())


@st.composite
def symmetric_requests(draw):
    kind = draw(st.sampled_from(sorted(PLAYERS_OF_KIND)))
    players = PLAYERS_OF_KIND[kind]
    low = {2: 20, 4: 28, 8: 40}[players]
    rows = draw(st.integers(low, 64))
    cols = rows if kind in ("rot90", "full") else draw(st.integers(low, 64))
    return players, rows, cols, kind, draw(st.integers(0, 2**32)), draw(st.sampled_from([0.0, 0.15, 0.3, 0.45, 0.6]))


@settings(max_examples=40)
@given(symmetric_requests())
def test_symmetric_maps_are_exactly_symmetric_connected_and_accepted(request):
    players, rows, cols, kind, seed, water = request
    text = generate(players, rows, cols, symmetry=kind, seed=seed, water=water)
    grid, hills = assert_sound(text, players, rows, cols)
    assert_symmetric(grid, hills, kind)
    assert f"symmetry={kind}" in text.splitlines()[0]


@settings(max_examples=12)
@given(players=st.sampled_from([3, 5, 6]), extra=st.integers(0, 16), stretch=st.integers(0, 8),
       seed=st.integers(0, 2**32), water=st.sampled_from([0.1, 0.3, 0.5]))
def test_maps_fair_by_measure_pass_the_checker(players, extra, stretch, seed, water):
    rows = {3: 24, 5: 32, 6: 32}[players] + extra
    text = generate(players, rows, rows + stretch, seed=seed, water=water)
    assert_sound(text, players, rows, rows + stretch)


@pytest.mark.parametrize("players, side", [(7, 40), (9, 64), (10, 64)])
def test_many_players_fair_by_measure(players, side):
    assert_sound(generate(players, side, side, seed=1), players, side, side)


def test_default_kinds():
    assert "symmetry=rot180" in generate(2, 24, 24)
    assert "symmetry=mirror-both" in generate(4, 32, 40)
    assert "symmetry=full" in generate(8, 40, 40)
    assert "symmetry=none" in generate(3, 32, 32)


@settings(max_examples=10)
@given(st.integers(0, 2**64), st.sampled_from([(2, 24, 30), (4, 32, 32), (3, 30, 30)]))
def test_same_arguments_same_text(seed, shape):
    players, rows, cols = shape
    first = generate(players, rows, cols, seed=seed, water=0.3)
    assert generate(players, rows, cols, seed=seed, water=0.3) == first
    assert generate(players, rows, cols, seed=seed + 1, water=0.3) != first


def test_water_is_about_the_fraction_asked():
    for water in (0.0, 0.2, 0.4, 0.6):
        _, _, _, grid = board(generate(2, 64, 64, seed=3, water=water))
        share = "".join(grid).count("%") / (64 * 64)
        assert abs(share - water) < 0.08, (water, share)


@pytest.mark.parametrize("args, kwargs, message", [
    ((4, 32, 40), {"symmetry": "rot90"}, "symmetry 'rot90' needs a square map, not 32x40"),
    ((8, 40, 48), {}, "symmetry 'full' needs a square map, not 40x48"),
    ((6, 64, 64), {"symmetry": "full"}, "no exact symmetry fits 6 players"),
    ((2, 32, 32), {"symmetry": "full"}, "symmetry 'full' is for 8 players, not 2 (for 2: rot180, mirror-lr, mirror-tb)"),
    ((4, 32, 32), {"symmetry": "rot180"}, "symmetry 'rot180' is for 2 players, not 4"),
    ((2, 32, 32), {"symmetry": "spiral"}, "unknown symmetry 'spiral'"),
    ((8, 32, 32), {}, "a 32x32 map is too small for 8 players (at least 40 rows and columns)"),
    ((2, 10, 200), {}, "a 10x200 map is too small for 2 players"),
    ((3, 30, 90), {}, "a 3-player map is fair by measure only when at most 2 times as long as wide, not 30x90"),
    ((2, 32, 32), {"water": 0.7}, "water must be between 0.0 and 0.6, not 0.7"),
    ((2, 32, 32), {"water": -0.1}, "water must be between 0.0 and 0.6, not -0.1"),
    ((1, 32, 32), {}, "a map has 2 to 10 players, not 1"),
    ((11, 64, 64), {}, "a map has 2 to 10 players, not 11"),
    ((2, 1001, 32), {}, "a map is at most 1000 rows and columns"),
])
def test_impossible_requests_are_refused(args, kwargs, message):
    with pytest.raises(MapError, match="^" + __import__("re").escape(message)):
        generate(*args, **kwargs)

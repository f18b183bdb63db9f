"""The toolkit's imports: no loops (imports inside functions count too), and
no import from a lower layer up into a higher one (the arena, the runner or
the tournament never reach into the command line)."""

from __future__ import annotations

import ast
from collections.abc import Iterator
from pathlib import Path

import pytest

PACKAGE = Path(__file__).resolve().parents[1] / "src" / "tarvik"
COMPILED = ("_native",)  # built by CMake: no source to read, imports nothing of ours
# Bottom first. A module may import its own group (`tarvik.X...` is group X)
# and every group of a lower layer; a new group needs a place here.
LAYERS = [
    {"errors", "files", "arguments", "seat_status", "ranking", "orders", "data", "_native"},
    {"config", "sandbox", "rating"},
    {"engine", "player_views", "packages"},
    {"tarvik", "protocol", "record", "maps", "kits"},
    {"bots"},
    {"runner"},
    {"tournament", "viewer", "rl"},
    {"arena"},
    {"cli"},
    {"__main__"},
]
LAYER_OF = {group: level for level, groups in enumerate(LAYERS) for group in groups}


def modules(package: Path) -> dict[str, Path | None]:
    """Every module of the package by dotted name; None for compiled ones."""
    found: dict[str, Path | None] = {}
    for path in package.rglob("*.py"):
        parts = list(path.relative_to(package.parent).with_suffix("").parts)
        if parts[-1] == "__init__":
            parts.pop()
        found[".".join(parts)] = path
    for name in COMPILED:
        found[f"{package.name}.{name}"] = None
    return found


def imported(name: str, path: Path, known: dict[str, Path | None]) -> Iterator[str]:
    """The package's modules that `name` imports, anywhere in its code."""
    package = name if path.name == "__init__.py" else name.rpartition(".")[0]
    for node in ast.walk(ast.parse(path.read_text(encoding="utf-8"))):
        if isinstance(node, ast.Import):
            targets = [alias.name for alias in node.names]
        elif isinstance(node, ast.ImportFrom):
            base = node.module or ""
            if node.level:
                parent = package.split(".")[:len(package.split(".")) - node.level + 1]
                base = ".".join([*parent, *([node.module] if node.module else [])])
            # `from P import m` imports the module P.m when there is one, else P.
            targets = [f"{base}.{alias.name}" if f"{base}.{alias.name}" in known else base for alias in node.names]
        else:
            continue
        for target in targets:
            while target and target not in known:
                target = target.rpartition(".")[0]
            if target and target != name:
                yield target


def graph(package: Path) -> dict[str, set[str]]:
    known = modules(package)
    return {name: set(imported(name, path, known)) for name, path in known.items() if path is not None}


def group(module: str) -> str:
    parts = module.split(".")
    return parts[1] if len(parts) > 1 else parts[0]


def upward(edges: dict[str, set[str]]) -> list[str]:
    found = []
    for source, targets in sorted(edges.items()):
        for target in sorted(targets):
            if group(source) != group(target) and LAYER_OF[group(target)] >= LAYER_OF[group(source)]:
                found.append(f"{source} imports {target}")
    return found


def a_loop(edges: dict[str, set[str]]) -> list[str] | None:
    """One import loop as its path (first module repeated at the end), or None."""
    state: dict[str, int] = {}  # 1: on the current path, 2: done
    path: list[str] = []

    def visit(module: str) -> list[str] | None:
        state[module] = 1
        path.append(module)
        for target in sorted(edges.get(module, ())):
            if state.get(target) == 1:
                return path[path.index(target):] + [target]
            if target not in state and (loop := visit(target)) is not None:
                return loop
        path.pop()
        state[module] = 2
        return None

    for module in sorted(edges):
        if module not in state and (loop := visit(module)) is not None:
            return loop
    return None


def test_every_group_has_a_layer():
    assert {group(module) for module in modules(PACKAGE)} - set(LAYER_OF) == set()


def test_the_toolkit_has_no_import_loop():
    assert a_loop(graph(PACKAGE)) is None


def test_no_layer_imports_one_above_it():
    assert upward(graph(PACKAGE)) == []


# The checks themselves, on a small package written for them.
@pytest.mark.parametrize("files, loop, up", [
    ({"engine.py": "from . import config\n", "config.py": "def f():\n    from tarvik.engine import x\n"},
     ["tarvik.config", "tarvik.engine", "tarvik.config"], ["tarvik.config imports tarvik.engine"]),
    ({"runner/__init__.py": "", "runner/m.py": "import tarvik.cli.play\n",
      "cli/__init__.py": "", "cli/play.py": "from tarvik.runner import m\n"},
     ["tarvik.cli.play", "tarvik.runner.m", "tarvik.cli.play"], ["tarvik.runner.m imports tarvik.cli.play"]),
    ({"record.py": "from tarvik.engine import FINISHED_REASONS\n", "engine.py": "import json\n"}, None, []),
    ({"engine.py": "from tarvik import record\n", "record.py": ""}, None, ["tarvik.engine imports tarvik.record"]),
])
def test_the_checks_find_loops_and_upward_imports(tmp_path, files, loop, up):
    package = tmp_path / "tarvik"
    for name, text in {"__init__.py": "", **files}.items():
        (package / name).parent.mkdir(parents=True, exist_ok=True)
        (package / name).write_text(text)
    edges = graph(package)
    assert a_loop(edges) == loop
    assert upward(edges) == up

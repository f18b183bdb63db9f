"""The recipes of docs/rl.md run as they are written."""

from __future__ import annotations

import os
import re

import pytest

ROOT = os.path.join(os.path.dirname(__file__), "..")
with open(os.path.join(ROOT, "docs", "rl.md"), encoding="utf-8") as page:
    RECIPES = re.findall(r"<!-- recipe -->\n```python\n(.*?)```", page.read(), re.S)


def test_the_page_has_its_recipes():
    assert len(RECIPES) == 3


@pytest.mark.parametrize("code, made", list(zip(RECIPES, ["returns", "finished", "rewards"])),
                         ids=["gymnasium-vector", "sb3-vec-env", "supersuit"])
def test_a_recipe_runs(code, made, monkeypatch):
    if "supersuit" in code:
        pytest.importorskip("supersuit")
    monkeypatch.chdir(ROOT)
    namespace: dict = {}
    exec(compile(code, "docs/rl.md", "exec"), namespace)  # noqa: S102 - our own documentation
    # It got where it says: episodes counted, games ended, rewards given.
    assert len(namespace[made]) > 0

"""Draws docs/images/rl_planes.svg: the observation planes and the move mask
of one player, turn 40 of a game on the demo map. Run once after changing the
planes: python scripts/draw_rl_planes.py"""

from __future__ import annotations

import os

import numpy as np

from tarvik import rl

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "docs", "images", "rl_planes.svg")
CELL = 4
COLOURS = {"own_ants": "#c0392b", "enemy_ants": "#2471a3", "dead_ants": "#7d3c98", "food": "#d4ac0d",
           "visible": "#58d68d", "water": "#1f618d", "own_hills": "#922b21", "enemy_hills": "#1a5276",
           "razed_hills": "#616a6b", "explored": "#abebc6"}


def main() -> None:
    env = rl.parallel_env(os.path.join(HERE, "..", "maps", "demo.map"), seed=3)
    obs, _ = env.reset()
    for agent in env.possible_agents:
        env.action_space(agent).seed(1)
    for _ in range(40):
        obs, *_ = env.step({a: env.action_space(a).sample(mask=obs[a]["action_mask"]) for a in env.agents})
    planes = obs["player_0"]["observation"]
    mask = obs["player_0"]["action_mask"]
    _, rows, cols = planes.shape
    width, height = cols * CELL, rows * CELL
    panels = [(f"{k}: {name}", planes[k], COLOURS[name]) for k, name in enumerate(rl.PLANES)]
    moves = mask[:, 1:].sum(axis=1).reshape(rows, cols) + mask[:, 0].reshape(rows, cols)
    panels.append(("action_mask: allowed moves per ant (1-5)", moves, "#c0392b"))
    columns, gap, title = 2, 14, 16
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{columns * (width + gap) + gap}" '
           f'height="{((len(panels) + 1) // 2) * (height + title + gap) + gap}" font-family="sans-serif" '
           f'font-size="11"><rect width="100%" height="100%" fill="white"/>']
    for k, (label, plane, colour) in enumerate(panels):
        x0 = gap + (k % columns) * (width + gap)
        y0 = gap + (k // columns) * (height + title + gap)
        out.append(f'<text x="{x0}" y="{y0 + 11}">{label}</text>')
        out.append(f'<rect x="{x0}" y="{y0 + title}" width="{width}" height="{height}" fill="#f4f6f6" '
                   f'stroke="#999" stroke-width="0.5"/>')
        top = plane.max() or 1
        for r, c in zip(*np.nonzero(plane)):
            opacity = 0.35 + 0.65 * plane[r, c] / top
            out.append(f'<rect x="{x0 + c * CELL}" y="{y0 + title + r * CELL}" width="{CELL}" height="{CELL}" '
                       f'fill="{colour}" fill-opacity="{opacity:.2f}"/>')
    out.append("</svg>")
    with open(OUT, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")
    print(f"wrote {OUT}")


if __name__ == "__main__":
    main()

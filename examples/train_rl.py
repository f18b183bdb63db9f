"""Trains a small policy against the `random` starter bot with plain NumPy.

The policy (`tarvik.rl.patch_policy.PatchPolicy`) decides for each ant on its
own, from the observation planes around it. A move's score is linear in what
lies that way: the cell it steps into, the cone of cells ahead (within 8
cells, nearer cells weighing more), the cones to its sides and the one
behind, plane by plane. The same weights score all four moves, turned to face
each one, so whatever is learnt about "food ahead" holds in every direction;
staying has weights of its own. A softmax over the five scores picks the
move; masked-out moves are never chosen. It learns by REINFORCE: after each game,
every decision is pushed towards what was done, in proportion to how much
better the rest of the game went than usual. The reward of a turn is the
change in (own live ants - enemy live ants) plus twice the change in score,
so growing the colony, killing enemies and razing hills all pay.

Each ant also gets a reward of its own for each decision, which tells the
learner which ant did well: -1 if it is gone the next turn, +1 for each food
next to where it stepped that is gone the next turn (harvested).

A game counts as won when the engine names us the winner, or when the turn
limit comes with us ahead on score, then on live ants.

The trained policy is saved (`--save`, policy.npz by default) and plays as
a bot:

    python examples/train_rl.py [--games 400] [--map maps/demo.map] [--curve curve.svg] [--save policy.npz]
    tarvik play "python -m tarvik.rl.policy_bot policy.npz" builtin:greedy --map maps/demo.map
"""

from __future__ import annotations

import argparse
import os

import numpy as np

from tarvik import rl
from tarvik.files import write_file
from tarvik.rl.patch_policy import PatchPolicy

HERE = os.path.dirname(os.path.abspath(__file__))


def play(env: rl.SingleAgentEnv, policy: PatchPolicy, seed: int) -> tuple[list, list, bool]:
    obs, info = env.reset(seed=seed)
    decisions, rewards = [], []
    previous = value(info)
    done = False
    while not done:
        action, decision = policy.act(obs)
        before = obs["observation"]
        obs, _, terminated, truncated, info = env.step(action)
        if decision is not None:
            decision = decision + (own_rewards(before, obs["observation"], action),)
        decisions.append(decision)
        rewards.append(value(info) - previous)
        previous = value(info)
        done = terminated or truncated
    return decisions, rewards, won(info)


OWN, FOOD = rl.PLANES.index("own_ants"), rl.PLANES.index("food")
MOVES = np.array([(0, 0), (-1, 0), (0, 1), (1, 0), (0, -1)])


def own_rewards(before: np.ndarray, after: np.ndarray, action: np.ndarray) -> np.ndarray:
    """Per ant ordered (row-major, as `act` lists them): -1 when no ant of ours
    stands where it went, +1 per food beside that cell eaten since."""
    rows, cols = before.shape[1:]
    cells = np.flatnonzero(before[OWN].ravel())
    r, c = cells // cols, cells % cols
    step = MOVES[action[cells]]
    r, c = r + step[:, 0], c + step[:, 1]
    reward = after[OWN, r, c].astype(np.float64) - 1.0
    eaten = before[FOOD] & (1 - after[FOOD])
    padded = np.pad(eaten, 1)
    for dr, dc in MOVES[1:]:
        reward += padded[r + 1 + dr, c + 1 + dc]
    return reward


def value(info: dict) -> float:
    ants, scores = info["live_ants"], info["scores"]
    return ants[0] - sum(ants[1:]) + 2 * (scores[0] - max(scores[1:]))


def won(info: dict) -> bool:
    if info["winner"] >= 0:
        return info["winner"] == 0
    mine, best_other = (info["scores"][0], info["live_ants"][0]), max(zip(info["scores"][1:], info["live_ants"][1:]))
    return mine > best_other


def learn(policy: PatchPolicy, decisions: list, rewards: list, baseline: np.ndarray, rate: float,
          discount: float = 0.97) -> None:
    returns = np.zeros(len(rewards))
    running = 0.0
    for t in range(len(rewards) - 1, -1, -1):
        running = rewards[t] + discount * running
        returns[t] = running
    advantages = returns - baseline[:len(returns)]
    baseline[:len(returns)] += 0.05 * advantages
    advantages = (advantages - advantages.mean()) / (advantages.std() + 1e-6)
    stay_gradient = np.zeros_like(policy.stay_weights)
    move_gradient = np.zeros_like(policy.move_weights)
    count = 0
    for decision, advantage in zip(decisions, advantages):
        if decision is None:
            continue
        stay, moves, chosen, probabilities, own = decision
        push = -probabilities
        push[np.arange(len(chosen)), chosen] += 1.0
        push *= (advantage + own)[:, None]
        stay_gradient += stay.T @ push[:, 0]
        move_gradient += np.einsum("adf,ad->f", moves, push[:, 1:])
        count += len(chosen)
    policy.stay_weights += rate * stay_gradient / max(count, 1)
    policy.move_weights += rate * move_gradient / max(count, 1)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--map", default=os.path.join(HERE, "..", "maps", "demo.map"))
    parser.add_argument("--games", type=int, default=400)
    parser.add_argument("--turns", type=int, default=150)
    parser.add_argument("--rate", type=float, default=1.0)
    parser.add_argument("--evaluate", type=int, default=100)
    parser.add_argument("--curve", help="write the learning curve to this SVG file")
    parser.add_argument("--save", default="policy.npz", help="write the trained policy to this file")
    args = parser.parse_args()
    rng = np.random.default_rng(0)
    policy = PatchPolicy(rng)
    env = rl.SingleAgentEnv(args.map, opponents=["builtin:random"], max_turns=args.turns)
    baseline = np.zeros(args.turns + 1)
    curve, recent = [], []
    for game in range(args.games):
        decisions, rewards, win = play(env, policy, seed=game)
        learn(policy, decisions, rewards, baseline, args.rate)
        recent.append(win)
        if (game + 1) % 25 == 0:
            curve.append((game + 1, float(np.mean(recent))))
            print(f"games {game + 1:5}: won {np.mean(recent):5.0%} of the last {len(recent)}", flush=True)
            recent = []
    wins = sum(play(env, policy, seed=10**6 + k)[2] for k in range(args.evaluate))
    print(f"after training: won {wins} of {args.evaluate} new games against random ({wins / args.evaluate:.0%})")
    if args.curve:
        draw_curve(curve, args.curve)
    policy.save(args.save)
    print(f"policy saved to {args.save}: play it with\n"
          f"  tarvik play \"python -m tarvik.rl.policy_bot {args.save}\" builtin:greedy --map {args.map}")


def draw_curve(curve: list[tuple[int, float]], path: str) -> None:
    """The learning curve as a small SVG picture (no plotting library needed)."""
    width, height, left, bottom, top, right = 480, 260, 50, 40, 20, 20
    last = max(games for games, _ in curve)
    x = lambda games: left + (width - left - right) * games / last  # noqa: E731
    y = lambda share: height - bottom - (height - bottom - top) * share  # noqa: E731
    points = " ".join(f"{x(g):.1f},{y(w):.1f}" for g, w in curve)
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" font-family="sans-serif" '
             f'font-size="12"><rect width="100%" height="100%" fill="white"/>']
    for share in (0, 0.25, 0.5, 0.75, 1):
        parts.append(f'<line x1="{left}" x2="{width - right}" y1="{y(share)}" y2="{y(share)}" stroke="#ddd"'
                     f'{" stroke-dasharray=\"4\"" if share == 0.5 else ""}/>'
                     f'<text x="{left - 6}" y="{y(share) + 4}" text-anchor="end">{share:.0%}</text>')
    for games in range(0, last + 1, max(last // 4, 1)):
        parts.append(f'<text x="{x(games)}" y="{height - bottom + 16}" text-anchor="middle">{games}</text>')
    parts.append(f'<polyline points="{points}" fill="none" stroke="#c0392b" stroke-width="2"/>')
    parts += [f'<circle cx="{x(g):.1f}" cy="{y(w):.1f}" r="3" fill="#c0392b"/>' for g, w in curve]
    parts.append(f'<text x="{(left + width - right) / 2}" y="{height - 6}" text-anchor="middle">training games'
                 '</text>')
    parts.append(f'<text x="14" y="{(top + height - bottom) / 2}" text-anchor="middle" '
                 f'transform="rotate(-90 14 {(top + height - bottom) / 2})">won against random</text>')
    parts.append("</svg>")
    write_file(path, "\n".join(parts) + "\n")


if __name__ == "__main__":
    main()

"""Map generation and checking times. Prints figures (seconds, best of a few
runs, and each as a multiple of a 64x64 2-player map measured in the same
run), then the time to read tall 2-column maps (10^5 and 10^6 rows: reading
is linear when ten times the rows take about ten times as long; target: 10^6
rows read in under 2 s); never fails."""

from __future__ import annotations

import time

from tarvik.maps import check, decode, generate

CASES = [(2, 64, 64), (2, 200, 200), (4, 200, 200), (8, 200, 200), (3, 96, 96), (6, 128, 128),
         (10, 128, 128), (10, 200, 200)]


def best_of(runs, work):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return min(times)


def main() -> None:
    base = best_of(3, lambda: generate(2, 64, 64, seed=1))
    print(f"{'players':>7} {'size':>9} {'generate s':>11} {'x 2p-64':>8} {'check s':>8}")
    for players, rows, cols in CASES:
        runs = 3 if rows * cols <= 128 * 128 else 2
        seconds = best_of(runs, lambda: generate(players, rows, cols, seed=1))
        text = generate(players, rows, cols, seed=1)
        checking = best_of(runs, lambda: check(text, require_fair=True))
        print(f"{players:>7} {f'{rows}x{cols}':>9} {seconds:>11.3f} {seconds / base:>8.1f} {checking:>8.3f}")

    print()
    print(f"{'rows':>9} {'read s':>8} {'x 1e5':>6} {'check s':>8}")
    first = None
    for rows in (10**5, 10**6):
        text = tall_map(rows)
        reading = best_of(2, lambda: decode(text))
        first = first or reading
        checking = best_of(1, lambda: check(text))
        print(f"{rows:>9} {reading:>8.3f} {reading / first:>6.1f} {checking:>8.3f}")


def tall_map(rows: int) -> str:
    """Two columns, a hill at each end."""
    return f"rows {rows}\ncols 2\nplayers 2\nm 0.\n" + "m ..\n" * (rows - 2) + "m .1\n"


if __name__ == "__main__":
    main()

//! Distances and breadth-first searches over the map as the bot knows it.

use std::collections::VecDeque;

use crate::game::{Cell, Direction, Game};

/// The squared distance between two cells, as the game's radii measure it.
pub fn distance2(a: Cell, b: Cell) -> u64 {
    let dr = a.0.abs_diff(b.0) as u64;
    let dc = a.1.abs_diff(b.1) as u64;
    dr * dr + dc * dc
}

/// The number of steps between two cells on open land (no water in the way).
pub fn manhattan(a: Cell, b: Cell) -> usize {
    a.0.abs_diff(b.0) + a.1.abs_diff(b.1)
}

/// The steps from the nearest start cell to every cell a search reached.
pub struct Distances {
    cols: usize,
    steps: Vec<u32>,
    /// The cells reached, nearest first.
    pub order: Vec<Cell>,
}

const UNREACHED: u32 = u32::MAX;

impl Distances {
    pub fn get(&self, cell: Cell) -> Option<u32> {
        let steps = self.steps[cell.0 * self.cols + cell.1];
        (steps != UNREACHED).then_some(steps)
    }

    /// The directions that take `cell` one step nearer to the start cells.
    pub fn downhill(&self, game: &Game, cell: Cell) -> Vec<Direction> {
        let here = match self.get(cell) {
            Some(steps) if steps > 0 => steps,
            _ => return Vec::new(),
        };
        Direction::ALL
            .iter()
            .copied()
            .filter(|&d| game.step(cell, d).and_then(|next| self.get(next)) == Some(here - 1))
            .collect()
    }
}

/// A breadth-first search from `starts`, around known water, the food in view
/// and the cells for which `blocked` says true (unknown cells count as land),
/// at most `max_steps` steps. Start cells are reached at 0 steps even when
/// blocked (a food, say).
pub fn bfs(
    game: &Game,
    starts: &[Cell],
    max_steps: u32,
    blocked: impl Fn(Cell) -> bool,
) -> Distances {
    let mut distances = Distances {
        cols: game.cols(),
        steps: vec![UNREACHED; game.rows() * game.cols()],
        order: Vec::new(),
    };
    let mut frontier = VecDeque::new();
    for &start in starts {
        let i = game.index(start);
        if distances.steps[i] == UNREACHED {
            distances.steps[i] = 0;
            frontier.push_back(start);
        }
    }
    while let Some(cell) = frontier.pop_front() {
        distances.order.push(cell);
        let steps = distances.steps[game.index(cell)] + 1;
        if steps > max_steps {
            continue;
        }
        for (_, next) in game.neighbours(cell) {
            let i = game.index(next);
            if distances.steps[i] == UNREACHED && !game.has_food(next) && !blocked(next) {
                distances.steps[i] = steps;
                frontier.push_back(next);
            }
        }
    }
    distances
}

/// The cells within `radius2` (squared) of `cell`, on the map: what an ant
/// there sees with `fov_radius2`, or fights with `attack_radius2`.
pub fn within(game: &Game, cell: Cell, radius2: u64) -> Vec<Cell> {
    let reach = (radius2 as f64).sqrt() as usize + 1;
    let rows = cell.0.saturating_sub(reach)..(cell.0 + reach + 1).min(game.rows());
    rows.flat_map(|row| {
        let cols = cell.1.saturating_sub(reach)..(cell.1 + reach + 1).min(game.cols());
        cols.map(move |col| (row, col))
    })
    .filter(|&other| distance2(cell, other) <= radius2)
    .collect()
}

/// The cells that `ants` see together (each once, row-major): the field of
/// vision of a set of ants, with the game's `fov_radius2`.
pub fn field_of_vision(game: &Game, ants: &[Cell]) -> Vec<Cell> {
    let mut seen = vec![false; game.rows() * game.cols()];
    for &ant in ants {
        for cell in within(game, ant, game.params.fov_radius2) {
            seen[game.index(cell)] = true;
        }
    }
    (0..seen.len())
        .filter(|&i| seen[i])
        .map(|i| (i / game.cols(), i % game.cols()))
        .collect()
}

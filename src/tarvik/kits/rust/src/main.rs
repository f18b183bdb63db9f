//! The sample strategy. Each turn, in this order:
//!
//! 1. gather: every food in view calls the nearest ant without an order
//!    (a search from the food around water); an ant already next to it stays
//!    and harvests;
//! 2. raid: every enemy hill we know of calls the ants without an order that
//!    are within `RAID_STEPS` of it (an ant that survives on it razes it);
//! 3. explore: each other ant walks towards the nearest cell not seen for
//!    `STALE_TURNS` turns (never seen first) that no explorer before it
//!    has chosen the surroundings of, so that the explorers spread out;
//! 4. free the hills: an ant still standing on one of our hills steps off, so
//!    the hill can spawn.
//!
//! `Game::order` refuses steps onto our own ants, enemies, water and food, so
//! the bot never kills its own ants in a collision.
//!
//! Set `DRAW` to true to see the plan in the viewer: a line from each
//! gatherer to its food and a label on each hill under attack.

use std::collections::VecDeque;

use bot::search::{bfs, distance2, within};
use bot::{Bot, Cell, Direction, Game};

const FOOD_STEPS: u32 = 15;
const RAID_STEPS: u32 = 20;
const STALE_TURNS: u64 = 12;
const EXPLORE_STEPS: u32 = 40;
const DRAW: bool = false;

#[derive(Default)]
struct Sample {
    seed: u64,
}

impl Sample {
    // A small generator (xorshift) to break ties, without a crate.
    fn random(&mut self) -> u64 {
        self.seed ^= self.seed << 13;
        self.seed ^= self.seed >> 7;
        self.seed ^= self.seed << 17;
        self.seed
    }

    fn shuffled(&mut self, mut directions: Vec<Direction>) -> Vec<Direction> {
        for i in (1..directions.len()).rev() {
            let j = (self.random() % (i as u64 + 1)) as usize;
            directions.swap(i, j);
        }
        directions
    }

    // Orders `ant` along one of `directions`; false when all are refused.
    fn try_steps(&mut self, game: &mut Game, ant: Cell, directions: Vec<Direction>) -> bool {
        self.shuffled(directions).into_iter().any(|d| game.order(ant, d))
    }

    fn gather(&mut self, game: &mut Game, busy: &mut [bool]) {
        let reach = game.params.food_radius2;
        for food in game.food.clone() {
            let distances = bfs(game, &[food], FOOD_STEPS, |_| false);
            let gatherer = distances.order.iter().copied().find(|&cell| game.is_mine(cell) && !busy[game.index(cell)]);
            if let Some(ant) = gatherer {
                busy[game.index(ant)] = true;
                if distance2(ant, food) > reach {
                    let directions = distances.downhill(game, ant);
                    self.try_steps(game, ant, directions);
                }
                if DRAW {
                    game.debug.line(ant, food);
                }
            }
        }
    }

    fn raid(&mut self, game: &mut Game, busy: &mut [bool]) {
        for hill in game.enemy_hills.clone() {
            let distances = bfs(game, &[hill.cell], RAID_STEPS, |_| false);
            for ant in game.ants.clone() {
                if !busy[game.index(ant)] && distances.get(ant).is_some() {
                    busy[game.index(ant)] = true;
                    let directions = distances.downhill(game, ant);
                    self.try_steps(game, ant, directions);
                }
            }
            if DRAW {
                game.debug.label(hill.cell, "raid");
            }
        }
    }

    fn explore(&mut self, game: &mut Game, busy: &mut [bool]) {
        let now = game.turn;
        let cells = game.rows() * game.cols();
        // Cells to look at: not seen for a while (never seen first). An
        // explorer's goal takes the cells around it off the list, so the
        // next explorer heads somewhere else.
        let mut wanted: Vec<bool> = (0..cells)
            .map(|i| (i / game.cols(), i % game.cols()))
            .map(|cell| !game.is_water(cell) && game.last_seen(cell).map_or(true, |seen| seen + STALE_TURNS < now))
            .collect();
        let claim = game.params.fov_radius2;
        for ant in game.ants.clone() {
            if busy[game.index(ant)] {
                continue;
            }
            let goal = first_step_to(game, ant, EXPLORE_STEPS, |cell| wanted[game.index(cell)]);
            let moved = match goal {
                Some((target, direction)) => {
                    for cell in within(game, target, claim) {
                        wanted[game.index(cell)] = false;
                    }
                    if DRAW {
                        game.debug.text(ant, "exploring");
                    }
                    game.order(ant, direction)
                }
                None => false,
            };
            if !moved {
                self.try_steps(game, ant, Direction::ALL.to_vec());
            }
        }
    }

    fn free_hills(&mut self, game: &mut Game) {
        for hill in game.my_hills.clone() {
            if game.is_mine(hill) && !game.has_order(hill) {
                self.try_steps(game, hill, Direction::ALL.to_vec());
            }
        }
    }
}

impl Bot for Sample {
    fn start(&mut self, game: &Game) {
        self.seed = 0x9E37_79B9_7F4A_7C15 ^ (game.params.player as u64 + 1);
    }

    fn turn(&mut self, game: &mut Game) {
        let mut busy = vec![false; game.rows() * game.cols()];
        self.gather(game, &mut busy);
        self.raid(game, &mut busy);
        self.explore(game, &mut busy);
        self.free_hills(game);
    }
}

/// The nearest cell (at most `max_steps` away, around water and food) for which
/// `wanted` says true, and the first step from `ant` on a shortest path to it
/// that `Game::order` would take now.
fn first_step_to(game: &Game, ant: Cell, max_steps: u32, wanted: impl Fn(Cell) -> bool) -> Option<(Cell, Direction)> {
    let mut first: Vec<Option<(Direction, u32)>> = vec![None; game.rows() * game.cols()];
    let mut frontier = VecDeque::new();
    for (direction, next) in game.neighbours(ant) {
        if game.is_free(next) {
            first[game.index(next)] = Some((direction, 1));
            frontier.push_back(next);
        }
    }
    while let Some(cell) = frontier.pop_front() {
        let (direction, steps) = first[game.index(cell)]?;
        if wanted(cell) {
            return Some((cell, direction));
        }
        if steps >= max_steps {
            continue;
        }
        for (_, next) in game.neighbours(cell) {
            if next != ant && first[game.index(next)].is_none() && !game.has_food(next) {
                first[game.index(next)] = Some((direction, steps + 1));
                frontier.push_back(next);
            }
        }
    }
    None
}

fn main() {
    bot::run(&mut Sample::default());
}

//! The sample strategy. Each turn, in this order:
//!
//! 1. gather: every food in view calls the nearest ant without an order
//!    (a search from the food around water); an ant already next to it stays
//!    and harvests;
//! 2. raze: the ants without an order within `HILL_STEPS` of an enemy hill we
//!    know of walk to it (an ant that survives on it razes it);
//! 3. explore: the other ants walk towards the nearest cell not seen for
//!    `STALE_TURNS` turns (never seen first), one search for all of them.
//!
//! `Game::order` refuses steps onto our own ants, enemies, water and food, so
//! the bot never kills its own ants in a collision. Run with `--debug` as the
//! last argument to draw the plan on the replay.

use bot::search::{bfs, distance2};
use bot::{Bot, Cell, Direction, Game};

const FOOD_STEPS: u32 = 12; // food farther away than this is left to the explorers
const HILL_STEPS: u32 = 24; // idle ants this close to a known enemy hill go and raze it
const STALE_TURNS: u64 = 10; // a cell out of view this long is worth a look again

struct Sample {
    debug: bool,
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
                if self.debug {
                    game.debug.line(ant, food);
                }
            }
        }
    }

    fn raze(&mut self, game: &mut Game, busy: &mut [bool]) {
        let hills: Vec<Cell> = game.enemy_hills.iter().map(|hill| hill.cell).collect();
        if hills.is_empty() {
            return;
        }
        let distances = bfs(game, &hills, HILL_STEPS, |_| false);
        for ant in game.ants.clone() {
            if !busy[game.index(ant)] && distances.get(ant).is_some() {
                busy[game.index(ant)] = true;
                let directions = distances.downhill(game, ant);
                self.try_steps(game, ant, directions);
                if self.debug {
                    game.debug.label(ant, "raze");
                }
            }
        }
        if self.debug {
            for hill in hills {
                game.debug.cell(hill);
            }
        }
    }

    fn explore(&mut self, game: &mut Game, busy: &mut [bool]) {
        let now = game.turn;
        let stale: Vec<Cell> = (0..game.rows())
            .flat_map(|row| (0..game.cols()).map(move |col| (row, col)))
            .filter(|&cell| !game.is_water(cell) && game.last_seen(cell).map_or(true, |seen| seen + STALE_TURNS < now))
            .collect();
        let distances = bfs(game, &stale, u32::MAX, |_| false);
        for ant in game.ants.clone() {
            if !busy[game.index(ant)] {
                if self.debug {
                    if let Some(steps) = distances.get(ant) {
                        game.debug.text(ant, &format!("explore: {} steps to go", steps));
                    }
                }
                let directions = distances.downhill(game, ant);
                if !self.try_steps(game, ant, directions) {
                    self.try_steps(game, ant, Direction::ALL.to_vec());
                }
            }
        }
    }
}

impl Bot for Sample {
    fn start(&mut self, game: &Game) {
        // Two copies of this bot in one match should not play alike.
        self.seed = 0x9E37_79B9_7F4A_7C15 ^ (game.params.player as u64 + 1);
    }

    fn turn(&mut self, game: &mut Game) {
        let mut busy = vec![false; game.rows() * game.cols()];
        self.gather(game, &mut busy);
        self.raze(game, &mut busy);
        self.explore(game, &mut busy);
    }
}

fn main() {
    let debug = std::env::args().last().map_or(false, |arg| arg == "--debug");
    bot::run(&mut Sample { debug, seed: 1 });
}

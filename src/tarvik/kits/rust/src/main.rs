//! The sample strategy. Each turn, in this order:
//!
//! 1. gather: every food in view calls the nearest ant without an order
//!    (a search from the food around water and food); an ant already next to
//!    it stays and harvests;
//! 2. raze: the ants without an order within `HILL_STEPS` of an enemy hill we
//!    know of walk to it (an ant that survives on it razes it);
//! 3. explore: the other ants walk towards the nearest cell not seen for
//!    `STALE_TURNS` turns (never seen first), one search for all of them.
//!
//! `Game::order` refuses steps onto our own ants, enemies, water and food, so
//! the bot never kills its own ants in a collision. While few ants wait in the
//! hive, no ant steps where the enemy ants one step from fighting range
//! outnumber ours; with reinforcements waiting, the colony fights, and every
//! idle ant heads for a known enemy hill. Run with `--debug` as the last
//! argument to draw the plan on the replay.

use bot::search::{bfs, distance2};
use bot::{Bot, Cell, Direction, Game};

const FOOD_STEPS: u32 = 12; // food farther away than this is left to the explorers
const HILL_STEPS: u32 = 24; // idle ants this close to a known enemy hill go and raze it
const STALE_TURNS: u64 = 10; // a cell out of view this long is worth a look again
const RESERVE: i64 = 5; // with this many ants waiting in the hive, a lost ant is soon replaced

struct Sample {
    debug: bool,
    careful: bool,
    seed: u64,
}

/// Fewer enemies than ants of ours within one step of fighting range of `cell`.
fn safe(game: &Game, cell: Cell) -> bool {
    let attack = game.params.attack_radius2;
    let reach = attack + 2 * (attack as f64).sqrt() as u64 + 1;
    let near = |other: Cell| distance2(cell, other) <= reach;
    let enemies = game.enemies.iter().filter(|enemy| near(enemy.cell)).count();
    let friends = game.ants.iter().filter(|&&ant| near(ant)).count();
    enemies == 0 || friends > enemies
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

    // Orders `ant` along one of `directions` (a careful ant only where it is
    // safe); false when all are refused.
    fn try_steps(&mut self, game: &mut Game, ant: Cell, directions: Vec<Direction>) -> bool {
        let careful = self.careful;
        self.shuffled(directions).into_iter().any(|d| {
            let safe_there = !careful || game.step(ant, d).map_or(false, |cell| safe(game, cell));
            safe_there && game.order(ant, d)
        })
    }

    fn gather(&mut self, game: &mut Game, busy: &mut [bool]) {
        let reach = game.params.food_radius2;
        for food in game.food.clone() {
            let distances = bfs(game, &[food], FOOD_STEPS, |_| false);
            let gatherer = distances
                .order
                .iter()
                .copied()
                .find(|&cell| game.is_mine(cell) && !busy[game.index(cell)]);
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
        // A bold colony sends every idle ant, however far.
        let reach = if self.careful { HILL_STEPS } else { u32::MAX };
        let distances = bfs(game, &hills, reach, |_| false);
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
            .filter(|&cell| {
                !game.is_water(cell)
                    && game
                        .last_seen(cell)
                        .map_or(true, |seen| seen + STALE_TURNS < now)
            })
            .collect();
        let distances = bfs(game, &stale, u32::MAX, |_| false);
        for ant in game.ants.clone() {
            if !busy[game.index(ant)] {
                if self.debug {
                    if let Some(steps) = distances.get(ant) {
                        game.debug
                            .text(ant, &format!("explore: {} steps to go", steps));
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
        // Ants waiting in the hive replace any ant lost: then no ant shuns a fight.
        self.careful = game.hive < RESERVE;
        let mut busy = vec![false; game.rows() * game.cols()];
        self.gather(game, &mut busy);
        self.raze(game, &mut busy);
        self.explore(game, &mut busy);
    }
}

fn main() {
    let debug = std::env::args()
        .last()
        .map_or(false, |arg| arg == "--debug");
    bot::run(&mut Sample {
        debug,
        careful: true,
        seed: 1,
    });
}

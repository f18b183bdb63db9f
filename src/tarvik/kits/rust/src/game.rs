//! The game as the bot knows it: this turn's message, what it has seen in
//! earlier turns (water, hills, explored cells), and the orders it is giving.

use crate::debug::Debug;
use crate::json::Value;

/// A cell: (row, column), row 0 at the top.
pub type Cell = (usize, usize);

#[derive(Clone, Copy, Debug, PartialEq, Eq, Hash)]
pub enum Direction {
    N,
    E,
    S,
    W,
}

impl Direction {
    pub const ALL: [Direction; 4] = [Direction::N, Direction::E, Direction::S, Direction::W];

    pub fn letter(self) -> char {
        match self {
            Direction::N => 'N',
            Direction::E => 'E',
            Direction::S => 'S',
            Direction::W => 'W',
        }
    }
}

/// The parameters of the game, from the `start` message.
#[derive(Clone, Debug)]
pub struct Params {
    pub player: usize,
    pub players: usize,
    pub rows: usize,
    pub cols: usize,
    pub fov_radius2: u64,
    pub attack_radius2: u64,
    pub food_radius2: u64,
    pub max_turns: u64,
    pub turn_ms: u64,
}

impl Params {
    fn read(message: &Value) -> Params {
        let number = |key: &str, default: u64| {
            message
                .get(key)
                .and_then(Value::as_i64)
                .map_or(default, |n| n.max(0) as u64)
        };
        Params {
            player: number("player", 0) as usize,
            players: number("players", 2) as usize,
            rows: number("rows", 1).max(1) as usize,
            cols: number("cols", 1).max(1) as usize,
            fov_radius2: number("fov_radius2", 77),
            attack_radius2: number("attack_radius2", 5),
            food_radius2: number("food_radius2", 1),
            max_turns: number("max_turns", 500),
            turn_ms: number("turn_ms", 500),
        }
    }
}

/// An ant or a hill of some player.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub struct Owned {
    pub cell: Cell,
    pub player: usize,
}

// The memory of one cell across turns.
const NEVER: i64 = -1;

pub struct Game {
    pub params: Params,
    pub turn: u64,
    /// Our live ants, in the message's order (row-major).
    pub ants: Vec<Cell>,
    /// Food in view this turn.
    pub food: Vec<Cell>,
    /// Live enemy ants in view this turn.
    pub enemies: Vec<Owned>,
    /// Every player's score, by player number.
    pub scores: Vec<i64>,
    /// Our ants waiting in the hive.
    pub hive: i64,
    /// Our hills not razed, as far as we have seen them (remembered when out of view).
    pub my_hills: Vec<Cell>,
    /// Enemy hills not razed, as far as we have seen them.
    pub enemy_hills: Vec<Owned>,
    pub debug: Debug,
    water: Vec<bool>,
    last_seen: Vec<i64>,
    visible: Vec<bool>,
    food_at: Vec<bool>,
    enemy_at: Vec<bool>,
    mine: Vec<bool>,
    claimed: Vec<bool>,
    ordered: Vec<bool>,
    orders: Vec<(Cell, Direction)>,
    vision: Vec<(isize, isize)>,
}

impl Game {
    /// A game from the `start` message.
    pub fn new(start: &Value) -> Game {
        let params = Params::read(start);
        let size = params.rows * params.cols;
        let reach = (params.fov_radius2 as f64).sqrt() as isize + 1;
        let vision = (-reach..=reach)
            .flat_map(|dr| (-reach..=reach).map(move |dc| (dr, dc)))
            .filter(|&(dr, dc)| (dr * dr + dc * dc) as u64 <= params.fov_radius2)
            .collect();
        Game {
            turn: 0,
            ants: Vec::new(),
            food: Vec::new(),
            enemies: Vec::new(),
            scores: vec![0; params.players],
            hive: 0,
            my_hills: Vec::new(),
            enemy_hills: Vec::new(),
            debug: Debug::default(),
            water: vec![false; size],
            last_seen: vec![NEVER; size],
            visible: vec![false; size],
            food_at: vec![false; size],
            enemy_at: vec![false; size],
            mine: vec![false; size],
            claimed: vec![false; size],
            ordered: vec![false; size],
            orders: Vec::new(),
            vision,
            params,
        }
    }

    /// Takes in a `turn` message: this turn's view, added to what was seen before.
    pub fn update(&mut self, message: &Value) {
        self.turn = message
            .get("turn")
            .and_then(Value::as_i64)
            .unwrap_or(0)
            .max(0) as u64;
        self.hive = message.get("hive").and_then(Value::as_i64).unwrap_or(0);
        if let Some(scores) = message.get("scores") {
            self.scores = scores
                .as_array()
                .iter()
                .map(|s| s.as_i64().unwrap_or(0))
                .collect();
        }
        self.clear_turn();
        let ants: Vec<Cell> = message
            .get("ants")
            .map_or(&[][..], Value::as_array)
            .iter()
            .filter_map(|a| self.cell_of(a))
            .collect();
        for &ant in &ants {
            let i = self.index(ant);
            self.mine[i] = true;
        }
        self.ants = ants;
        self.look_around();
        for thing in message.get("seen").map_or(&[][..], Value::as_array) {
            self.see(thing);
        }
    }

    fn clear_turn(&mut self) {
        for grid in [
            &mut self.visible,
            &mut self.food_at,
            &mut self.enemy_at,
            &mut self.mine,
            &mut self.claimed,
            &mut self.ordered,
        ] {
            grid.iter_mut().for_each(|flag| *flag = false);
        }
        self.food.clear();
        self.enemies.clear();
        self.orders.clear();
        self.debug = Debug::default();
    }

    // Marks what our ants see now; a remembered hill in view that is not in
    // the message any more is forgotten (`see` puts back those that are).
    fn look_around(&mut self) {
        for a in 0..self.ants.len() {
            let ant = self.ants[a];
            for v in 0..self.vision.len() {
                if let Some(cell) = self.offset(ant, self.vision[v]) {
                    let i = self.index(cell);
                    self.visible[i] = true;
                    self.last_seen[i] = self.turn as i64;
                }
            }
        }
        let (visible, cols) = (&self.visible, self.params.cols);
        self.my_hills
            .retain(|hill| !visible[hill.0 * cols + hill.1]);
        self.enemy_hills
            .retain(|hill| !visible[hill.cell.0 * cols + hill.cell.1]);
    }

    fn see(&mut self, thing: &Value) {
        let cell = match self.cell_of_entry(thing) {
            Some(cell) => cell,
            None => return,
        };
        let i = self.index(cell);
        let player = thing.get("player").and_then(Value::as_usize);
        let alive = thing.get("alive").and_then(Value::as_bool).unwrap_or(false);
        match (thing.get("kind").and_then(Value::as_str), player) {
            (Some("Water"), _) => self.water[i] = true,
            (Some("Food"), _) => {
                self.food.push(cell);
                self.food_at[i] = true;
            }
            (Some("Hill"), Some(player)) if alive => {
                if player == self.params.player {
                    self.my_hills.push(cell);
                } else {
                    self.enemy_hills.push(Owned { cell, player });
                }
            }
            (Some("Ant"), Some(player)) if alive && player != self.params.player => {
                self.enemies.push(Owned { cell, player });
                self.enemy_at[i] = true;
            }
            _ => {} // dead ants, razed hills, our own ants, kinds of later versions
        }
    }

    fn cell_of(&self, pair: &Value) -> Option<Cell> {
        match pair.as_array() {
            [row, col, ..] => self.checked((row.as_usize()?, col.as_usize()?)),
            _ => None,
        }
    }

    fn cell_of_entry(&self, thing: &Value) -> Option<Cell> {
        self.checked((thing.get("row")?.as_usize()?, thing.get("col")?.as_usize()?))
    }

    fn checked(&self, cell: Cell) -> Option<Cell> {
        (cell.0 < self.params.rows && cell.1 < self.params.cols).then_some(cell)
    }

    // -- the map ------------------------------------------------------------

    pub fn rows(&self) -> usize {
        self.params.rows
    }

    pub fn cols(&self) -> usize {
        self.params.cols
    }

    /// The cell's place in a row-major grid of `rows() * cols()` entries.
    pub fn index(&self, cell: Cell) -> usize {
        cell.0 * self.params.cols + cell.1
    }

    /// The cell at (`dr`, `dc`) from `cell`, if it is on the map (the map does not wrap).
    pub fn offset(&self, cell: Cell, (dr, dc): (isize, isize)) -> Option<Cell> {
        let row = usize::try_from(cell.0 as isize + dr).ok()?;
        let col = usize::try_from(cell.1 as isize + dc).ok()?;
        self.checked((row, col))
    }

    /// The cell one step from `cell` in `direction`, if it is on the map.
    pub fn step(&self, cell: Cell, direction: Direction) -> Option<Cell> {
        let delta = match direction {
            Direction::N => (-1, 0),
            Direction::E => (0, 1),
            Direction::S => (1, 0),
            Direction::W => (0, -1),
        };
        self.offset(cell, delta)
    }

    /// The neighbours of `cell` that are on the map and not known to be water.
    pub fn neighbours(&self, cell: Cell) -> Vec<(Direction, Cell)> {
        Direction::ALL
            .iter()
            .filter_map(|&d| self.step(cell, d).map(|next| (d, next)))
            .filter(|&(_, next)| !self.is_water(next))
            .collect()
    }

    /// Water never moves: once seen, a water cell is known for the rest of the game.
    pub fn is_water(&self, cell: Cell) -> bool {
        self.water[self.index(cell)]
    }

    /// Whether one of our ants sees `cell` this turn.
    pub fn is_visible(&self, cell: Cell) -> bool {
        self.visible[self.index(cell)]
    }

    /// Whether one of our ants has ever seen `cell`.
    pub fn is_explored(&self, cell: Cell) -> bool {
        self.last_seen[self.index(cell)] != NEVER
    }

    /// The last turn one of our ants saw `cell`, if ever.
    pub fn last_seen(&self, cell: Cell) -> Option<u64> {
        let turn = self.last_seen[self.index(cell)];
        (turn != NEVER).then_some(turn as u64)
    }

    pub fn has_food(&self, cell: Cell) -> bool {
        self.food_at[self.index(cell)]
    }

    pub fn has_enemy(&self, cell: Cell) -> bool {
        self.enemy_at[self.index(cell)]
    }

    /// Whether one of our ants stands on `cell` at the start of this turn.
    pub fn is_mine(&self, cell: Cell) -> bool {
        self.mine[self.index(cell)]
    }

    /// Whether an ant of ours may step onto `cell` this turn without being refused
    /// or dying in a collision: on the map, no water or food, none of our ants
    /// there now or heading there, no enemy ant in view there.
    pub fn is_free(&self, cell: Cell) -> bool {
        let i = self.index(cell);
        !(self.water[i] || self.food_at[i] || self.mine[i] || self.claimed[i] || self.enemy_at[i])
    }

    // -- orders -------------------------------------------------------------

    /// Orders the ant on `ant` one step in `direction`. Refused (returns
    /// false, nothing ordered) when the ant has an order already, is not ours,
    /// or the step leads where `is_free` says no.
    pub fn order(&mut self, ant: Cell, direction: Direction) -> bool {
        let target = match self.step(ant, direction) {
            Some(target) => target,
            None => return false,
        };
        let from = self.index(ant);
        if !self.mine[from] || self.ordered[from] || !self.is_free(target) {
            return false;
        }
        self.ordered[from] = true;
        let to = self.index(target);
        self.claimed[to] = true;
        self.orders.push((ant, direction));
        true
    }

    /// Whether the ant on `ant` has an order this turn.
    pub fn has_order(&self, ant: Cell) -> bool {
        self.ordered[self.index(ant)]
    }

    /// This turn's orders, in the order given.
    pub fn orders(&self) -> &[(Cell, Direction)] {
        &self.orders
    }
}

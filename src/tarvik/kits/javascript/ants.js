'use strict';
// The bot protocol, version 1, for a bot written in plain Node (no packages).
//
// run(bot) plays one game over stdin and stdout: it reads each message into a
// Game, calls bot.turn(game) every turn, and writes the orders the bot gave
// with game.order(...). The Game keeps what the bot has seen across turns
// (water, hills, when each cell was last in view), so a strategy only decides.
// Cells are [row, col] arrays; sets and maps of cells use game.key(cell).

const readline = require('node:readline');

// Directions and the step each one takes, as [drow, dcol].
const DIRECTIONS = { N: [-1, 0], E: [0, 1], S: [1, 0], W: [0, -1] };
const NEVER = -1; // the lastSeen of a cell that was never in view

/** Squared distance between two cells: what the game's radii measure. */
function distance2(a, b) {
  return (a[0] - b[0]) ** 2 + (a[1] - b[1]) ** 2;
}

/** Steps between two cells on an open map. */
function manhattan(a, b) {
  return Math.abs(a[0] - b[0]) + Math.abs(a[1] - b[1]);
}

/** Every [drow, dcol] with drow² + dcol² <= radius2. */
function offsetsWithin(radius2) {
  const reach = Math.floor(Math.sqrt(radius2)) + 1;
  const offsets = [];
  for (let dr = -reach; dr <= reach; dr++) {
    for (let dc = -reach; dc <= reach; dc++) {
      if (dr * dr + dc * dc <= radius2) offsets.push([dr, dc]);
    }
  }
  return offsets;
}

/** What the bot knows: the game's parameters, this turn's view, and what it
 * remembers from earlier turns. */
class Game {
  constructor(start) {
    this.player = start.player;
    this.players = start.players;
    this.rows = start.rows;
    this.cols = start.cols;
    this.fovRadius2 = start.fov_radius2;
    this.attackRadius2 = start.attack_radius2;
    this.foodRadius2 = start.food_radius2;
    this.maxTurns = start.max_turns;
    this.turnMs = start.turn_ms;
    this.turn = -1;
    // Remembered across turns.
    this.water = new Set();                     // keys of every water cell seen
    this.hills = new Map();                     // key -> {cell, owner} of every hill seen and not razed since
    this.lastSeen = new Int32Array(this.rows * this.cols).fill(NEVER); // by key
    // This turn's view.
    this.myAnts = [];
    this.enemyAnts = new Map();                 // key -> {cell, owner}
    this.deadAnts = [];                         // {cell, owner} of ants that died in the last turn
    this.food = [];
    this.foodKeys = new Set();
    this.visible = new Set();                   // keys of the cells in view
    this.scores = [];
    this.hive = 0;
    this.fov = offsetsWithin(this.fovRadius2);
    this.orders = [];
    this.debug = {};
  }

  key(cell) {
    return cell[0] * this.cols + cell[1];
  }

  cellOf(key) {
    return [Math.floor(key / this.cols), key % this.cols];
  }

  // -- reading a turn -------------------------------------------------------
  /** Takes in one turn message. */
  update(message) {
    this.turn = Number.isInteger(message.turn) ? message.turn : this.turn + 1;
    this.myAnts = (Array.isArray(message.ants) ? message.ants : []).map(([row, col]) => [row, col]);
    this.scores = message.scores || [];
    this.hive = message.hive || 0;
    this.enemyAnts = new Map();
    this.deadAnts = [];
    this.food = [];
    this.visible = this.fieldOfVision(this.myAnts);
    for (const key of this.visible) this.lastSeen[key] = this.turn;
    const listed = new Map(); // key -> owner of a hill standing, null for a razed one
    for (const thing of Array.isArray(message.seen) ? message.seen : []) {
      const cell = [thing.row, thing.col];
      if (!Number.isInteger(cell[0]) || !Number.isInteger(cell[1]) || !this.inside(cell)) continue;
      const key = this.key(cell);
      if (thing.kind === 'Water') {
        this.water.add(key);
      } else if (thing.kind === 'Food') {
        this.food.push(cell);
      } else if (thing.kind === 'Hill') {
        listed.set(key, thing.alive ? thing.player : null);
      } else if (thing.kind === 'Ant') {
        if (!thing.alive) this.deadAnts.push({ cell, owner: thing.player });
        else if (thing.player !== this.player) this.enemyAnts.set(key, { cell, owner: thing.player });
      }
    }
    // A hill in view that is not listed any more is gone from memory.
    for (const key of [...this.hills.keys()]) {
      if (this.visible.has(key) && !listed.has(key)) this.hills.delete(key);
    }
    for (const [key, owner] of listed) {
      if (owner === null || owner === undefined) this.hills.delete(key);
      else this.hills.set(key, { cell: this.cellOf(key), owner });
    }
    this.foodKeys = new Set(this.food.map((cell) => this.key(cell)));
    this.orders = [];
    this.debug = {};
  }

  // -- the map ----------------------------------------------------------------
  inside(cell) {
    return cell[0] >= 0 && cell[0] < this.rows && cell[1] >= 0 && cell[1] < this.cols;
  }

  /** Inside the map and not known water or food (ants cannot step there). */
  passable(cell) {
    if (!this.inside(cell)) return false;
    const key = this.key(cell);
    return !this.water.has(key) && !this.foodKeys.has(key);
  }

  step(cell, direction) {
    const [dr, dc] = DIRECTIONS[direction];
    return [cell[0] + dr, cell[1] + dc];
  }

  /** [direction, cell] of the four cells next to `cell` that lie inside the map. */
  neighbours(cell) {
    const found = [];
    for (const [direction, [dr, dc]] of Object.entries(DIRECTIONS)) {
      const next = [cell[0] + dr, cell[1] + dc];
      if (this.inside(next)) found.push([direction, next]);
    }
    return found;
  }

  myHills() {
    return [...this.hills.values()].filter((h) => h.owner === this.player).map((h) => h.cell);
  }

  enemyHills() {
    return [...this.hills.values()].filter((h) => h.owner !== this.player).map((h) => h.cell);
  }

  /** The keys of the cells within fovRadius2 of any of `ants`. */
  fieldOfVision(ants) {
    const seen = new Set();
    for (const [row, col] of ants) {
      for (const [dr, dc] of this.fov) {
        const r = row + dr;
        const c = col + dc;
        if (r >= 0 && r < this.rows && c >= 0 && c < this.cols) seen.add(r * this.cols + c);
      }
    }
    return seen;
  }

  /** Breadth-first search from `sources` around water and food: a Map from the
   * key of every cell reached to its steps from the nearest source. The
   * sources themselves may be impassable (a food, say); `passable` replaces
   * the test of which cells a path may cross. */
  bfs(sources, maxSteps = Infinity, passable = (cell) => this.passable(cell)) {
    const distance = new Map();
    const frontier = [];
    for (const source of sources) {
      const key = this.key(source);
      if (!distance.has(key)) {
        distance.set(key, 0);
        frontier.push(source);
      }
    }
    for (let head = 0; head < frontier.length; head++) {
      const cell = frontier[head];
      const steps = distance.get(this.key(cell)) + 1;
      if (steps > maxSteps) continue;
      for (const [, next] of this.neighbours(cell)) {
        const key = this.key(next);
        if (!distance.has(key) && passable(next)) {
          distance.set(key, steps);
          frontier.push(next);
        }
      }
    }
    return distance;
  }

  // -- orders and drawings ------------------------------------------------------
  /** Moves the ant standing on `ant` one step towards 'N', 'E', 'S' or 'W'. */
  order(ant, direction) {
    this.orders.push([ant[0], ant[1], direction]);
  }

  /** Text for `cell`, shown in the viewer's hover line. */
  debugText(cell, text) {
    (this.debug.text ||= []).push([cell[0], cell[1], String(text)]);
  }

  /** Highlights `cell`. */
  debugCell(cell) {
    (this.debug.marks ||= []).push({ kind: 'cell', at: [cell[0], cell[1]] });
  }

  /** A line from `start` to `end`. */
  debugLine(start, end) {
    (this.debug.marks ||= []).push({ kind: 'line', from: [start[0], start[1]], to: [end[0], end[1]] });
  }

  /** A short label drawn on `cell`. */
  debugLabel(cell, text) {
    (this.debug.marks ||= []).push({ kind: 'label', at: [cell[0], cell[1]], text: String(text) });
  }

  /** This turn's answer line: the orders, and the drawings if there are any. */
  answer() {
    const message = { orders: this.orders };
    if (Object.keys(this.debug).length > 0) message.debug = this.debug;
    return JSON.stringify(message) + '\n';
  }
}

/** The runner's message on `line`, or null for a blank line or one that is
 * not a JSON object (skipped). */
function parseMessage(line) {
  if (!line.trim()) return null;
  try {
    const message = JSON.parse(line);
    return message !== null && typeof message === 'object' && !Array.isArray(message) ? message : null;
  } catch (error) {
    return null;
  }
}

/** Plays one game: bot.start(game) (if it has one) after the start message,
 * bot.turn(game) for every turn; exits at end or when stdin closes. Unknown
 * message types are ignored, as the protocol asks. Writes to a pipe are
 * synchronous in Node on Linux: each answer is sent when write returns. */
function run(bot) {
  let game = null;
  const lines = readline.createInterface({ input: process.stdin, crlfDelay: Infinity, terminal: false });
  process.stdout.on('error', () => process.exit(0)); // the runner has gone
  lines.on('line', (line) => {
    const message = parseMessage(line);
    if (message === null) return;
    if (message.type === 'start') {
      game = new Game(message);
      if (typeof bot.start === 'function') bot.start(game);
    } else if (message.type === 'turn') {
      if (game === null) {
        process.stdout.write('{"orders":[]}\n'); // no start message: nothing to play with
        return;
      }
      game.update(message);
      bot.turn(game);
      process.stdout.write(game.answer());
    } else if (message.type === 'end') {
      lines.close();
    }
  });
  lines.on('close', () => process.exit(0));
}

module.exports = { DIRECTIONS, NEVER, Game, distance2, manhattan, offsetsWithin, parseMessage, run };

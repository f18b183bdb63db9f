'use strict';
// A sample strategy: gather the food in sight, raze the enemy hills the bot
// knows of, and send every other ant to the cells seen least recently.
//
// Each turn hands out jobs in that order, each to the ants still idle. No ant
// steps onto a cell that holds one of our ants or that another of our ants
// steps onto this turn (two ants meeting in a cell both die), nor onto an
// enemy ant; and while few ants wait in the hive, none steps where the enemy
// ants one step from fighting range outnumber ours (with reinforcements
// waiting, the colony fights and sends every idle ant to a known hill).
// Run with --debug to draw the plan on the replay.

const { NEVER, distance2, run } = require('./ants');

const FOOD_STEPS = 12;   // food farther away than this is left to the explorers
const HILL_STEPS = 24;   // idle ants this close to a known enemy hill go and raze it
const STALE_TURNS = 10;  // a cell out of view this long is worth a look again
const RESERVE = 5;       // with this many ants waiting in the hive, a lost ant is soon replaced

/** A small seeded generator (mulberry32): Math.random cannot be seeded. */
function generator(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/** This turn's orders, and which ants and cells they have used up. */
class Plan {
  constructor(game) {
    this.game = game;
    this.idle = new Map(game.myAnts.map((ant) => [game.key(ant), ant])); // in view order
    this.taken = new Set(game.myAnts.map((ant) => game.key(ant)));       // no ant of ours steps there
  }

  /** A cell an ant of ours may step onto: passable, not taken, no enemy on it,
   * and, for a careful ant, not where enemies that step in next could outnumber us. */
  free(cell, careful = true) {
    const key = this.game.key(cell);
    return this.game.passable(cell) && !this.taken.has(key) && !this.game.enemyAnts.has(key) &&
      (!careful || this.safe(cell));
  }

  /** Fewer enemies than ants of ours within one step of fighting range of `cell`. */
  safe(cell) {
    const game = this.game;
    const reach = game.attackRadius2 + 2 * Math.floor(Math.sqrt(game.attackRadius2)) + 1;
    let enemies = 0;
    for (const enemy of game.enemyAnts.values()) if (distance2(cell, enemy.cell) <= reach) enemies++;
    if (enemies === 0) return true;
    let friends = 0;
    for (const ant of game.myAnts) if (distance2(cell, ant) <= reach) friends++;
    return friends > enemies;
  }

  stay(ant) {
    this.idle.delete(this.game.key(ant));
  }

  move(ant, direction, destination) {
    this.idle.delete(this.game.key(ant));
    this.taken.add(this.game.key(destination));
    this.game.order(ant, direction);
  }
}

class Bot {
  constructor(debug) {
    this.debug = debug;
    this.careful = true;
    this.random = generator(0);
  }

  start(game) {
    // Two copies of this bot in one match should not play alike.
    this.random = generator(game.player + 1);
  }

  turn(game) {
    const plan = new Plan(game);
    // Ants waiting in the hive replace any ant lost: then no ant shuns a fight.
    this.careful = game.hive < RESERVE;
    this.gather(game, plan);
    this.attack(game, plan);
    this.explore(game, plan);
  }

  gather(game, plan) {
    for (const food of game.food) {
      if (plan.idle.size === 0) return;
      const distance = game.bfs([food], FOOD_STEPS);
      let best = null;
      for (const [key, ant] of plan.idle) {
        if (distance.has(key) && (best === null || distance.get(key) < distance.get(game.key(best)))) best = ant;
      }
      if (best === null) continue;
      if (this.debug) game.debugLine(best, food);
      if (distance2(best, food) <= game.foodRadius2) plan.stay(best); // it harvests at the end of the turn
      else this.stepAlong(game, plan, best, distance, false);
    }
  }

  attack(game, plan) {
    const hills = game.enemyHills();
    if (hills.length === 0 || plan.idle.size === 0) return;
    // A bold colony sends every idle ant, however far.
    const distance = game.bfs(hills, this.careful ? HILL_STEPS : Infinity);
    for (const [key, ant] of [...plan.idle]) {
      if (!distance.has(key)) continue;
      if (this.debug) game.debugLabel(ant, 'raze');
      this.stepAlong(game, plan, ant, distance, false);
    }
    if (this.debug) for (const hill of hills) game.debugCell(hill);
  }

  explore(game, plan) {
    if (plan.idle.size === 0) return;
    const stale = game.turn - STALE_TURNS;
    let distance = new Map(); // no cell has been out of view that long yet
    if (stale > NEVER) {
      // The targets are the cells out of view since before `stale`. Every ant
      // stands on a cell in view, so its nearest target lies next to a cell
      // seen since: searching from those targets alone, across the cells seen
      // since, finds the same steps and leaves the rest of the map alone (a
      // search of the whole map is too slow on a large one).
      const fresh = new Set();
      for (let key = 0; key < game.lastSeen.length; key++) if (game.lastSeen[key] >= stale) fresh.add(key);
      const targets = new Map();
      for (const key of fresh) {
        for (const [, cell] of game.neighbours(game.cellOf(key))) {
          const near = game.key(cell);
          if (!fresh.has(near) && !game.water.has(near)) targets.set(near, cell);
        }
      }
      distance = game.bfs([...targets.values()], Infinity,
        (cell) => fresh.has(game.key(cell)) && game.passable(cell));
    }
    for (const [key, ant] of [...plan.idle]) {
      if (this.debug && distance.has(key)) game.debugText(ant, `explore: ${distance.get(key)} steps to go`);
      this.stepAlong(game, plan, ant, distance, true);
    }
  }

  /** Moves `ant` one step nearer to where `distance` was measured from; when
   * no such step is free, a wanderer takes any free step and the others stay. */
  stepAlong(game, plan, ant, distance, wander) {
    const steps = game.neighbours(ant);
    for (let i = steps.length - 1; i > 0; i--) {
      const j = Math.floor(this.random() * (i + 1));
      [steps[i], steps[j]] = [steps[j], steps[i]];
    }
    const here = distance.get(game.key(ant));
    if (here !== undefined) {
      for (const [direction, cell] of steps) {
        if (distance.get(game.key(cell)) === here - 1 && plan.free(cell, this.careful)) {
          plan.move(ant, direction, cell);
          return;
        }
      }
    }
    if (wander) {
      for (const [direction, cell] of steps) {
        if (plan.free(cell, this.careful)) {
          plan.move(ant, direction, cell);
          return;
        }
      }
    }
    plan.stay(ant);
  }
}

run(new Bot(process.argv.slice(2).includes('--debug')));

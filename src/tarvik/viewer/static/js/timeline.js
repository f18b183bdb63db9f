// The board at any turn: the per-turn changes applied to a full snapshot,
// one snapshot every 64 turns, so a seek applies at most 63 turns of changes.

export const SNAPSHOT_EVERY = 64;

export class Timeline {
  constructor(replay) {
    this.r = replay;
    this.turns = replay.turns;
    this.cells = new Uint32Array(replay.mapCells);
    this.ants = new Int32Array(replay.mapAnts);
    this.turn = -1; // the map itself, before turn 0's changes
    this.snapshots = [];
    for (let t = 0; t <= this.turns; t++) {
      this.apply(t);
      if (t % SNAPSHOT_EVERY === 0) this.snapshots.push([this.cells.slice(), this.ants.slice()]);
    }
    this.restore(0);
  }

  apply(t) {
    const { changeStart, changeCell, changeValue, changeAnt } = this.r;
    const cells = this.cells, ants = this.ants;
    for (let k = changeStart[t], end = changeStart[t + 1]; k < end; k++) {
      const i = changeCell[k];
      cells[i] = changeValue[k];
      ants[i] = changeAnt[k];
    }
    this.turn = t;
  }

  restore(k) {
    const [cells, ants] = this.snapshots[k];
    this.cells.set(cells);
    this.ants.set(ants);
    this.turn = k * SNAPSHOT_EVERY;
  }

  // Brings the board to turn t (already clamped).
  seek(t) {
    if (t === this.turn) return;
    const block = Math.floor(t / SNAPSHOT_EVERY);
    if (!(t > this.turn && Math.floor(this.turn / SNAPSHOT_EVERY) === block)) this.restore(block);
    while (this.turn < t) this.apply(this.turn + 1);
  }

  // Per-player counts at turn t: [ants, hive, score].
  stats(t, player) {
    const base = (t * this.r.players + player) * 3;
    const s = this.r.stats;
    return [s[base], s[base + 1], s[base + 2]];
  }
}

// Fog of war: the cells one player's live ants see, each within the squared
// vision radius of the ant (no wrap-around, nothing blocks sight).

import { ANT, ALIVE, kindOf, playerOf } from "tarvik/cells.js";

export class Fog {
  constructor(rows, cols, radius2) {
    this.rows = rows;
    this.cols = cols;
    this.visible = new Uint8Array(rows * cols);
    // One circle of offsets, reused for every ant.
    const e = Math.floor(Math.sqrt(radius2));
    this.offsets = [];
    for (let dr = -e; dr <= e; dr++) {
      for (let dc = -e; dc <= e; dc++) if (dr * dr + dc * dc <= radius2) this.offsets.push(dr, dc);
    }
  }

  // Marks what `player`'s live ants see on `cells`.
  update(cells, player) {
    const { rows, cols, visible, offsets } = this;
    visible.fill(0);
    for (let i = 0; i < cells.length; i++) {
      const v = cells[i];
      if (kindOf(v) !== ANT || !(v & ALIVE) || playerOf(v) !== player) continue;
      const r = Math.floor(i / cols), c = i - r * cols;
      for (let k = 0; k < offsets.length; k += 2) {
        const rr = r + offsets[k], cc = c + offsets[k + 1];
        if (rr >= 0 && rr < rows && cc >= 0 && cc < cols) visible[rr * cols + cc] = 1;
      }
    }
  }
}

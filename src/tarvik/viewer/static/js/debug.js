// The bots' debug drawings: a layer per player, off until switched on, drawn
// over the board in the player's colour; the text of a cell goes into the
// hover line. Nothing here touches the game's picture underneath.

import { PLAYER_COLOURS } from "tarvik/cells.js";

export class DebugLayers {
  constructor(replay) {
    this.replay = replay;
    this.byTurn = new Map();      // turn -> [{player, text, marks, note}]
    this.drawing = new Set();     // players with any drawing
    for (const [turn, player, text, marks, note] of replay.debug || []) {
      if (!this.byTurn.has(turn)) this.byTurn.set(turn, []);
      this.byTurn.get(turn).push({ player, text, marks, note: note ?? null });
      if (text.length || marks.length) this.drawing.add(player);
    }
    this.on = new Set();
  }

  // The drawings of a turn, every player's, whether shown or not (copies).
  of(turn) {
    return (this.byTurn.get(turn) || []).map((d) => structuredClone(d));
  }

  anyOn() { return this.on.size > 0; }

  set(player, on) {
    if (on) this.on.add(player); else this.on.delete(player);
  }

  // Draws the shown layers of `turn` on the board's canvas.
  draw(board, turn) {
    const entries = (this.byTurn.get(turn) || []).filter((d) => this.on.has(d.player));
    if (!entries.length) return;
    const { ctx, scale: s, ox, oy } = board;
    const centre = ([r, c]) => [ox + c * s + s / 2, oy + r * s + s / 2];
    ctx.save();
    ctx.lineWidth = Math.max(1, Math.round(s / 8));
    ctx.textAlign = "center";
    ctx.textBaseline = "middle";
    const dpr = board.dpr || 1;
    ctx.font = `600 ${Math.round(Math.min(16 * dpr, Math.max(10 * dpr, s * 0.45)))}px system-ui, sans-serif`;
    for (const { player, text, marks } of entries) {
      const colour = PLAYER_COLOURS[player];
      ctx.strokeStyle = colour;
      ctx.fillStyle = colour;
      for (const mark of marks) {
        if (mark.kind === "cell") {
          const w = ctx.lineWidth;
          ctx.strokeRect(ox + mark.at[1] * s + w / 2, oy + mark.at[0] * s + w / 2, s - w, s - w);
        } else if (mark.kind === "line") {
          ctx.beginPath();
          ctx.moveTo(...centre(mark.from));
          ctx.lineTo(...centre(mark.to));
          ctx.stroke();
        }
      }
      // A corner flag on every cell with text: the text itself is in the hover line.
      const flag = Math.max(2, Math.round(s / 3));
      for (const [r, c] of text) {
        const x = ox + c * s + s, y = oy + r * s;
        ctx.beginPath();
        ctx.moveTo(x - flag, y); ctx.lineTo(x, y); ctx.lineTo(x, y + flag);
        ctx.fill();
      }
      for (const mark of marks) {
        if (mark.kind !== "label") continue;
        const [x, y] = centre(mark.at);
        ctx.strokeStyle = "#000";
        ctx.lineWidth = 3;
        // Just above the cell, so that the cell itself stays visible.
        ctx.strokeText(mark.text, x, y - s * 0.5 - 8 * dpr);
        ctx.fillText(mark.text, x, y - s * 0.5 - 8 * dpr);
        ctx.strokeStyle = colour;
        ctx.lineWidth = Math.max(1, Math.round(s / 8));
      }
    }
    ctx.restore();
  }

  // What the shown layers say of a cell at `turn`: "p0: text; p1: label".
  textAt(turn, row, col) {
    const parts = [];
    for (const { player, text, marks } of this.byTurn.get(turn) || []) {
      if (!this.on.has(player)) continue;
      const said = text.filter(([r, c]) => r === row && c === col).map(([, , t]) => t);
      for (const mark of marks) if (mark.kind === "label" && mark.at[0] === row && mark.at[1] === col) said.push(mark.text);
      if (said.length) parts.push(`p${player}: ${said.join("; ")}`);
    }
    return parts.join(" · ");
  }
}

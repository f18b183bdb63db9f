// The board on a canvas, in device pixels (crisp on high-density screens):
// whole cells of an integer size, zoom and pan, and after a change of turn
// only the cells whose picture changed are drawn again.

import {
  ANT, FOOD, HILL, LAND, WATER, kindOf, playerOf, isAlive, hasHill, hillAlive, hillPlayer,
  PLAYER_COLOURS, WATER_COLOUR, FOOD_COLOUR, DEAD_COLOUR, LAND_COLOUR, FOG_COLOUR,
} from "tarvik/cells.js";

export const FOGGED = 0xffffffff;
const OUTSIDE_COLOUR = "#06080a";
const GRID_COLOUR = "#1c222a";
const GRID_FROM = 8; // cells of at least this many device pixels get grid lines
const MAX_SCALE = 96;

function mix(hex, toward, amount) {
  const p = (h, i) => parseInt(h.slice(1 + 2 * i, 3 + 2 * i), 16);
  const c = [0, 1, 2].map((i) => Math.round(p(hex, i) * amount + p(toward, i) * (1 - amount)));
  return `rgb(${c[0]},${c[1]},${c[2]})`;
}
const HILL_FILL = PLAYER_COLOURS.map((c) => mix(c, LAND_COLOUR, 0.38));
const RAZED_FILL = PLAYER_COLOURS.map((c) => mix(c, LAND_COLOUR, 0.16));

function drawHill(ctx, player, alive, x, y, s) {
  const colour = PLAYER_COLOURS[player];
  ctx.fillStyle = alive ? HILL_FILL[player] : RAZED_FILL[player];
  ctx.fillRect(x, y, s, s);
  if (s < 5) return;
  const w = Math.max(1, Math.round(s / 9));
  ctx.fillStyle = colour;
  ctx.fillRect(x, y, s, w);
  ctx.fillRect(x, y + s - w, s, w);
  ctx.fillRect(x, y, w, s);
  ctx.fillRect(x + s - w, y, w, s);
  if (!alive) cross(ctx, colour, x, y, s, 0.2, w);
}

function cross(ctx, colour, x, y, s, inset, w) {
  const a = s * inset, b = s - a;
  ctx.strokeStyle = colour;
  ctx.lineWidth = w;
  ctx.beginPath();
  ctx.moveTo(x + a, y + a); ctx.lineTo(x + b, y + b);
  ctx.moveTo(x + b, y + a); ctx.lineTo(x + a, y + b);
  ctx.stroke();
}

function disc(ctx, colour, x, y, s, radius) {
  ctx.fillStyle = colour;
  ctx.beginPath();
  ctx.arc(x + s / 2, y + s / 2, s * radius, 0, 2 * Math.PI);
  ctx.fill();
}

// One cell's picture; everything stays inside the cell's square.
export function drawCell(ctx, v, x, y, s) {
  if (v === FOGGED) {
    ctx.fillStyle = FOG_COLOUR;
    ctx.fillRect(x, y, s, s);
    return;
  }
  ctx.fillStyle = LAND_COLOUR;
  ctx.fillRect(x, y, s, s);
  const kind = kindOf(v);
  if (kind === LAND) {
    if (s >= GRID_FROM) {
      ctx.fillStyle = GRID_COLOUR;
      ctx.fillRect(x + s - 1, y, 1, s);
      ctx.fillRect(x, y + s - 1, s, 1);
    }
    return;
  }
  if (kind === WATER) {
    ctx.fillStyle = WATER_COLOUR;
    ctx.fillRect(x, y, s, s);
    return;
  }
  const small = s < 4;
  if (kind === FOOD) {
    ctx.fillStyle = FOOD_COLOUR;
    if (small) { ctx.fillRect(x, y, s, s); return; }
    const h = s * 0.3;
    ctx.beginPath();
    ctx.moveTo(x + s / 2, y + s / 2 - h); ctx.lineTo(x + s / 2 + h, y + s / 2);
    ctx.lineTo(x + s / 2, y + s / 2 + h); ctx.lineTo(x + s / 2 - h, y + s / 2);
    ctx.fill();
    return;
  }
  const player = playerOf(v);
  if (kind === HILL) {
    drawHill(ctx, player, isAlive(v), x, y, s);
    return;
  }
  // An ant, perhaps on a hill, perhaps dead (it died in the turn shown).
  if (hasHill(v)) drawHill(ctx, hillPlayer(v), hillAlive(v), x, y, s);
  if (isAlive(v)) {
    if (small) { ctx.fillStyle = PLAYER_COLOURS[player]; ctx.fillRect(x, y, s, s); return; }
    disc(ctx, PLAYER_COLOURS[player], x, y, s, hasHill(v) ? 0.3 : 0.38);
  } else {
    if (small) { ctx.fillStyle = DEAD_COLOUR; ctx.fillRect(x, y, s, s); return; }
    disc(ctx, PLAYER_COLOURS[player], x, y, s, 0.16);
    cross(ctx, DEAD_COLOUR, x, y, s, 0.22, Math.max(1, Math.round(s / 8)));
  }
}

export class BoardView {
  constructor(canvas, rows, cols) {
    this.canvas = canvas;
    this.ctx = canvas.getContext("2d", { alpha: false });
    this.rows = rows;
    this.cols = cols;
    this.shown = new Uint32Array(rows * cols);
    this.scale = 1;
    this.ox = 0;
    this.oy = 0;
    this.fitted = true;
    this.stale = true; // the whole board must be drawn again
  }

  // Matches the canvas to its box in device pixels; true when that changed it.
  resize() {
    const dpr = window.devicePixelRatio || 1;
    const box = this.canvas.getBoundingClientRect();
    const w = Math.max(1, Math.round(box.width * dpr)), h = Math.max(1, Math.round(box.height * dpr));
    this.dpr = dpr;
    if (w === this.canvas.width && h === this.canvas.height && !this.stale) return false;
    this.canvas.width = w;
    this.canvas.height = h;
    if (this.fitted) this.fit();
    this.stale = true;
    return true;
  }

  fit() {
    const { width: w, height: h } = this.canvas;
    this.scale = Math.max(1, Math.min(MAX_SCALE, Math.floor(Math.min(w / this.cols, h / this.rows))));
    this.ox = Math.floor((w - this.cols * this.scale) / 2);
    this.oy = Math.floor((h - this.rows * this.scale) / 2);
    this.fitted = true;
    this.stale = true;
  }

  // Zoom by whole pixels per cell, keeping the cell under (px, py) in place.
  zoom(steps, px = this.canvas.width / 2, py = this.canvas.height / 2) {
    let scale = this.scale;
    for (let k = 0; k < Math.abs(steps); k++) {
      scale = steps > 0 ? Math.min(MAX_SCALE, Math.max(scale + 1, Math.round(scale * 1.25)))
        : Math.max(1, Math.min(scale - 1, Math.round(scale / 1.25)));
    }
    if (scale === this.scale) return;
    const cx = (px - this.ox) / this.scale, cy = (py - this.oy) / this.scale;
    this.scale = scale;
    this.ox = Math.round(px - cx * scale);
    this.oy = Math.round(py - cy * scale);
    this.fitted = false;
    this.stale = true;
  }

  pan(dx, dy) {
    this.ox += Math.round(dx);
    this.oy += Math.round(dy);
    this.fitted = false;
    this.stale = true;
  }

  // The cell index under a pointer position (CSS pixels of the page), or -1.
  cellAtPoint(clientX, clientY) {
    const box = this.canvas.getBoundingClientRect();
    const x = (clientX - box.left) * this.dpr, y = (clientY - box.top) * this.dpr;
    const c = Math.floor((x - this.ox) / this.scale), r = Math.floor((y - this.oy) / this.scale);
    return r >= 0 && r < this.rows && c >= 0 && c < this.cols ? r * this.cols + c : -1;
  }

  // Draws `cells` (with cells outside `visible` fogged when a mask is given).
  // Returns the number of cells drawn one by one.
  draw(cells, visible) {
    const { rows, cols, scale: s, ox, oy } = this;
    // Only the rows and columns inside the canvas are drawn; a pan or zoom
    // that brings others in redraws everything.
    const r0 = Math.max(0, Math.floor(-oy / s)), r1 = Math.min(rows, Math.ceil((this.canvas.height - oy) / s));
    const c0 = Math.max(0, Math.floor(-ox / s)), c1 = Math.min(cols, Math.ceil((this.canvas.width - ox) / s));
    const area = [r0, r1, c0, c1];
    const drawn = this.stale ? this.drawAll(cells, visible, area) : this.drawChanged(cells, visible, area);
    this.stale = false;
    return drawn;
  }

  drawChanged(cells, visible, [r0, r1, c0, c1]) {
    const { ctx, cols, scale: s, ox, oy, shown } = this;
    let drawn = 0;
    for (let r = r0; r < r1; r++) {
      let i = r * cols + c0;
      for (let c = c0; c < c1; c++, i++) {
        const v = visible && !visible[i] ? FOGGED : cells[i];
        if (v === shown[i]) continue;
        shown[i] = v;
        drawCell(ctx, v, ox + c * s, oy + r * s, s);
        drawn++;
      }
    }
    return drawn;
  }

  // The whole board: land in one rectangle, water and fog as one path each,
  // the few other cells one by one.
  drawAll(cells, visible, [r0, r1, c0, c1]) {
    const { ctx, cols, scale: s, ox, oy, shown } = this;
    ctx.fillStyle = OUTSIDE_COLOUR;
    ctx.fillRect(0, 0, this.canvas.width, this.canvas.height);
    if (r1 <= r0 || c1 <= c0) return 0;
    ctx.fillStyle = LAND_COLOUR;
    ctx.fillRect(ox + c0 * s, oy + r0 * s, (c1 - c0) * s, (r1 - r0) * s);
    if (s >= GRID_FROM) {
      // The grid as drawCell draws it on land: each cell's right and bottom line.
      ctx.fillStyle = GRID_COLOUR;
      for (let c = c0; c < c1; c++) ctx.fillRect(ox + c * s + s - 1, oy + r0 * s, 1, (r1 - r0) * s);
      for (let r = r0; r < r1; r++) ctx.fillRect(ox + c0 * s, oy + r * s + s - 1, (c1 - c0) * s, 1);
    }
    const water = new Path2D(), fogged = new Path2D();
    const others = [];
    for (let r = r0; r < r1; r++) {
      let i = r * cols + c0;
      for (let c = c0; c < c1; c++, i++) {
        const v = visible && !visible[i] ? FOGGED : cells[i];
        shown[i] = v;
        if (v === FOGGED) fogged.rect(ox + c * s, oy + r * s, s, s);
        else if (v === WATER) water.rect(ox + c * s, oy + r * s, s, s);
        else if (v !== LAND) others.push(i);
      }
    }
    ctx.fillStyle = WATER_COLOUR;
    ctx.fill(water);
    ctx.fillStyle = FOG_COLOUR;
    ctx.fill(fogged);
    for (const i of others) {
      const r = Math.floor(i / cols), c = i - r * cols;
      drawCell(ctx, cells[i], ox + c * s, oy + r * s, s);
    }
    return others.length;
  }
}

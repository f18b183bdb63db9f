// A line per player over the whole game, with the current turn marked.
// The lines are drawn once; the mark is an element moved by the compositor,
// so playing does not repaint the chart.

import { PLAYER_COLOURS } from "tarvik/cells.js";

export class Chart {
  // `series(t, p)` is the value of player p at turn t.
  constructor(canvas, turns, players, series, onSeek) {
    this.canvas = canvas;
    this.turns = turns;
    this.players = players;
    this.series = series;
    this.drawn = false;
    this.mark = -1;
    this.marker = document.createElement("div");
    this.marker.className = "chart-mark";
    canvas.parentElement.append(this.marker);
    const seekTo = (event) => {
      const box = canvas.getBoundingClientRect();
      const f = (event.clientX - box.left) / Math.max(1, box.width);
      onSeek(Math.round(f * turns));
    };
    canvas.addEventListener("pointerdown", (event) => {
      canvas.setPointerCapture(event.pointerId);
      seekTo(event);
    });
    canvas.addEventListener("pointermove", (event) => { if (event.buttons) seekTo(event); });
  }

  layout() {
    const dpr = window.devicePixelRatio || 1;
    const box = this.canvas.getBoundingClientRect();
    const w = Math.max(1, Math.round(box.width * dpr)), h = Math.max(1, Math.round(box.height * dpr));
    if (this.drawn && w === this.canvas.width && h === this.canvas.height) return;
    this.canvas.width = w;
    this.canvas.height = h;
    this.dpr = dpr;
    this.plot(w, h);
    this.left = this.canvas.offsetLeft; // read here, not per frame: reading layout forces it
    this.drawn = true;
    this.mark = -1;
  }

  plot(w, h) {
    const ctx = this.canvas.getContext("2d");
    const pad = Math.round(4 * this.dpr);
    let top = 0;
    for (let t = 0; t <= this.turns; t++) {
      for (let p = 0; p < this.players; p++) top = Math.max(top, this.series(t, p));
    }
    top = Math.max(1, top);
    const x = (t) => pad + (t / Math.max(1, this.turns)) * (w - 2 * pad);
    const y = (v) => h - pad - (v / top) * (h - 2 * pad);
    ctx.fillStyle = "#8a96a3";
    ctx.font = `${Math.round(10 * this.dpr)}px system-ui, sans-serif`;
    ctx.textBaseline = "top";
    ctx.fillText(String(top), pad + 2, pad);
    ctx.lineWidth = Math.max(1, Math.round(1.5 * this.dpr));
    ctx.lineJoin = "round";
    // Few pixels, many turns: step so that each pixel column gets about one point.
    const step = Math.max(1, Math.floor(this.turns / (w - 2 * pad)));
    for (let p = 0; p < this.players; p++) {
      ctx.strokeStyle = PLAYER_COLOURS[p];
      ctx.beginPath();
      for (let t = 0; t <= this.turns; t += step) {
        const px = x(t), py = y(this.series(t, p));
        if (t === 0) ctx.moveTo(px, py); else ctx.lineTo(px, py);
      }
      ctx.lineTo(x(this.turns), y(this.series(this.turns, p)));
      ctx.stroke();
    }
    this.x = x;
  }

  show(turn) {
    if (turn === this.mark || !this.drawn) return;
    this.mark = turn;
    const left = this.left + this.x(turn) / this.dpr;
    this.marker.style.transform = `translateX(${left.toFixed(1)}px)`;
  }
}

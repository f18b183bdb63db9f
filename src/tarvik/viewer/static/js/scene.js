// What the page shows of the current turn: the board (through the fog of
// war of one player, or not), the turn's label and slider, the players'
// panel, the charts and the line about the cell under the pointer.

import { Timeline } from "tarvik/timeline.js";
import { BoardView } from "tarvik/render.js";
import { Fog } from "tarvik/fog.js";
import { Chart } from "tarvik/chart.js";
import { Panel } from "tarvik/panel.js";
import { DebugLayers } from "tarvik/debug.js";
import { PLAYER_COLOURS } from "tarvik/cells.js";
import { publicCell, describe } from "tarvik/cells.js";
import { $ } from "tarvik/dom.js";

export class Scene {
  // `onPick(turn)`: a chart was clicked at that turn; `onRender(turn)`: the
  // page now shows that turn.
  constructor(replay, { onPick, onRender }) {
    this.replay = replay;
    this.timeline = new Timeline(replay);
    this.board = new BoardView($("board"), replay.rows, replay.cols);
    this.fog = new Fog(replay.rows, replay.cols, replay.fovRadius2);
    this.panel = new Panel(replay, this.timeline);
    this.debug = new DebugLayers(replay);
    const stat = (k) => (t, p) => this.timeline.stats(t, p)[k];
    this.charts = [
      new Chart($("chart-scores"), replay.turns, replay.players, stat(2), onPick),
      new Chart($("chart-ants"), replay.turns, replay.players, stat(0), onPick),
    ];
    this.onRender = onRender;
    this.fogPlayer = null;  // the player whose view is shown, or null
    this.hoverCell = -1;    // the cell under the pointer, or -1
    this.hoverText = "";
    this.slider = $("timeline");
    this.fogSelect = $("fog");
    this.label();
  }

  get turn() { return this.timeline.turn; }

  // The title, the map's shape, the slider's range and the fog's choices.
  label() {
    const replay = this.replay;
    document.title = `${replay.title} — tarvik replay`;
    document.documentElement.style.setProperty("--map-aspect", `${Math.max(1, replay.cols)} / ${Math.max(1, replay.rows)}`);
    $("title").textContent = replay.title;
    $("title").title = replay.title;
    this.slider.max = String(replay.turns);
    for (let p = 0; p < replay.players; p++) {
      const option = document.createElement("option");
      option.value = String(p);
      option.textContent = `player ${p}${replay.names[p] !== `player ${p}` ? ` (${replay.names[p]})` : ""}`;
      this.fogSelect.append(option);
    }
    this.debugSwitches();
    this.fogSelect.title = `What one player's ants see (vision radius² ${replay.fovRadius2}` +
      `${replay.fovFromRecord ? ", from the match record" : ", the default: pass --record for the match's own"})`;
  }

  // A switch per player who drew anything, in the player's colour.
  debugSwitches() {
    const box = $("debug-layers");
    for (const p of [...this.debug.drawing].sort((a, b) => a - b)) {
      const label = document.createElement("label");
      const box_ = document.createElement("input");
      box_.type = "checkbox";
      box_.dataset.player = String(p);
      box_.addEventListener("change", () => { this.setDebugLayer(p, box_.checked); box_.blur(); });
      const swatch = document.createElement("span");
      swatch.className = "swatch";
      swatch.style.background = PLAYER_COLOURS[p];
      const name = document.createElement("span");
      name.textContent = `player ${p}${this.replay.names[p] !== `player ${p}` ? ` (${this.replay.names[p]})` : ""}`;
      label.append(box_, swatch, name);
      box.append(label);
    }
    box.hidden = this.debug.drawing.size === 0;
  }

  setDebugLayer(player, on) {
    if (!(Number.isInteger(player) && player >= 0 && player < this.replay.players)) return;
    this.debug.set(player, Boolean(on));
    const box = document.querySelector(`#debug-layers input[data-player="${player}"]`);
    if (box) box.checked = Boolean(on);
    this.board.stale = true;  // what the layer covered must be drawn again
    this.render();
  }

  // Everything that shows the current turn, after the timeline moved.
  render() {
    const turn = this.timeline.turn;
    if (this.fogPlayer !== null) this.fog.update(this.timeline.cells, this.fogPlayer);
    // Drawings lie over the cells: with a layer on, the board is drawn whole.
    if (this.debug.anyOn()) this.board.stale = true;
    this.board.draw(this.timeline.cells, this.fogPlayer !== null ? this.fog.visible : null);
    this.debug.draw(this.board, turn);
    this.onRender(turn);
    this.slider.value = String(turn);
    $("turn-label").textContent = `Turn ${turn} / ${this.replay.turns}`;
    this.panel.show(turn);
    for (const chart of this.charts) chart.show(turn);
    this.showHover();
  }

  seek(t) {
    const turn = Math.max(0, Math.min(this.replay.turns, Math.round(Number(t)) || 0));
    this.timeline.seek(turn);
    this.render();
  }

  // `player`: a number, its text, or null / "" for no fog.
  setFog(player) {
    let fogPlayer = player === null || player === undefined || player === "" ? null : Number(player);
    if (fogPlayer !== null && !(Number.isInteger(fogPlayer) && fogPlayer >= 0 && fogPlayer < this.replay.players)) fogPlayer = null;
    this.fogPlayer = fogPlayer;
    this.fogSelect.value = fogPlayer === null ? "" : String(fogPlayer);
    this.render();
  }

  // After the page's size or pixel density changed.
  layout() {
    this.board.resize();
    for (const chart of this.charts) chart.layout();
  }

  pointAt(cell) {
    if (cell === this.hoverCell) return;
    this.hoverCell = cell;
    this.showHover();
  }

  showHover() {
    const say = (text) => { if (text !== this.hoverText) $("hover").textContent = this.hoverText = text; };
    const cell = this.hoverCell;
    if (cell < 0) { say("Point at a cell to see what is in it."); return; }
    const cols = this.replay.cols;
    const r = Math.floor(cell / cols), c = cell % cols;
    let text;
    if (this.fogPlayer !== null && !this.fog.visible[cell]) {
      text = `not seen by player ${this.fogPlayer}`;
    } else {
      const ant = this.timeline.ants[cell];
      text = describe(this.timeline.cells[cell], ant >= 0 && this.replay.antIds[ant] ? ant + 1 : 0, this.replay.names);
    }
    const drawn = this.debug.textAt(this.timeline.turn, r, c);
    say(`row ${r}, col ${c}: ${text}${drawn ? ` · ${drawn}` : ""}`);
  }

  // The cell's index, or -1 outside the map (row and col must be whole numbers).
  index(row, col) {
    const { rows, cols } = this.replay;
    const inside = Number.isInteger(row) && Number.isInteger(col) && row >= 0 && col >= 0 && row < rows && col < cols;
    return inside ? row * cols + col : -1;
  }

  visible(i) {
    return this.fogPlayer === null || this.fog.visible[i] === 1;
  }

  // What a script may read of a cell: nothing the fog hides.
  cellAt(row, col) {
    const i = this.index(row, col);
    return i >= 0 && this.visible(i) ? publicCell(this.timeline.cells[i]) : null;
  }

  visibleAt(row, col) {
    const i = this.index(row, col);
    return i >= 0 && this.visible(i);
  }

  // The centre of a cell in CSS pixels of the page (for pointing at it), or null.
  cellPoint(row, col) {
    if (this.index(row, col) < 0) return null;
    const box = this.board.canvas.getBoundingClientRect(), { scale: s, ox, oy, dpr } = this.board;
    return { x: box.left + (ox + col * s + s / 2) / dpr, y: box.top + (oy + row * s + s / 2) / dpr };
  }
}

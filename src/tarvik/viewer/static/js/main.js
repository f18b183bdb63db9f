// The page: loads the replay, wires the board, the panel, the charts and the
// controls together, and publishes `window.viewer` for tests and scripts.

import { loadReplay } from "tarvik/data.js";
import { Timeline } from "tarvik/timeline.js";
import { BoardView } from "tarvik/render.js";
import { Fog } from "tarvik/fog.js";
import { Chart } from "tarvik/chart.js";
import { Panel } from "tarvik/panel.js";
import { publicCell, describe } from "tarvik/cells.js";

const SPEEDS = [0.5, 1, 2, 4, 8, 15, 30, 60]; // turns per second; 60 = one turn per frame
const DEFAULT_SPEED = 4;                         // index into SPEEDS
const SPEED_KEY = "tarvik.viewer.speed";
const FRAME_SAMPLES = 600;

const $ = (id) => document.getElementById(id);

const viewer = {
  ready: false,
  error: null,
  turn: 0,
  turns: 0,
  rows: 0,
  cols: 0,
  players: 0,
  playing: false,
  speed: null,        // turns per second
  fog: null,          // the player whose view is shown, or null
  readyAt: null,      // ms from navigation to the first board drawn
  frameTimes: [],     // ms of work per frame while playing (the last 600)
  seek() {},
  play() {},
  pause() {},
  cellAt() { return null; },
  visibleAt() { return false; },
  setFog() {},
};
window.viewer = viewer;

function fail(message) {
  if (viewer.error) return;
  viewer.error = String(message);
  viewer.ready = false;
  viewer.playing = false;
  const box = $("message");
  box.textContent = viewer.error;
  box.hidden = false;
}

window.addEventListener("error", (event) => fail(`The viewer failed: ${event.message}`));
window.addEventListener("unhandledrejection", (event) => fail(`The viewer failed: ${event.reason}`));

function readSpeed() {
  try {
    const stored = Number(localStorage.getItem(SPEED_KEY));
    if (Number.isInteger(stored) && stored >= 0 && stored < SPEEDS.length && localStorage.getItem(SPEED_KEY) !== null) {
      return stored;
    }
  } catch (e) { /* storage may be off for file pages; the default serves */ }
  return DEFAULT_SPEED;
}

function start(replay) {
  const timeline = new Timeline(replay);
  const board = new BoardView($("board"), replay.rows, replay.cols);
  const fog = new Fog(replay.rows, replay.cols, replay.fovRadius2);
  const panel = new Panel(replay, timeline);
  const seekFromChart = (t) => { pause(); seek(t); };
  const charts = [
    new Chart($("chart-scores"), replay.turns, replay.players, (t, p) => timeline.stats(t, p)[2], seekFromChart),
    new Chart($("chart-ants"), replay.turns, replay.players, (t, p) => timeline.stats(t, p)[0], seekFromChart),
  ];
  let speed = readSpeed();
  let fogPlayer = null;
  let hoverCell = -1;
  let lastPointer = null;

  document.title = `${replay.title} — tarvik replay`;
  document.documentElement.style.setProperty("--map-aspect", `${Math.max(1, replay.cols)} / ${Math.max(1, replay.rows)}`);
  $("title").textContent = replay.title;
  $("title").title = replay.title;
  const slider = $("timeline");
  slider.max = String(replay.turns);
  const fogSelect = $("fog");
  for (let p = 0; p < replay.players; p++) {
    const option = document.createElement("option");
    option.value = String(p);
    option.textContent = `player ${p}${replay.names[p] !== `player ${p}` ? ` (${replay.names[p]})` : ""}`;
    fogSelect.append(option);
  }
  fogSelect.title = `What one player's ants see (vision radius² ${replay.fovRadius2}` +
    `${replay.fovFromRecord ? ", from the match record" : ", the default: pass --record for the match's own"})`;

  let hoverText = "";
  function showHover() {
    const hover = $("hover");
    const say = (text) => { if (text !== hoverText) hover.textContent = hoverText = text; };
    if (hoverCell < 0) { say("Point at a cell to see what is in it."); return; }
    const r = Math.floor(hoverCell / replay.cols), c = hoverCell % replay.cols;
    let text;
    if (fogPlayer !== null && !fog.visible[hoverCell]) {
      text = `not seen by player ${fogPlayer}`;
    } else {
      const ant = timeline.ants[hoverCell];
      text = describe(timeline.cells[hoverCell], ant >= 0 ? replay.antIds[ant] : "", replay.names);
    }
    say(`row ${r}, col ${c}: ${text}`);
  }

  // Everything that shows the current turn, after the timeline moved.
  function render() {
    if (fogPlayer !== null) fog.update(timeline.cells, fogPlayer);
    board.draw(timeline.cells, fogPlayer !== null ? fog.visible : null);
    viewer.turn = timeline.turn;
    slider.value = String(timeline.turn);
    $("turn-label").textContent = `Turn ${timeline.turn} / ${replay.turns}`;
    panel.show(timeline.turn);
    for (const chart of charts) chart.show(timeline.turn);
    showHover();
  }

  function seek(t) {
    const turn = Math.max(0, Math.min(replay.turns, Math.round(Number(t)) || 0));
    timeline.seek(turn);
    render();
  }

  function setSpeed(index) {
    speed = Math.max(0, Math.min(SPEEDS.length - 1, index));
    $("speed-label").textContent = `${SPEEDS[speed]} turns/s`;
    try { localStorage.setItem(SPEED_KEY, String(speed)); } catch (e) { /* not kept, still used */ }
    viewer.speed = SPEEDS[speed];
  }

  // Playback: on each animation frame, as many turns as the speed asks for.
  let last = 0, owed = 0, frame = 0;
  function tick(now) {
    if (!viewer.playing) return;
    const started = performance.now();
    owed += Math.min(0.25, (now - last) / 1000) * SPEEDS[speed];
    last = now;
    // Full speed is one turn per frame, whatever the display's rate.
    const steps = SPEEDS[speed] >= 60 ? 1 : Math.floor(owed);
    if (steps > 0) {
      owed = Math.max(0, owed - steps);
      seek(timeline.turn + steps);
      const times = viewer.frameTimes;
      times.push(performance.now() - started);
      if (times.length > FRAME_SAMPLES) times.splice(0, times.length - FRAME_SAMPLES);
    }
    if (timeline.turn >= replay.turns) { pause(); return; }
    frame = requestAnimationFrame(tick);
  }

  function play() {
    if (viewer.playing) return;
    if (timeline.turn >= replay.turns) seek(0);
    viewer.playing = true;
    $("play").textContent = "\u275A\u275A Pause";
    owed = 0;
    last = performance.now();
    frame = requestAnimationFrame(tick);
  }

  function pause() {
    viewer.playing = false;
    cancelAnimationFrame(frame);
    $("play").textContent = "\u25B6 Play";
  }

  function setFog(player) {
    fogPlayer = player === null || player === undefined || player === "" ? null : Number(player);
    if (fogPlayer !== null && !(Number.isInteger(fogPlayer) && fogPlayer >= 0 && fogPlayer < replay.players)) fogPlayer = null;
    viewer.fog = fogPlayer;
    fogSelect.value = fogPlayer === null ? "" : String(fogPlayer);
    render();
  }

  const step = (n) => { pause(); seek(timeline.turn + n); };
  const actions = {
    first: () => { pause(); seek(0); },
    back10: () => step(-10),
    back: () => step(-1),
    play: () => (viewer.playing ? pause() : play()),
    fwd: () => step(1),
    fwd10: () => step(10),
    last: () => { pause(); seek(replay.turns); },
    slower: () => setSpeed(speed - 1),
    faster: () => setSpeed(speed + 1),
    "zoom-in": () => { board.zoom(1); render(); },
    "zoom-out": () => { board.zoom(-1); render(); },
    "zoom-fit": () => { board.fit(); render(); },
  };
  for (const [id, action] of Object.entries(actions)) {
    const button = $(id);
    button.addEventListener("click", () => { action(); button.blur(); });
  }
  slider.addEventListener("input", () => { pause(); seek(Number(slider.value)); });
  fogSelect.addEventListener("change", () => { setFog(fogSelect.value); fogSelect.blur(); });

  // Keys act on the whole page, from the first moment, with no click needed.
  window.addEventListener("keydown", (event) => {
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    if (event.target === fogSelect && (event.key === "ArrowUp" || event.key === "ArrowDown")) return;
    const key = event.key;
    let action = null;
    if (key === " " || key === "Spacebar") action = actions.play;
    else if (key === "ArrowRight") action = event.shiftKey ? actions.fwd10 : actions.fwd;
    else if (key === "ArrowLeft") action = event.shiftKey ? actions.back10 : actions.back;
    else if (key === "Home") action = actions.first;
    else if (key === "End") action = actions.last;
    else if (key === "<" || key === ",") action = actions.slower;
    else if (key === ">" || key === ".") action = actions.faster;
    else if (key === "+" || key === "=") action = actions["zoom-in"];
    else if (key === "-") action = actions["zoom-out"];
    else if (key === "0") action = actions["zoom-fit"];
    if (!action) return;
    event.preventDefault();
    action();
  }, { capture: true });

  // Pointer: the cell under it in words; drag to pan, wheel or pinch to zoom.
  const canvas = $("board");
  const pointers = new Map();
  let pinch = 0;
  canvas.addEventListener("pointerdown", (event) => {
    canvas.setPointerCapture(event.pointerId);
    pointers.set(event.pointerId, [event.clientX, event.clientY]);
    if (pointers.size === 2) {
      const [a, b] = [...pointers.values()];
      pinch = Math.hypot(a[0] - b[0], a[1] - b[1]);
    }
    hoverCell = board.cellAtPoint(event.clientX, event.clientY);
    showHover();
  });
  canvas.addEventListener("pointermove", (event) => {
    const previous = pointers.get(event.pointerId);
    if (previous && pointers.size === 1) {
      board.pan((event.clientX - previous[0]) * board.dpr, (event.clientY - previous[1]) * board.dpr);
      render();
    } else if (previous && pointers.size === 2) {
      pointers.set(event.pointerId, [event.clientX, event.clientY]);
      const [a, b] = [...pointers.values()];
      const distance = Math.hypot(a[0] - b[0], a[1] - b[1]);
      if (pinch > 0 && Math.abs(distance / pinch - 1) > 0.2) {
        const box = canvas.getBoundingClientRect();
        board.zoom(distance > pinch ? 1 : -1, ((a[0] + b[0]) / 2 - box.left) * board.dpr,
          ((a[1] + b[1]) / 2 - box.top) * board.dpr);
        pinch = distance;
        render();
      }
    }
    if (previous) pointers.set(event.pointerId, [event.clientX, event.clientY]);
    lastPointer = [event.clientX, event.clientY];
    const cell = board.cellAtPoint(event.clientX, event.clientY);
    if (cell !== hoverCell) { hoverCell = cell; showHover(); }
  });
  const release = (event) => { pointers.delete(event.pointerId); if (pointers.size < 2) pinch = 0; };
  canvas.addEventListener("pointerup", release);
  canvas.addEventListener("pointercancel", release);
  canvas.addEventListener("pointerleave", () => { if (!pointers.size) { hoverCell = -1; showHover(); } });
  canvas.addEventListener("wheel", (event) => {
    event.preventDefault();
    const box = canvas.getBoundingClientRect();
    board.zoom(event.deltaY < 0 ? 1 : -1, (event.clientX - box.left) * board.dpr, (event.clientY - box.top) * board.dpr);
    render();
    if (lastPointer) { hoverCell = board.cellAtPoint(...lastPointer); showHover(); }
  }, { passive: false });

  function relayout() {
    board.resize();
    for (const chart of charts) chart.layout();
    render();
  }
  new ResizeObserver(relayout).observe($("board-wrap"));
  window.matchMedia?.(`(resolution: ${window.devicePixelRatio}dppx)`)?.addEventListener?.("change", relayout);

  Object.assign(viewer, {
    turns: replay.turns,
    rows: replay.rows,
    cols: replay.cols,
    players: replay.players,
    seek(t) { seek(t); },
    play,
    pause,
    setFog,
    cellAt(row, col) {
      if (!(Number.isInteger(row) && Number.isInteger(col) && row >= 0 && col >= 0 && row < replay.rows && col < replay.cols)) return null;
      const i = row * replay.cols + col;
      if (fogPlayer !== null && !fog.visible[i]) return null;
      return publicCell(timeline.cells[i]);
    },
    visibleAt(row, col) {
      if (!(Number.isInteger(row) && Number.isInteger(col) && row >= 0 && col >= 0 && row < replay.rows && col < replay.cols)) return false;
      return fogPlayer === null || fog.visible[row * replay.cols + col] === 1;
    },
  });

  setSpeed(speed);
  board.resize();
  for (const chart of charts) chart.layout();
  setFog(replay.player);
  $("message").hidden = true;
  viewer.readyAt = performance.now();
  viewer.ready = true;
}

loadReplay($("replay-data")).then(start).catch((error) => fail(error && error.message ? error.message : error));

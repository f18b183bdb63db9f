// The page: loads the replay, puts the scene, the playback and the controls
// together, and publishes `window.viewer` for tests and scripts.

import { loadReplay } from "tarvik/data.js";
import { Scene } from "tarvik/scene.js";
import { Playback } from "tarvik/playback.js";
import { actions, wireControls, wireKeys } from "tarvik/controls.js";
import { wirePointer } from "tarvik/pointer.js";
import { $ } from "tarvik/dom.js";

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
  debug() { return []; },
  debugLayers() { return []; },
  setDebugLayer() {},
  seatAt() { return []; },
  cellPoint() { return null; },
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

// Redraws when the board's box or the screen's pixel density changes.
function followLayout(scene) {
  const relayout = () => { scene.layout(); scene.render(); };
  new ResizeObserver(relayout).observe($("board-wrap"));
  window.matchMedia?.(`(resolution: ${window.devicePixelRatio}dppx)`)?.addEventListener?.("change", relayout);
}

function start(replay) {
  let playback = null;
  const scene = new Scene(replay, {
    onPick: (turn) => { playback.pause(); scene.seek(turn); },
    onRender: (turn) => { viewer.turn = turn; },
  });
  playback = new Playback(scene, viewer);
  const setFog = (player) => { scene.setFog(player); viewer.fog = scene.fogPlayer; };

  const actionsById = actions(scene, playback);
  wireControls(actionsById, scene, playback, setFog);
  wireKeys(actionsById, scene.fogSelect);
  wirePointer($("board"), scene);
  followLayout(scene);

  Object.assign(viewer, {
    turns: replay.turns,
    rows: replay.rows,
    cols: replay.cols,
    players: replay.players,
    seek(t) { scene.seek(t); },
    play() { playback.play(); },
    pause() { playback.pause(); },
    setFog,
    cellAt(row, col) { return scene.cellAt(row, col); },
    visibleAt(row, col) { return scene.visibleAt(row, col); },
    // The bots' debug drawings of a turn (every player's, shown or not).
    debug(turn) { return scene.debug.of(turn); },
    debugLayers() { return [...scene.debug.on].sort((a, b) => a - b); },
    setDebugLayer(player, on) { scene.setDebugLayer(player, on); },
    // Each seat's status and error as of a turn, and its transcript's lines of the failing turn.
    seatAt(turn) { return Array.from({ length: replay.players }, (_, p) => scene.panel.seatAt(p, turn)); },
    cellPoint(row, col) { return scene.cellPoint(row, col); },
  });

  playback.setSpeed(playback.index);
  scene.layout();
  setFog(replay.player);
  $("message").hidden = true;
  viewer.readyAt = performance.now();
  viewer.ready = true;
}

loadReplay($("replay-data")).then(start).catch((error) => fail(error && error.message ? error.message : error));

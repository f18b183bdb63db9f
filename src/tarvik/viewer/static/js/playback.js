// Playing the replay: on each animation frame, as many turns as the speed
// asks for; the speed is kept in the browser's storage between visits.

import { $ } from "tarvik/dom.js";

export const SPEEDS = [0.5, 1, 2, 4, 8, 15, 30, 60]; // turns per second; 60 = one turn per frame
const DEFAULT_SPEED = 4;                                // index into SPEEDS
const SPEED_KEY = "tarvik.viewer.speed";
const FRAME_SAMPLES = 600;

function readSpeed() {
  try {
    const stored = Number(localStorage.getItem(SPEED_KEY));
    if (Number.isInteger(stored) && stored >= 0 && stored < SPEEDS.length && localStorage.getItem(SPEED_KEY) !== null) {
      return stored;
    }
  } catch (e) { /* storage may be off for file pages; the default serves */ }
  return DEFAULT_SPEED;
}

export class Playback {
  // `scene` moves and shows the turns; `viewer` publishes `playing`, `speed`
  // and `frameTimes` (ms of work per frame while playing, the last 600).
  constructor(scene, viewer) {
    this.scene = scene;
    this.viewer = viewer;
    this.index = readSpeed();
    this.last = 0;
    this.owed = 0;
    this.frame = 0;
    this.tick = this.tick.bind(this);
  }

  get turns() { return this.scene.replay.turns; }

  setSpeed(index) {
    this.index = Math.max(0, Math.min(SPEEDS.length - 1, index));
    $("speed-label").textContent = `${SPEEDS[this.index]} turns/s`;
    try { localStorage.setItem(SPEED_KEY, String(this.index)); } catch (e) { /* not kept, still used */ }
    this.viewer.speed = SPEEDS[this.index];
  }

  slower() { this.setSpeed(this.index - 1); }

  faster() { this.setSpeed(this.index + 1); }

  tick(now) {
    if (!this.viewer.playing) return;
    const started = performance.now();
    const speed = SPEEDS[this.index];
    this.owed += Math.min(0.25, (now - this.last) / 1000) * speed;
    this.last = now;
    // Full speed is one turn per frame, whatever the display's rate.
    const steps = speed >= 60 ? 1 : Math.floor(this.owed);
    if (steps > 0) {
      this.owed = Math.max(0, this.owed - steps);
      this.scene.seek(this.scene.turn + steps);
      const times = this.viewer.frameTimes;
      times.push(performance.now() - started);
      if (times.length > FRAME_SAMPLES) times.splice(0, times.length - FRAME_SAMPLES);
    }
    if (this.scene.turn >= this.turns) { this.pause(); return; }
    this.frame = requestAnimationFrame(this.tick);
  }

  play() {
    if (this.viewer.playing) return;
    if (this.scene.turn >= this.turns) this.scene.seek(0);
    this.viewer.playing = true;
    $("play").textContent = "\u275A\u275A Pause";
    this.owed = 0;
    this.last = performance.now();
    this.frame = requestAnimationFrame(this.tick);
  }

  pause() {
    this.viewer.playing = false;
    cancelAnimationFrame(this.frame);
    $("play").textContent = "\u25B6 Play";
  }

  toggle() {
    if (this.viewer.playing) this.pause(); else this.play();
  }
}

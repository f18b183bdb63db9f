// The side panel: the players at the current turn, the result, the legend.
// Text from the replay is only ever set as textContent.

import {
  PLAYER_COLOURS, PLAYER_COLOUR_NAMES, WATER, FOOD, HILL, ANT, ALIVE, UNDER, UNDER_ALIVE,
} from "tarvik/cells.js";
import { drawCell, FOGGED } from "tarvik/render.js";

const REASONS = {
  LoneSurvivor: "lone survivor",
  RankStabilized: "the ranking can no longer change",
  TooMuchFood: "too much food on the board",
  TurnLimitReached: "turn limit reached",
};

function el(tag, text, className) {
  const node = document.createElement(tag);
  if (text !== undefined) node.textContent = text;
  if (className) node.className = className;
  return node;
}

export function resultText(replay) {
  const reason = replay.finishedReason ? REASONS[replay.finishedReason] || replay.finishedReason : null;
  if (!reason) return "The game did not finish.";
  if (replay.winner === null) return `No winner: ${reason}.`;
  const name = replay.names[replay.winner];
  return `Player ${replay.winner}${name !== `player ${replay.winner}` ? ` (${name})` : ""} wins: ${reason}.`;
}

export class Panel {
  constructor(replay, timeline) {
    this.replay = replay;
    this.timeline = timeline;
    this.rows = [];
    const body = document.querySelector("#players tbody");
    for (let p = 0; p < replay.players; p++) {
      const tr = el("tr");
      const swatch = el("span", undefined, "swatch");
      swatch.style.background = PLAYER_COLOURS[p];
      swatch.title = PLAYER_COLOUR_NAMES[p];
      const first = el("td");
      first.append(swatch);
      const name = el("td", undefined, "name");
      name.append(el("span", replay.names[p] === `player ${p}` ? `player ${p}` : `${p} ${replay.names[p]}`));
      name.title = replay.names[p];
      let status = null;
      if (replay.statuses) {
        status = el("small");
        name.append(status);
      }
      const score = el("td"), ants = el("td"), hive = el("td"), rank = el("td", undefined, "rank");
      tr.append(first, name, score, ants, hive, rank);
      body.append(tr);
      this.rows.push({ tr, score, ants, hive, rank, status });
    }
    this.result = document.getElementById("result");
    this.events = document.getElementById("seat-events");
    this.eventsShown = "";
    this.legend();
  }

  // Whether player p had failed by `turn`. A record that does not say when
  // (an older one) leaves the final status in force throughout.
  failedBy(p, turn) {
    if (!this.replay.statuses || this.replay.statuses[p] === "ok") return false;
    const when = this.replay.failedTurns ? this.replay.failedTurns[p] : null;
    return when === null || turn >= when;
  }

  // What is known of player p's seat at `turn`.
  seatAt(p, turn) {
    const r = this.replay;
    const failed = this.failedBy(p, turn);
    return {
      status: r.statuses ? (failed ? r.statuses[p] : "ok") : null,
      error: failed && r.errors ? r.errors[p] : null,
      failedTurn: r.failedTurns ? r.failedTurns[p] : null,
      transcript: failed && r.failureLines ? r.failureLines[p] : null,
    };
  }

  showSeats(turn, set) {
    const failures = [];
    for (let p = 0; p < this.replay.players; p++) {
      const row = this.rows[p];
      const seat = this.seatAt(p, turn);
      if (row.status) {
        const dropped = this.replay.dropped ? this.replay.dropped[p] : 0;
        const when = seat.status !== "ok" && seat.failedTurn !== null ? ` at turn ${seat.failedTurn}` : "";
        set(row.status, `${seat.status}${when}${dropped ? `, ${dropped} orders dropped` : ""}`);
        row.status.title = seat.error || "";
      }
      if (seat.status && seat.status !== "ok") failures.push([p, seat]);
    }
    const key = failures.map(([p]) => p).join(",");
    if (key === this.eventsShown) return;
    this.eventsShown = key;
    this.events.replaceChildren();
    for (const [p, seat] of failures) {
      const item = el("div", undefined, "seat-event");
      item.dataset.player = String(p);
      const when = seat.failedTurn !== null ? ` at turn ${seat.failedTurn}` : "";
      item.append(el("strong", `${p} ${this.replay.names[p]}: ${seat.status}${when}`));
      if (seat.error) item.append(el("div", seat.error, "seat-error"));
      if (seat.transcript && seat.transcript.length) item.append(el("pre", seat.transcript.join("\n"), "transcript"));
      this.events.append(item);
    }
    this.events.hidden = failures.length === 0;
  }

  show(turn) {
    let best = -1;
    for (let p = 0; p < this.replay.players; p++) best = Math.max(best, this.timeline.stats(turn, p)[2]);
    // Only what changed is touched: during playback this runs every frame.
    const set = (node, value) => { if (node.textContent !== String(value)) node.textContent = value; };
    for (let p = 0; p < this.replay.players; p++) {
      const [ants, hive, score] = this.timeline.stats(turn, p);
      const row = this.rows[p];
      set(row.score, score);
      set(row.ants, ants);
      set(row.hive, hive);
      const out = ants === 0, leader = score === best && best > 0;
      if (row.out !== out) row.tr.classList.toggle("out", (row.out = out));
      if (row.leader !== leader) row.tr.classList.toggle("leader", (row.leader = leader));
    }
    const end = turn === this.replay.turns;
    // Ranks are the result's (a bot that did not play to the end comes after
    // every one that did), so they show at the last turn only.
    const ranks = this.replay.ranks;
    for (let p = 0; p < this.replay.players; p++) set(this.rows[p].rank, end && ranks ? ranks[p] : "");
    this.showSeats(turn, set);
    if (this.result.hidden === end) {
      this.result.hidden = !end;
      this.result.textContent = `Result: ${resultText(this.replay)}`;
    }
  }

  legend() {
    const box = document.getElementById("legend");
    const items = [
      ["water", WATER], ["food", FOOD], ["hill (player 0)", HILL | ALIVE],
      ["razed hill", HILL], ["ant (player 1)", ANT | ALIVE | (1 << 4)],
      ["ant on its hill", ANT | ALIVE | UNDER | UNDER_ALIVE], ["dead ant (this turn)", ANT | (2 << 4)],
      ["not seen (fog)", FOGGED],
    ];
    const dpr = window.devicePixelRatio || 1;
    const size = Math.round(16 * dpr);
    for (const [label, value] of items) {
      const item = el("div");
      const icon = el("canvas");
      icon.width = icon.height = size;
      drawCell(icon.getContext("2d"), value >>> 0, 0, 0, size);
      item.append(icon, el("span", label));
      box.append(item);
    }
  }
}

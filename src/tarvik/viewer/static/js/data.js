// The replay block embedded in the page: base64 -> gzip -> header + typed
// arrays, checked so that a damaged file ends in a message, not a blank board.

import { ANT, HILL, kindOf, playerOf } from "tarvik/cells.js";

const MAGIC = "TVKV";
const FORMAT = 1;
const ARRAYS = { u32: Uint32Array, i32: Int32Array, f64: Float64Array };
const SECTIONS = ["mapCells", "mapAnts", "changeStart", "changeCell", "changeValue", "changeAnt", "stats"];

export class DataError extends Error {}

function fromBase64(text) {
  const clean = text.replace(/\s+/g, "");
  if (typeof Uint8Array.fromBase64 === "function") return Uint8Array.fromBase64(clean);
  const binary = atob(clean);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

async function gunzip(bytes) {
  if (typeof DecompressionStream !== "function") {
    throw new DataError("This browser cannot decompress the replay (no DecompressionStream); use a current browser.");
  }
  const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream("gzip"));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

function fail(message) {
  throw new DataError(`The replay data in this page is damaged: ${message}.`);
}

function readBlock(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (bytes.length < 8 || String.fromCharCode(...bytes.subarray(0, 4)) !== MAGIC) fail("it does not start as one");
  const headLength = view.getUint32(4, true);
  if (8 + headLength > bytes.length) fail("its header is cut short");
  let header;
  try {
    header = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(bytes.subarray(8, 8 + headLength)));
  } catch (e) {
    fail("its header does not read");
  }
  if (header.format !== FORMAT) fail(`it is of format ${header.format}, this page reads ${FORMAT}`);
  let offset = 8 + headLength;
  const arrays = {};
  for (const [name, type, length] of header.sections || []) {
    const Type = ARRAYS[type];
    if (!Type || !Number.isSafeInteger(length) || length < 0) fail(`section ${name} is malformed`);
    offset += (8 - (offset % 8)) % 8;
    const size = length * Type.BYTES_PER_ELEMENT;
    if (offset + size > bytes.length) fail(`section ${name} is cut short`);
    // Copied into its own buffer: typed arrays need aligned offsets.
    arrays[name] = new Type(bytes.slice(offset, offset + size).buffer);
    offset += size;
  }
  for (const name of SECTIONS) if (!arrays[name]) fail(`section ${name} is missing`);
  return { header, arrays };
}

function check({ header, arrays }) {
  const { rows, cols, players, turns } = header;
  for (const [name, value] of Object.entries({ rows, cols, players, turns })) {
    if (!Number.isSafeInteger(value) || value < 0) fail(`${name} is not a count`);
  }
  if (players > 10) fail("it has more than 10 players");
  const n = rows * cols;
  const ids = header.antIds;
  if (!Array.isArray(ids)) fail("the ant ids are missing");
  const names = header.names;
  if (!Array.isArray(names) || names.length !== players) fail("the player names are missing");
  const ranks = header.ranks;
  if (ranks != null && !(Array.isArray(ranks) && ranks.length === players && ranks.every(Number.isSafeInteger))) {
    fail("the ranks are not one per player");
  }
  const a = arrays;
  if (a.mapCells.length !== n || a.mapAnts.length !== n) fail("the map has the wrong size");
  if (a.changeStart.length !== turns + 2) fail("the turn index has the wrong size");
  const m = a.changeCell.length;
  if (a.changeValue.length !== m || a.changeAnt.length !== m) fail("the change lists differ in length");
  if (a.stats.length !== (turns + 1) * players * 3) fail("the player counts have the wrong size");
  for (let t = 0; t <= turns; t++) {
    if (a.changeStart[t] > a.changeStart[t + 1]) fail(`the changes of turn ${t} are out of order`);
  }
  if (a.changeStart[0] !== 0 || a.changeStart[turns + 1] !== m) fail("the turn index does not cover the changes");
  const checkCell = (value, ant, where) => {
    const kind = kindOf(value);
    if (kind > ANT || ((kind === HILL || kind === ANT) && playerOf(value) >= players)) fail(`${where} holds an impossible cell`);
    if (ant < -1 || ant >= ids.length || (ant >= 0) !== (kind === ANT)) fail(`${where} names an unknown ant`);
  };
  for (let i = 0; i < n; i++) checkCell(a.mapCells[i], a.mapAnts[i], `map cell ${i}`);
  for (let k = 0; k < m; k++) {
    if (a.changeCell[k] >= n) fail(`change ${k} lies outside the map`);
    checkCell(a.changeValue[k], a.changeAnt[k], `change ${k}`);
  }
  checkDebug(header, rows, cols, players, turns);
  checkSeats(header, players, turns);
  if (header.player !== null && !(Number.isInteger(header.player) && header.player >= 0 && header.player < players)) {
    fail("the preselected player is not a player");
  }
}

const isCell = (p, rows, cols) => Array.isArray(p) && p.length === 2 && Number.isInteger(p[0]) &&
  Number.isInteger(p[1]) && p[0] >= 0 && p[1] >= 0 && p[0] < rows && p[1] < cols;
const MARK_POINTS = { cell: ["at"], line: ["from", "to"], label: ["at"] };

function checkDebug(header, rows, cols, players, turns) {
  const debug = header.debug ?? [];
  if (!Array.isArray(debug)) fail("the debug drawings are not a list");
  for (const entry of debug) {
    const [turn, player, text, marks, note] = Array.isArray(entry) ? entry : [];
    const ok = Number.isInteger(turn) && turn >= 0 && turn <= turns && Number.isInteger(player) && player >= 0 &&
      player < players && Array.isArray(text) && Array.isArray(marks) && (note == null || typeof note === "string") &&
      text.every((t) => Array.isArray(t) && t.length === 3 && isCell(t.slice(0, 2), rows, cols) && typeof t[2] === "string") &&
      marks.every((m) => m && MARK_POINTS[m.kind] && MARK_POINTS[m.kind].every((k) => isCell(m[k], rows, cols)) &&
        (m.kind !== "label" || typeof m.text === "string"));
    if (!ok) fail("a debug drawing is malformed");
  }
}

function checkSeats(header, players, turns) {
  const perPlayer = (value, valid) => value == null || (Array.isArray(value) && value.length === players && value.every(valid));
  if (!perPlayer(header.failedTurns, (t) => t === null || (Number.isInteger(t) && t >= 0 && t <= turns))) fail("the failure turns are not one per player");
  if (!perPlayer(header.errors, (e) => e === null || typeof e === "string")) fail("the errors are not one per player");
  if (!perPlayer(header.failureLines, (l) => l === null || (Array.isArray(l) && l.every((x) => typeof x === "string")))) {
    fail("the transcript lines are not one list per player");
  }
}

// The replay in `element` (the page's data block), decoded and checked.
export async function loadReplay(element) {
  if (!element) throw new DataError("This page holds no replay data.");
  let bytes;
  try {
    bytes = fromBase64(element.textContent);
  } catch (e) {
    fail("it is not valid base64");
  }
  let raw;
  try {
    raw = await gunzip(bytes);
  } catch (e) {
    if (e instanceof DataError) throw e;
    fail("it does not decompress (the file may be truncated)");
  }
  const block = readBlock(raw);
  check(block);
  return { ...block.header, ...block.arrays };
}

// Cell values as the Python side packs them (tarvik/viewer/board.py):
// bits 0-2 kind, bit 3 alive, bits 4-7 player, bit 8 on a hill,
// bit 9 that hill intact, bits 10-13 that hill's player.

export const LAND = 0, WATER = 1, FOOD = 2, HILL = 3, ANT = 4;
export const KINDS = ["Land", "Water", "Food", "Hill", "Ant"];
export const ALIVE = 1 << 3, UNDER = 1 << 8, UNDER_ALIVE = 1 << 9;

export const kindOf = (v) => v & 7;
export const playerOf = (v) => (v >>> 4) & 15;
export const isAlive = (v) => (v & ALIVE) !== 0;
export const hasHill = (v) => (v & UNDER) !== 0;
export const hillAlive = (v) => (v & UNDER_ALIVE) !== 0;
export const hillPlayer = (v) => (v >>> 10) & 15;

// The console picture's colours (players 0-9, water, food, a dead ant), in
// shades that read on a dark board.
export const PLAYER_COLOURS = [
  "#ff4545", // red
  "#3ee05a", // green
  "#4f74ff", // blue
  "#ffe23d", // yellow
  "#ff4dff", // magenta
  "#3fe6e6", // cyan
  "#a3201f", // dark red
  "#1f8a2c", // dark green
  "#9433a8", // dark magenta
  "#a8901c", // dark yellow
];
export const PLAYER_COLOUR_NAMES = ["red", "green", "blue", "yellow", "magenta", "cyan",
  "dark red", "dark green", "dark magenta", "dark yellow"];
export const WATER_COLOUR = "#1b2f8f";
export const FOOD_COLOUR = "#c0c0c0";
export const DEAD_COLOUR = "#ffffff";
export const LAND_COLOUR = "#12161b";
export const FOG_COLOUR = "#2a2f36";

// What `viewer.cellAt` reports for a value: null for land.
export function publicCell(v) {
  const kind = kindOf(v);
  if (kind === LAND) return null;
  if (kind === WATER || kind === FOOD) return { kind: KINDS[kind], player: null, alive: null };
  return { kind: KINDS[kind], player: playerOf(v), alive: isAlive(v) };
}

// The cell in words, for the line under the pointer. `antNumber`: the ant's
// place in the replay's list of ant ids, from 1 (its id itself is a long random text).
export function describe(v, antNumber, names) {
  const who = (p) => `player ${p}${names && names[p] && names[p] !== `player ${p}` ? ` (${names[p]})` : ""}`;
  switch (kindOf(v)) {
    case LAND: return "land";
    case WATER: return "water";
    case FOOD: return "food";
    case HILL: return `${isAlive(v) ? "hill" : "razed hill"} of ${who(playerOf(v))}`;
    default: {
      let text = `${isAlive(v) ? "ant" : "dead ant (died this turn)"} of ${who(playerOf(v))}`;
      text += antNumber ? `, ant #${antNumber}` : ", written in the map (never moved, so no id yet)";
      if (hasHill(v)) {
        const owner = hillPlayer(v);
        text += owner === playerOf(v) ? `, on its own ${hillAlive(v) ? "hill" : "razed hill"}`
          : `, on the ${hillAlive(v) ? "hill" : "razed hill"} of ${who(owner)}`;
      }
      return text;
    }
  }
}

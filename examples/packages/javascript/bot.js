// Walks every ant one step a turn, turning clockwise each turn.
const readline = require("readline");

const DIRECTIONS = "NESW";
const input = readline.createInterface({ input: process.stdin });

input.on("line", (line) => {
  const message = JSON.parse(line);
  if (message.type === "turn") {
    const direction = DIRECTIONS[message.turn % 4];
    const orders = message.ants.map(([row, col]) => [row, col, direction]);
    process.stdout.write(JSON.stringify({ orders }) + "\n");
  } else if (message.type === "end") {
    input.close();
  }
});

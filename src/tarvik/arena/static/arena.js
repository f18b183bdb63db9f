// The leaderboard keeps itself current: every few seconds it asks the JSON
// API for the board and rebuilds the table's rows. Text goes in through
// textContent only: nothing a user named is ever markup.

const PERIOD_MS = 4000;

function cell(row, text, className) {
  const td = row.insertCell();
  td.textContent = text;
  if (className) td.className = className;
  return td;
}

function linkCell(row, text, href) {
  const a = document.createElement("a");
  a.href = href;
  a.textContent = text;
  row.insertCell().append(a);
}

function render(tbody, bots) {
  const rows = document.createDocumentFragment();
  for (const bot of bots) {
    const row = document.createElement("tr");
    cell(row, String(bot.rank));
    linkCell(row, bot.name, `/bots/${encodeURIComponent(bot.id)}`);
    linkCell(row, bot.owner, `/users/${encodeURIComponent(bot.owner)}`);
    cell(row, bot.language, "wide");
    cell(row, bot.score.toFixed(2), "num");
    cell(row, bot.mu.toFixed(2), "num wide");
    cell(row, bot.sigma.toFixed(2), "num wide");
    cell(row, String(bot.games), "num");
    rows.append(row);
  }
  if (bots.length === 0) {
    const row = document.createElement("tr");
    row.className = "empty";
    cell(row, "No bot is ready yet.").colSpan = 8;
    rows.append(row);
  }
  tbody.replaceChildren(rows);
}

function follow(table) {
  const tbody = table.tBodies[0];
  const update = async () => {
    try {
      const answer = await fetch(table.dataset.live, { headers: { Accept: "application/json" } });
      if (answer.ok) {
        render(tbody, (await answer.json()).bots);
        table.dataset.updated = String(Date.now());
      }
    } catch (e) { /* offline for a moment: the next round tries again */ }
    setTimeout(update, PERIOD_MS);
  };
  setTimeout(update, PERIOD_MS);
}

for (const table of document.querySelectorAll("table[data-live]")) follow(table);

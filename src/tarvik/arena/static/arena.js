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

// Stored times reach the page in UTC; each is shown in the reader's own time
// zone, with the full time (seconds, zone) on hover.
function localTimes() {
  for (const element of document.querySelectorAll("time[datetime]")) {
    const moment = new Date(element.dateTime);
    if (Number.isNaN(moment.getTime())) continue;
    element.textContent = moment.toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
    element.title = moment.toLocaleString(undefined, { dateStyle: "full", timeStyle: "long" });
  }
}

// The rating chart's points: the one under the pointer (or tapped, or
// focused) is named under the chart; each also has its own tooltip.
function chartTips(figure) {
  const tip = figure.querySelector(".tip");
  if (!tip) return;
  const show = (event) => {
    const point = event.target.closest ? event.target.closest("circle.point") : null;
    if (!point) return;
    for (const other of figure.querySelectorAll("circle.point.on")) other.classList.remove("on");
    point.classList.add("on");
    tip.textContent = point.dataset.tip;
  };
  for (const kind of ["pointerover", "click", "focusin"]) figure.addEventListener(kind, show);
}

localTimes();
for (const figure of document.querySelectorAll("figure.chart")) chartTips(figure);

// A bot page with a version still building follows it: every two seconds it
// asks the JSON API for the bot and redraws each version's status, the
// version in play and (for the owner) the build log, until nothing builds.
// Text goes in through textContent only: nothing a user sent is markup.

const PERIOD_MS = 2000;

function playsCell(cell, bot, version, csrf) {
  cell.replaceChildren();
  if (version.live) {
    const mark = document.createElement("span");
    mark.className = "live-mark";
    mark.textContent = "in play";
    cell.append(mark);
  } else if (csrf && version.status === "ready") {
    const form = document.createElement("form");
    form.method = "post";
    form.action = `/bots/${encodeURIComponent(bot.id)}/live`;
    form.className = "inline";
    for (const [name, value] of [["csrf", csrf], ["version", String(version.version)]]) {
      const input = document.createElement("input");
      input.type = "hidden";
      input.name = name;
      input.value = value;
      form.append(input);
    }
    const button = document.createElement("button");
    button.type = "submit";
    button.className = "small";
    button.textContent = "Put in play";
    form.append(button);
    cell.append(form);
  }
}

function logRow(row, version) {
  if (!version.log || row.nextElementSibling?.dataset.log === String(version.version)) return;
  const log = document.createElement("tr");
  log.className = "log";
  log.dataset.log = String(version.version);
  const cell = log.insertCell();
  cell.colSpan = 4;
  const details = document.createElement("details");
  details.open = version.status === "failed";
  const summary = document.createElement("summary");
  summary.textContent = "Build log";
  const pre = document.createElement("pre");
  pre.textContent = version.log;
  details.append(summary, pre);
  cell.append(details);
  row.after(log);
}

function render(table, bot) {
  const csrf = table.dataset.csrf;
  for (const version of bot.versions) {
    const row = table.querySelector(`tr[data-version="${Number(version.version)}"]`);
    if (!row) continue; // uploaded after the page was made: a reload shows it
    row.cells[1].textContent = version.status;
    row.cells[1].className = `status ${version.status}`;
    playsCell(row.cells[3], bot, version, csrf);
    logRow(row, version);
  }
  const status = document.getElementById("bot-status");
  if (status) {
    status.textContent = bot.status;
    status.className = `status ${bot.status}`;
  }
}

function follow(table) {
  const update = async () => {
    let building = true;
    try {
      const answer = await fetch(table.dataset.follow, { headers: { Accept: "application/json" } });
      if (answer.ok) {
        const bot = await answer.json();
        render(table, bot);
        building = bot.versions.some((version) => version.status === "building");
        table.dataset.updated = String(Date.now());
      }
    } catch (e) { /* offline for a moment: the next round tries again */ }
    if (building) setTimeout(update, PERIOD_MS);
  };
  setTimeout(update, PERIOD_MS);
}

for (const table of document.querySelectorAll("table[data-follow]")) follow(table);

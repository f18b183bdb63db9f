// The buttons, the slider, the fog's choice and the keys: each names an
// action of the page.

import { $ } from "tarvik/dom.js";

// The actions, by the id of their button.
export function actions(scene, playback) {
  const { board } = scene;
  const goTo = (turn) => { playback.pause(); scene.seek(turn); };
  const step = (n) => goTo(scene.turn + n);
  return {
    first: () => goTo(0),
    back10: () => step(-10),
    back: () => step(-1),
    play: () => playback.toggle(),
    fwd: () => step(1),
    fwd10: () => step(10),
    last: () => goTo(scene.replay.turns),
    slower: () => playback.slower(),
    faster: () => playback.faster(),
    "zoom-in": () => { board.zoom(1); scene.render(); },
    "zoom-out": () => { board.zoom(-1); scene.render(); },
    "zoom-fit": () => { board.fit(); scene.render(); },
  };
}

// `setFog(value)`: the fog's choice changed to that option's value.
export function wireControls(actionsById, scene, playback, setFog) {
  for (const [id, action] of Object.entries(actionsById)) {
    const button = $(id);
    button.addEventListener("click", () => { action(); button.blur(); });
  }
  const { slider, fogSelect } = scene;
  slider.addEventListener("input", () => { playback.pause(); scene.seek(Number(slider.value)); });
  fogSelect.addEventListener("change", () => { setFog(fogSelect.value); fogSelect.blur(); });
}

function actionForKey(event, actionsById) {
  const key = event.key;
  if (key === " " || key === "Spacebar") return actionsById.play;
  if (key === "ArrowRight") return event.shiftKey ? actionsById.fwd10 : actionsById.fwd;
  if (key === "ArrowLeft") return event.shiftKey ? actionsById.back10 : actionsById.back;
  if (key === "Home") return actionsById.first;
  if (key === "End") return actionsById.last;
  if (key === "<" || key === ",") return actionsById.slower;
  if (key === ">" || key === ".") return actionsById.faster;
  if (key === "+" || key === "=") return actionsById["zoom-in"];
  if (key === "-") return actionsById["zoom-out"];
  if (key === "0") return actionsById["zoom-fit"];
  return null;
}

// Keys act on the whole page, from the first moment, with no click needed.
export function wireKeys(actionsById, fogSelect) {
  window.addEventListener("keydown", (event) => {
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    if (event.target === fogSelect && (event.key === "ArrowUp" || event.key === "ArrowDown")) return;
    const action = actionForKey(event, actionsById);
    if (!action) return;
    event.preventDefault();
    action();
  }, { capture: true });
}

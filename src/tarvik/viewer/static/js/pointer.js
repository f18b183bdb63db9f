// The pointer on the board: the cell under it in words; drag to pan, wheel
// or pinch to zoom.

export function wirePointer(canvas, scene) {
  const { board } = scene;
  const pointers = new Map();
  let pinch = 0;
  let lastPointer = null;
  const distance = (a, b) => Math.hypot(a[0] - b[0], a[1] - b[1]);

  canvas.addEventListener("pointerdown", (event) => {
    canvas.setPointerCapture(event.pointerId);
    pointers.set(event.pointerId, [event.clientX, event.clientY]);
    if (pointers.size === 2) pinch = distance(...pointers.values());
    scene.hoverCell = board.cellAtPoint(event.clientX, event.clientY);
    scene.showHover();
  });

  // Two pointers: zoom by steps, each once the distance between them changed by a fifth.
  function pinchTo(a, b) {
    const now = distance(a, b);
    if (!(pinch > 0 && Math.abs(now / pinch - 1) > 0.2)) return;
    const box = canvas.getBoundingClientRect();
    board.zoom(now > pinch ? 1 : -1, ((a[0] + b[0]) / 2 - box.left) * board.dpr,
      ((a[1] + b[1]) / 2 - box.top) * board.dpr);
    pinch = now;
    scene.render();
  }

  canvas.addEventListener("pointermove", (event) => {
    const previous = pointers.get(event.pointerId);
    if (previous && pointers.size === 1) {
      board.pan((event.clientX - previous[0]) * board.dpr, (event.clientY - previous[1]) * board.dpr);
      scene.render();
    } else if (previous && pointers.size === 2) {
      pointers.set(event.pointerId, [event.clientX, event.clientY]);
      pinchTo(...pointers.values());
    }
    if (previous) pointers.set(event.pointerId, [event.clientX, event.clientY]);
    lastPointer = [event.clientX, event.clientY];
    scene.pointAt(board.cellAtPoint(event.clientX, event.clientY));
  });

  const release = (event) => { pointers.delete(event.pointerId); if (pointers.size < 2) pinch = 0; };
  canvas.addEventListener("pointerup", release);
  canvas.addEventListener("pointercancel", release);
  canvas.addEventListener("pointerleave", () => { if (!pointers.size) scene.pointAt(-1); });

  canvas.addEventListener("wheel", (event) => {
    event.preventDefault();
    const box = canvas.getBoundingClientRect();
    board.zoom(event.deltaY < 0 ? 1 : -1, (event.clientX - box.left) * board.dpr, (event.clientY - box.top) * board.dpr);
    scene.render();
    if (lastPointer) { scene.hoverCell = board.cellAtPoint(...lastPointer); scene.showHover(); }
  }, { passive: false });
}

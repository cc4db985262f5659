'use strict';
// Runs in the control window (sent as source): a frame recorder and the
// editing gestures the edit benchmark and the big-show desktop test time.
// window.__fr.t holds the time of every animation frame since start();
// window.__edit(kind) performs one gesture and resolves to {cost, gap}:
// cost, ms from the gesture to the first frame after its work; gap, the
// longest interval between two frames from the gesture until `settle` ms
// later (the undo step and the autosave that follow it included).
function pageFrames() {
  const fr = { t: [], on: false };
  const tick = (t) => { fr.t.push(t); if (fr.on) requestAnimationFrame(tick); };
  fr.start = () => { fr.t.length = 0; if (!fr.on) { fr.on = true; requestAnimationFrame(tick); } };
  fr.stop = () => { fr.on = false; };
  // Median interval of the next `n` frames.
  fr.idle = (n) => new Promise((ok) => {
    fr.start();
    const check = () => {
      if (fr.t.length <= n) { setTimeout(check, 50); return; }
      const d = fr.t.slice(1).map((t, i) => t - fr.t[i]).sort((a, b) => a - b);
      ok(d[Math.floor(d.length / 2)]);
    };
    check();
  });
  // The longest interval between frames that ends after `from`.
  fr.gapSince = (from) => {
    let g = 0;
    for (let i = 1; i < fr.t.length; i++) if (fr.t[i] >= from) g = Math.max(g, fr.t[i] - fr.t[i - 1]);
    return g;
  };
  window.__fr = fr;
  const key = (k, ctrl) => document.dispatchEvent(new KeyboardEvent('keydown', { key: k, ctrlKey: !!ctrl, bubbles: true, cancelable: true }));
  const act = {
    delete: () => key('Delete'),
    undo: () => key('z', true),
    redo: () => key('y', true),
    paste: () => key('v', true),
    copy: () => key('c', true),
    undoButton: () => document.getElementById('undoBtn').click(),
  };
  window.__edit = (kind, settle) => new Promise((ok) => {
    fr.start();
    const t0 = performance.now();
    act[kind]();
    requestAnimationFrame((t) => {
      const cost = t - t0;
      setTimeout(() => ok({ cost: +cost.toFixed(1), gap: +fr.gapSince(t0).toFixed(1) }), settle);
    });
  });
}

module.exports = { pageFrames };

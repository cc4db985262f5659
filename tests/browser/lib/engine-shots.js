'use strict';
// Runs in a page that has loaded fxextra.js and engine.js (headless Chromium
// or the desktop program's control window): makes an engine on a canvas of
// its own, draws every generator at a fixed time, beat and audio, and every
// effect over a fixed test picture, and reads the pixels back. Self-contained
// so that it can be sent to either page as source.
//
// Resolves to {created, errors, glError, gens: {key: {lit, mean, grid}},
// fx: {key: mean byte difference from the picture without the effect}}.
// `grid` holds the mean colour of each 10 x 10 block (16 x 9 blocks).
function engineShots() {
  const W = 160;
  const H = 90;
  const errors = [];
  const cv = document.createElement('canvas');
  let e;
  try {
    e = QZ.createEngine(cv, { onError: (m) => errors.push(m) });
  } catch (err) {
    return { created: String(err && err.message), errors, glError: -1, gens: {}, fx: {} };
  }
  const gl = cv.getContext('webgl2');
  const px = new Uint8Array(W * H * 4);
  const read = () => { gl.readPixels(0, 0, W, H, gl.RGBA, gl.UNSIGNED_BYTE, px); return px; };
  const spec = Array.from({ length: 32 }, (_, i) => 0.3 + 0.5 * Math.abs(Math.sin(i)));
  // now 100050 ms at 120 BPM from t0 0: beat phase 0.1; three frames of 0.5 s: clip time 1.5 s.
  const shot = (clip, layerFx) => {
    e.setState({
      res: [W, H], t0: 0, bpm: 120, master: 1, fx: [],
      L: [{ id: 'l', act: clip.id, start: 1, op: 1, tr: { t: 0, d: 0 }, banks: [[clip]], fx: layerFx || [] }],
    });
    e.setAudio({ bass: 0.5, mid: 0.3, high: 0.2, spec });
    for (let i = 0; i < 3; i++) e.frame(0.5, 100050, null);
    return read();
  };
  const gens = {};
  for (const g of Object.keys(QZ.GENS)) {
    const p = shot({ id: 'g-' + g, k: 'gen', g, an: {}, fx: [] });
    let lit = 0;
    let sum = 0;
    const grid = new Array(16 * 9 * 3).fill(0);
    for (let y = 0; y < H; y++) {
      for (let x = 0; x < W; x++) {
        const i = (y * W + x) * 4;
        if (Math.max(p[i], p[i + 1], p[i + 2]) > 8) lit++;
        sum += p[i] + p[i + 1] + p[i + 2];
        const b = (Math.floor(y / 10) * 16 + Math.floor(x / 10)) * 3;
        for (let c = 0; c < 3; c++) grid[b + c] += p[i + c] / 100;
      }
    }
    gens[g] = { lit: lit / (W * H), mean: sum / (3 * W * H), grid: grid.map((v) => Math.round(v)) };
  }
  const base = { id: 'fx-base', k: 'gen', g: 'plasma', an: {}, fx: [] };
  const ref = Uint8Array.from(shot(base));
  const fx = {};
  for (const k of Object.keys(QZ.FX)) {
    if (k === 'none') continue;
    const p = shot(base, [{ t: k, a: 0.8, an: {} }]);
    let d = 0;
    for (let i = 0; i < p.length; i++) d += Math.abs(p[i] - ref[i]);
    fx[k] = d / p.length;
  }
  return { created: null, errors, glError: gl.getError(), gens, fx };
}

module.exports = { engineShots };

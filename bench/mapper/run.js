#!/usr/bin/env node
// Mapped output against the same output unmapped, in headless Chromium
// (software WebGL2): a 1920 x 1080 composition of the engine benchmark's
// eight generator layers,
// drawn plain and through a screen of 4 warped slices (8 x 8 curved meshes)
// with edge blends, a lit solid outline and a mask. Reports median frame
// times, their ratio (target <= 1.3) and the sheet repaints and mesh builds
// per frame while nothing changes (target 0).
//   node bench/mapper/run.js [frames=120]
'use strict';
const { session } = require('../../tests/browser/lib/harness');
const { clip, layer, show } = require('../../tests/browser/lib/show');
const { summary, report } = require('../lib/timing');

const FRAMES = Number(process.argv[2]) || 120;

const GENS8 = ['plasma', 'tunel', 'retro', 'flor', 'anillos', 'barras', 'espiral', 'fuego'];
const S = show(GENS8.map((g, i) => layer([clip(g)], { bl: i % 3 === 0 ? 0 : 2, op: 0.8 })), { res: [1920, 1080] });

// Runs in the page: two engines on their own canvases, one plain and one
// mapped, their frames interleaved so that load on the machine falls on
// both alike.
async function measure(S, frames) {
  let mapper = null;
  const make = QZMap.createMapper;
  QZMap.createMapper = (gl) => (mapper = make(gl));
  const engine = () => {
    const cv = document.createElement('canvas');
    const e = QZ.createEngine(cv, {});
    e.setState(JSON.parse(JSON.stringify(S)));
    return { cv, e, gl: cv.getContext('webgl2') };
  };
  const plain = engine();
  const mapped = engine();
  const scr = QZMap.newScreen('Banco');
  scr.slices = [0, 1, 2, 3].map((k) => {
    const s = QZMap.newSlice('Recorte ' + (k + 1));
    const x0 = (k % 2) * 0.5; const y0 = Math.floor(k / 2) * 0.5;
    s.src = { x: x0, y: y0, w: 0.5, h: 0.5 };
    s.nx = 8; s.ny = 8; s.curve = true;
    s.pts = QZMap.gridPoints(8, 8, x0 + 0.01, y0 + 0.01, 0.48, 0.48)
      .map(([x, y]) => [x + 0.01 * Math.sin(9 * y), y + 0.01 * Math.cos(7 * x)]);
    return s;
  });
  scr.slices[0].outline.on = true;
  scr.slices[0].outline.style = 'solid';
  scr.masks.push(QZMap.newMask());
  scr.blend = { l: 0.1, r: 0.1, t: 0, b: 0.05, gamma: 2.2 };
  mapped.e.setScreen(scr, 1920, 1080, false, null);
  const px = new Uint8Array(4);
  const times = { plain: [], mapped: [] };
  let sheets = 0; let meshes = 0;
  const one = (x, i) => {
    const t0 = performance.now();
    x.e.frame(1 / 60, 1e6 + i * 16.7, null);
    x.gl.readPixels(0, 0, 1, 1, x.gl.RGBA, x.gl.UNSIGNED_BYTE, px);
    return performance.now() - t0;
  };
  for (let i = 0; i < frames + 10; i++) {
    if (i === 10) { sheets = mapper.stats.sheets; meshes = mapper.stats.meshes; }
    const a = one(plain, i);
    const b = one(mapped, i);
    if (i >= 10) { times.plain.push(a); times.mapped.push(b); }
  }
  QZMap.createMapper = make;
  return { times, size: [mapped.cv.width, mapped.cv.height], sheets: (mapper.stats.sheets - sheets) / frames,
    meshes: (mapper.stats.meshes - meshes) / frames };
}

(async () => {
  const s = await session();
  try {
    const page = await s.page(['mapping.js', 'fxextra.js', 'engine.js']);
    const info = await page.evaluate(`(${measure})(${JSON.stringify(S)}, ${FRAMES})`);
    const plain = info.times.plain; const mapped = info.times.mapped;
    // Per-frame ratios are robust to load that drifts during the run.
    const ratios = plain.map((t, i) => mapped[i] / t);
    const res = {
      output: info.size, frames: FRAMES,
      unmapped: summary(plain), mapped: summary(mapped),
      sheet_repaints_per_frame: info.sheets, mesh_builds_per_frame: info.meshes,
    };
    res.ratio = +(res.mapped.median / res.unmapped.median).toFixed(2);
    res.ratio_per_frame_median = +summary(ratios).median.toFixed(2);
    res.load_average = require('node:os').loadavg().map((v) => +v.toFixed(1));
    report('mapper', res);
    if (page.errors.length) console.error(page.errors);
  } finally {
    await s.close();
  }
})();

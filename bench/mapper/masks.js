#!/usr/bin/env node
// What masks and figures cost the mapper, to set how many of them a screen
// may hold, in headless Chromium (software WebGL2). A screen of one slice
// plus n masks of p points each (round outlines; a case "<n>x<p>" may end in
// "s": every mask feathered, "i": the first one inverted), or one slice cut
// to a figure of p points with its outline lit ("f<p>"). Per case, medians
// of per-frame differences measured interleaved, so load falls on all alike:
//  - still_extra_ms: a frame while nothing changes (the show running) minus
//    the same frame without masks, on a 96 x 54 output, so that what is left
//    is the mapper's per-frame work for the masks, not the GPU's fill;
//  - editing_extra_ms: at 1920 x 1080, a frame in which one point moved (the
//    sheet painted and uploaded again, as while the operator drags) minus a
//    frame in which nothing moved;
//  - frame_ms: that still 1920 x 1080 frame.
//   node bench/mapper/masks.js [frames=40] [cases, e.g. 64x1024,256x256,f4096]
'use strict';
const { session } = require('../../tests/browser/lib/harness');
const { summary, report } = require('../lib/timing');

const FRAMES = Number(process.argv[2]) || 40;
const CASES = (process.argv[3] || '16x256,64x256,64x1024,256x1024,64x4096,16x256s,16x256i,f256,f1024,f4096').split(',');

async function measure(cases, frames) {
  const W = 1920; const H = 1080;
  const cv = document.createElement('canvas');
  cv.width = W; cv.height = H;
  const gl = cv.getContext('webgl2', { antialias: false, alpha: false });
  const mapper = QZMap.createMapper(gl);
  const src = document.createElement('canvas');
  src.width = W; src.height = H;
  const g = src.getContext('2d');
  const grad = g.createLinearGradient(0, 0, W, H);
  grad.addColorStop(0, '#f40'); grad.addColorStop(1, '#04f');
  g.fillStyle = grad; g.fillRect(0, 0, W, H);
  const tex = gl.createTexture();
  gl.bindTexture(gl.TEXTURE_2D, tex);
  gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, src);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
  const px = new Uint8Array(4);
  const ring = (p, cx, cy, r) => Array.from({ length: p }, (_, k) => {
    const a = 2 * Math.PI * k / p;
    const rr = r * (1 + 0.15 * Math.sin(7 * a));
    return [cx + rr * Math.cos(a) * 0.5625, cy + rr * Math.sin(a)];
  });
  const plain = QZMap.newScreen('Sin máscaras');
  const small = document.createElement('canvas');
  small.width = 96; small.height = 54;
  const gs = small.getContext('webgl2', { antialias: false, alpha: false });
  const mapperS = QZMap.createMapper(gs);
  const texS = gs.createTexture();
  gs.bindTexture(gs.TEXTURE_2D, texS);
  gs.texImage2D(gs.TEXTURE_2D, 0, gs.RGBA, gs.RGBA, gs.UNSIGNED_BYTE, src);
  gs.texParameteri(gs.TEXTURE_2D, gs.TEXTURE_MIN_FILTER, gs.LINEAR);
  // One frame through `m` on a w x h output, the GPU work included.
  const one = (m, ctx, t, w, h, scr, i, edit) => {
    if (edit) edit(i);
    const t0 = performance.now();
    m.draw(t, scr, w, h, {});
    ctx.readPixels(0, 0, 1, 1, ctx.RGBA, ctx.UNSIGNED_BYTE, px);
    return performance.now() - t0;
  };
  const out = {};
  for (const c of cases) {
    const scr = QZMap.newScreen('Banco');
    let edit;
    if (c[0] === 'f') {
      const p = Number(c.slice(1));
      const s = scr.slices[0];
      s.form = 'free';
      s.poly = ring(p, 0.5, 0.5, 0.45).map(([x, y]) => [x / 0.5625 * 0.5 + 0.25, y]);
      s.outline.on = true;
      s.outline.style = 'solid';
      edit = (i) => { s.poly[0] = [0.5 + 0.001 * (i % 7), s.poly[0][1]]; };
    } else {
      const [n, p] = c.replace(/[a-z]+$/, '').split('x').map(Number);
      const soft = c.includes('s'); const inv = c.includes('i');
      for (let k = 0; k < n; k++) {
        const m = QZMap.newMask();
        const cols = Math.ceil(Math.sqrt(n));
        m.pts = ring(p, (k % cols + 0.5) / cols, (Math.floor(k / cols) + 0.5) / cols, 0.4 / cols);
        m.round = true;
        m.feather = soft ? 0.004 : 0;
        m.invert = inv && k === 0;
        scr.masks.push(m);
      }
      edit = (i) => { const m = scr.masks[i % n]; m.pts[0] = [m.pts[0][0] + (i % 2 ? 1e-4 : -1e-4), m.pts[0][1]]; };
    }
    const times = { base: [], still: [], big: [], editing: [] };
    for (let i = 0; i < frames + 5; i++) {
      const a = one(mapperS, gs, texS, 96, 54, plain, i);
      const b = one(mapperS, gs, texS, 96, 54, scr, i);
      const d = one(mapper, gl, tex, W, H, scr, i);
      const e = one(mapper, gl, tex, W, H, scr, i, edit);
      one(mapperS, gs, texS, 96, 54, scr, i); // the small output sees the edit outside the timed frames
      if (i >= 5) { times.base.push(a); times.still.push(b); times.big.push(d); times.editing.push(e); }
    }
    out[c] = times;
  }
  return out;
}

(async () => {
  const s = await session();
  try {
    const page = await s.page(['mapping.js']);
    const info = await page.evaluate(`(${measure})(${JSON.stringify(CASES)}, ${FRAMES})`);
    const res = { output: [1920, 1080], frames: FRAMES, frame_budget_ms: 16.7, cases: {} };
    for (const [c, t] of Object.entries(info)) {
      const d = (k, from) => +summary(t[k].map((v, i) => v - t[from][i])).median.toFixed(2);
      res.cases[c] = { frame_ms: summary(t.big).median, still_extra_ms: d('still', 'base'), editing_extra_ms: d('editing', 'big') };
    }
    res.load_average = require('node:os').loadavg().map((v) => +v.toFixed(1));
    report('mapper-masks', res);
    if (page.errors.length) console.error(page.errors);
  } finally {
    await s.close();
  }
})();

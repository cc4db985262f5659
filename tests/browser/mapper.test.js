'use strict';
// The GPU mapper in headless Chromium, read back pixel by pixel: warped slices,
// edge blends of neighbouring projectors, projector colour, sheets.
const test = require('node:test');
const assert = require('node:assert/strict');
const { session } = require('./lib/harness');

// Page helpers: a canvas with its context and mapper, source textures whose
// texels name their own place (R = u, G = v of the top-down picture), and
// pixel reads in screen coordinates from the top left.
const PAGE = `
window.MT = {
  make(w, h) {
    const cv = document.createElement('canvas');
    cv.width = w; cv.height = h;
    const gl = cv.getContext('webgl2', { antialias: false, preserveDrawingBuffer: true });
    return { cv, gl, m: QZMap.createMapper(gl) };
  },
  tex(gl, fill) {
    const n = 256, px = new Uint8Array(n * n * 4);
    for (let r = 0; r < n; r++) for (let c = 0; c < n; c++) px.set(fill(c, 255 - r), (r * n + c) * 4);
    const t = gl.createTexture();
    gl.bindTexture(gl.TEXTURE_2D, t);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, n, n, 0, gl.RGBA, gl.UNSIGNED_BYTE, px);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
    return t;
  },
  at(gl, x, y) {
    const p = new Uint8Array(4);
    gl.readPixels(Math.floor(x * gl.drawingBufferWidth), Math.floor((1 - y) * gl.drawingBufferHeight), 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, p);
    return Array.from(p);
  },
  row(gl, y) {
    const w = gl.drawingBufferWidth, p = new Uint8Array(w * 4);
    gl.readPixels(0, Math.floor((1 - y) * gl.drawingBufferHeight), w, 1, gl.RGBA, gl.UNSIGNED_BYTE, p);
    return Array.from(p);
  },
};
`;

let s = null;
test.before(async () => { s = await session(); });
test.after(async () => { await s.close(); });
const page = async () => {
  const p = await s.page(['mapping.js', { content: PAGE }]);
  return p;
};

test('a warped slice lands where its geometry says, flips and source rectangle included', async () => {
  const p = await page();
  const r = await p.evaluate(() => {
    const { gl, m } = MT.make(256, 256);
    const tex = MT.tex(gl, (c, r) => [c, r, 0, 255]);
    const scr = QZMap.newScreen();
    const sl = scr.slices[0];
    const probe = (u, v) => {
      const q = QZMap.warp(sl, u, v);
      return { u, v, px: MT.at(gl, q[0], q[1]) };
    };
    const out = {};
    // Perspective 1 x 1, a curved 3 x 2 mesh, a flipped part of the picture.
    sl.pts = [[0.1, 0.05], [0.85, 0.2], [0.2, 0.9], [0.95, 0.8]];
    m.draw(tex, scr, 256, 256);
    out.persp = [[0.5, 0.5], [0.2, 0.3], [0.8, 0.7], [0.3, 0.85]].map(([u, v]) => probe(u, v));
    out.outside = MT.at(gl, 0.02, 0.98);
    sl.nx = 3; sl.ny = 2; sl.curve = true;
    sl.pts = QZMap.gridPoints(3, 2).map(([x, y]) => [0.1 + 0.8 * x + 0.05 * Math.sin(5 * y), 0.1 + 0.8 * y + 0.04 * Math.cos(4 * x)]);
    m.draw(tex, scr, 256, 256);
    out.curve = [[0.5, 0.5], [0.25, 0.4], [0.7, 0.75]].map(([u, v]) => probe(u, v));
    sl.nx = 1; sl.ny = 1; sl.curve = false; sl.pts = QZMap.gridPoints(1, 1);
    sl.src = { x: 0.5, y: 0.25, w: 0.5, h: 0.5 }; sl.flipX = true;
    m.draw(tex, scr, 256, 256);
    out.part = [[0.25, 0.5], [0.75, 0.25]].map(([u, v]) => probe(u, v));
    out.meshes = m.stats.meshes;
    return out;
  });
  assert.deepEqual(p.errors, []);
  const near = (got, want, tol, msg) => assert.ok(Math.abs(got - want) <= tol, `${msg}: ${got} vs ${want}`);
  for (const { u, v, px } of [...r.persp, ...r.curve]) {
    near(px[0], u * 256, 4, `u at ${u},${v}`);
    near(px[1], v * 256, 4, `v at ${u},${v}`);
  }
  assert.deepEqual(r.outside, [0, 0, 0, 255], 'outside the slice is black');
  // Flipped horizontally: u 0.25 of the slice shows x 0.5 + 0.75 * 0.5 of the picture.
  near(r.part[0].px[0], (0.5 + 0.75 * 0.5) * 256, 4, 'flipped x');
  near(r.part[0].px[1], (0.25 + 0.5 * 0.5) * 256, 4, 'taken y');
  near(r.part[1].px[0], (0.5 + 0.25 * 0.5) * 256, 4, 'flipped x 2');
  assert.equal(r.meshes, 3, 'a change of source or flips builds no mesh');
});

test('two projectors with crossing edge blends add up to the unblended level', async () => {
  const p = await page();
  const r = await p.evaluate(() => {
    const { gl, m } = MT.make(200, 20);
    const tex = MT.tex(gl, () => [200, 120, 60, 255]);
    const [a, b] = QZMap.splitScreens(2, 0.2);
    a.blend.gamma = 1; b.blend.gamma = 1;
    m.draw(tex, a, 200, 20);
    const ra = MT.row(gl, 0.5);
    m.draw(tex, b, 200, 20);
    const rb = MT.row(gl, 0.5);
    const plain = QZMap.newScreen();
    plain.blend.gamma = 0;
    plain.blend.l = 0;
    m.draw(tex, plain, 200, 20);
    return { ra, rb, flat: MT.row(gl, 0.5) };
  });
  assert.deepEqual(p.errors, []);
  // Pixel i of the first projector and pixel i - 160 of the second show the
  // same place of the composition (overlap 0.2 of 200 pixels).
  let worst = 0;
  for (let i = 160; i < 200; i++) {
    for (let c = 0; c < 3; c++) {
      const sum = r.ra[i * 4 + c] + r.rb[(i - 160) * 4 + c];
      worst = Math.max(worst, Math.abs(sum - r.flat[i * 4 + c]));
    }
  }
  assert.ok(worst <= 2, `overlap sums off by ${worst}`);
  assert.ok(r.ra[170 * 4] > 20 && r.ra[170 * 4] < 190, 'the ramp is under way inside the overlap');
  assert.deepEqual(r.ra.slice(0, 3), [200, 120, 60], 'no ramp on the outer edge');
  assert.deepEqual(r.flat.slice(100 * 4, 100 * 4 + 3), [200, 120, 60]);
});

test('projector colour and slice brightness follow their formula', async () => {
  const p = await page();
  const cases = [
    [{ bright: 0.1, contrast: 1.2, gamma: 1.5, r: 0.8, g: 1, b: 0.6 }, 1, [102, 153, 230]],
    [{ bright: -0.2, contrast: 0.7, gamma: 0.6, r: 1, g: 0.5, b: 0.9 }, 0.5, [40, 200, 250]],
  ];
  for (const [color, bright, c0] of cases) {
    const got = await p.evaluate(({ color, bright, c0 }) => {
      const { gl, m } = MT.make(8, 8);
      const tex = MT.tex(gl, () => [...c0, 255]);
      const scr = QZMap.newScreen();
      scr.color = color;
      scr.slices[0].bright = bright;
      m.draw(tex, scr, 8, 8);
      return MT.at(gl, 0.5, 0.5);
    }, { color, bright, c0 });
    const tint = [color.r, color.g, color.b];
    c0.forEach((v, k) => {
      const c = (v / 255) * bright;
      const want = Math.pow(Math.min(1, Math.max(0, (c - 0.5) * color.contrast + 0.5 + color.bright)), 1 / color.gamma) * tint[k] * 255;
      assert.ok(Math.abs(got[k] - want) <= 2, `channel ${k}: ${got[k]} vs ${want}`);
    });
  }
  assert.deepEqual(p.errors, []);
});

test('sheets: sizes kept to their limits, painted only when what they show changes', async () => {
  const p = await page();
  const r = await p.evaluate(() => {
    const { gl, m } = MT.make(3840, 216);
    const tex = MT.tex(gl, () => [255, 255, 255, 255]);
    const scr = QZMap.newScreen();
    scr.masks.push(QZMap.newMask());
    const sl = scr.slices[0];
    sl.outline.on = true;
    sl.outline.style = 'solid';
    const out = {};
    m.draw(tex, scr, 3840, 216);
    out.masked = MT.at(gl, 0.5, 0.5);
    out.open = MT.at(gl, 0.2, 0.3);
    out.edge = MT.at(gl, 0.0003, 0.3);
    m.draw(tex, scr, 3840, 216, { test: true, guide: { outline: [[0, 0], [1, 0], [1, 1]], point: [0.5, 0.5] } });
    out.sizes = JSON.parse(JSON.stringify(m.stats.sizes));
    const n0 = m.stats.sheets;
    for (let i = 0; i < 5; i++) m.draw(tex, scr, 3840, 216, { test: true, guide: { outline: [[0, 0], [1, 0], [1, 1]], point: [0.5, 0.5] }, t: i });
    out.still = m.stats.sheets - n0;
    // A mask point moved in place (as an arrow key moves it): painted once.
    const n2 = m.stats.sheets;
    scr.masks[0].pts[1][0] = 0.9;
    m.draw(tex, scr, 3840, 216);
    m.draw(tex, scr, 3840, 216);
    out.maskEdit = m.stats.sheets - n2;
    out.widened = MT.at(gl, 0.7, 0.42);
    sl.outline.style = 'chase';
    const n1 = m.stats.sheets;
    m.draw(tex, scr, 3840, 216, { t: 1 });
    m.draw(tex, scr, 3840, 216, { t: 1.01 });
    m.draw(tex, scr, 3840, 216, { t: 1.04 });
    out.moving = m.stats.sheets - n1;
    // A figure cuts the slice: outside it the black clear shows.
    const fig = QZMap.newScreen();
    fig.slices[0].poly = QZMap.FORMS.diamond[1]();
    m.draw(tex, fig, 3840, 216);
    out.figIn = MT.at(gl, 0.5, 0.5);
    out.figOut = MT.at(gl, 0.05, 0.05);
    gl.getError();
    out.state = [gl.getParameter(gl.BLEND), gl.getParameter(gl.VERTEX_ARRAY_BINDING), gl.getParameter(gl.ACTIVE_TEXTURE) - gl.TEXTURE0];
    return out;
  });
  assert.deepEqual(p.errors, []);
  assert.deepEqual(r.sizes, { outline: [1280, 72], masks: [1920, 108], guide: [1920, 108] });
  assert.ok(r.masked[0] < 10, 'the mask blacks out its inside');
  assert.ok(r.open[0] > 200 && r.open[2] > 200, 'outside the mask the picture shows');
  assert.ok(r.edge[0] > 200 && r.edge[2] < 150, 'the yellow outline runs along the slice edge: ' + r.edge);
  assert.equal(r.still, 0, 'nothing changed, nothing painted');
  assert.equal(r.maskEdit, 1, 'a moved mask point repaints the masks once');
  assert.ok(r.widened[0] < 10, 'the moved mask point blacks out its new part');
  assert.equal(r.moving, 2, 'a running outline repaints at most 30 times a second (re-key, then one 1/30 s step)');
  assert.ok(r.figIn[0] > 200);
  assert.ok(r.figOut[0] < 10);
  assert.deepEqual(r.state, [false, null, 0]);
});

test('the engine draws a mapping screen through the mapper: the picture follows the warp', async () => {
  const { clip, layer, show } = require('./lib/show');
  const S = show([layer([clip('degradado')])], { res: [320, 180] });
  const p = await s.page(['mapping.js', 'fxextra.js', 'engine.js']);
  const r = await p.evaluate((S) => {
    const cv = document.createElement('canvas');
    const e = QZ.createEngine(cv, {});
    const gl = cv.getContext('webgl2');
    const read = (x, y) => {
      const px = new Uint8Array(4);
      gl.readPixels(Math.floor(x * cv.width), Math.floor((1 - y) * cv.height), 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
      return Array.from(px);
    };
    e.setState(S);
    e.frame(0, 5000, null);
    const uv = [[0.3, 0.4], [0.7, 0.6], [0.5, 0.2]];
    const plain = uv.map(([u, v]) => read(u, v));
    const scr = QZMap.newScreen();
    scr.slices[0].pts = [[0.15, 0.1], [0.9, 0.05], [0.05, 0.95], [0.8, 0.85]];
    e.setScreen(scr, 400, 300, false, null);
    e.frame(0, 5000, null);
    const mapped = uv.map(([u, v]) => { const q = QZMap.warp(scr.slices[0], u, v); return read(q[0], q[1]); });
    return { plain, mapped, size: [cv.width, cv.height], corner: read(0.01, 0.99) };
  }, S);
  assert.deepEqual(p.errors, []);
  assert.deepEqual(r.size, [400, 300]);
  r.plain.forEach((c, k) => c.slice(0, 3).forEach((v, i) => assert.ok(Math.abs(v - r.mapped[k][i]) <= 6, `probe ${k}: ${r.mapped[k]} vs ${c}`)));
  assert.ok(r.plain[0].slice(0, 3).some((v, i) => Math.abs(v - r.plain[1][i]) > 20), 'probes see different colours');
  assert.deepEqual(r.corner, [0, 0, 0, 255]);
});

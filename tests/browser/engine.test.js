'use strict';
// The engine's frame pipeline, generators and output stage in headless
// Chromium, read back pixel by pixel against JavaScript twins.
const test = require('node:test');
const assert = require('node:assert/strict');
const { clip, layer, show } = require('./lib/show');
const { TAU, pal, hs, bytes } = require('./lib/twins');
const { engineSession, near } = require('./lib/engine-page');

const { page } = engineSession();

test('solid colour at known hue and bass matches its twin', async () => {
  const p = await page();
  const cases = [[0, 0], [0, 0.5], [0.25, 1], [0.6, 0.3], [0.9, 0.2]];
  const shows = cases.map(([hue]) => show([layer([clip('color', { hue })])]));
  const got = await p.evaluate(({ shows, cases }) => {
    const { e, gl } = TT.make();
    return shows.map((S, i) => {
      e.setState(S);
      e.setAudio({ bass: cases[i][1], mid: 0, high: 0 });
      e.frame(1 / 60, 100000, null);
      return TT.at(gl, 10, 10);
    });
  }, { shows, cases });
  cases.forEach(([hue, bass], i) => {
    const want = bytes(hs([1, 0.12, 0.45], TAU * hue).map((v) => v * (0.8 + 0.4 * bass)));
    near(got[i], [...want, 255], 2, `hue ${hue} bass ${bass}`);
  });
  assert.deepEqual(p.errors, []);
});

test('generator time starts at each launch and runs at the clip speed', async () => {
  const p = await page();
  // Degradado: pal(0.7 x), x = 0.6 u + 0.4 v + 0.12 t; pixel (40, 30) of 64 x 36.
  const u = 40.5 / 64;
  const v = 30.5 / 36;
  const twin = (t) => bytes(pal(0.7 * (0.6 * u + 0.4 * v + 0.12 * t)));
  const cases = [[1, 5, 0.5], [2, 5, 1], [0, 5, 0], [3, 1, 0.3]]; // [speed, frames of 0.1 s, t]
  const got = await p.evaluate((cases) => {
    const { e, gl } = TT.make();
    const out = [];
    let start = 1000;
    for (const [sp, frames] of cases) {
      const c = { id: 'c' + sp, k: 'gen', g: 'degradado', sp, an: {}, fx: [] };
      const S = { res: [64, 36], t0: 0, bpm: 120, master: 1, L: [{ id: 'l', act: c.id, start: start += 10, op: 1, tr: { t: 0, d: 0 }, banks: [[c]] }] };
      e.setState(S);
      for (let i = 0; i < frames; i++) e.frame(0.1, 100000, null);
      out.push(TT.at(gl, 40, 30));
    }
    return out;
  }, cases);
  cases.forEach(([sp, , t], i) => near(got[i], [...twin(t), 255], 2, `speed ${sp}`));
});

test('every generator compiles and draws something that is not black', async () => {
  const p = await page();
  const res = await p.evaluate(() => {
    const { e, gl } = TT.make();
    const out = {};
    const spec = Array.from({ length: 32 }, (_, i) => 0.3 + 0.5 * Math.abs(Math.sin(i)));
    for (const g of Object.keys(QZ.GENS)) {
      const c = { id: 'c-' + g, k: 'gen', g, an: {}, fx: [] };
      e.setState({ res: [160, 90], t0: 0, bpm: 120, master: 1, L: [{ id: 'l', act: c.id, start: 1, op: 1, tr: { t: 0, d: 0 }, banks: [[c]] }] });
      e.setAudio({ bass: 0.5, mid: 0.3, high: 0.2, spec });
      for (let i = 0; i < 3; i++) e.frame(0.5, 50, null); // beat phase 0.1
      out[g] = TT.stats(gl);
    }
    return { out, err: gl.getError() };
  });
  assert.equal(Object.keys(res.out).length, 24);
  for (const [g, st] of Object.entries(res.out)) assert.ok(st.lit > 0.02, `${g} lit ${st.lit}`);
  assert.equal(res.err, 0);
  assert.deepEqual(p.errors, []);
});

test('a clip whose generator key is not in the table shows nothing', async () => {
  const p = await page();
  const r = await p.evaluate(() => {
    const { e, gl } = TT.make();
    const out = {};
    for (const g of ['nada', 'constructor', 'toString', '__proto__']) {
      const c = { id: 'c-' + g, k: 'gen', g, an: {}, fx: [] };
      e.setState({ res: [32, 18], t0: 0, bpm: 120, master: 1, L: [{ id: 'l', act: c.id, start: 1, op: 1, tr: { t: 0, d: 0 }, banks: [[c]] }] });
      e.frame(0.1, 100000, null);
      out[g] = TT.stats(gl, 0).lit;
    }
    return { out, err: gl.getError() };
  });
  assert.deepEqual(r, { out: { nada: 0, constructor: 0, toString: 0, __proto__: 0 }, err: 0 });
  assert.deepEqual(p.errors, []);
});

test('confetti leaves the layer below showing between its pieces', async () => {
  const p = await page();
  const S = show([layer([clip('color')]), layer([clip('confeti')])], { res: [320, 180], t0: 99950 });
  const share = await p.evaluate((S) => {
    const { e, gl } = TT.make();
    e.setState(S);
    e.frame(0.5, 100000, null);
    const { p } = TT.pixels(gl);
    let same = 0;
    for (let i = 0; i < p.length; i += 4) {
      if (Math.abs(p[i] - 204) <= 3 && Math.abs(p[i + 1] - 24) <= 3 && Math.abs(p[i + 2] - 92) <= 3) same++;
    }
    return same / (p.length / 4);
  }, S);
  // Pieces cover 40 % of the cells of three layers at 0.28 x 0.14 of a cell.
  assert.ok(share > 0.8 && share < 0.99, `background share ${share}`);
});

test('blackout ramps with a 0.1 s time constant; master scales the output', async () => {
  const p = await page();
  const S = show([layer([clip('color')])]);
  const got = await p.evaluate((S) => {
    const { e, gl } = TT.make();
    e.setState(S);
    const r = {};
    e.frame(1 / 60, 100000, null);
    r.full = TT.at(gl, 5, 5);
    S.black = true;
    for (let i = 0; i < 6; i++) e.frame(1 / 60, 100000, null);
    r.six = TT.at(gl, 5, 5);
    e.frame(0.1, 100000, null);
    r.black = TT.at(gl, 5, 5);
    S.black = false;
    e.frame(0.2, 100000, null);
    r.back = TT.at(gl, 5, 5);
    return r;
  }, S);
  const k = Math.pow(5 / 6, 6); // 0.335 of the level after 0.1 s at 60 frames per second
  near(got.six, [...got.full.slice(0, 3).map((v) => Math.round(v * k)), 255], 2, 'after six frames');
  assert.deepEqual(got.black, [0, 0, 0, 255]);
  assert.deepEqual(got.back, got.full);
});

test('master 0.5 halves every channel of the whole picture; the preview keeps full level', async () => {
  const p = await page();
  const S = show([layer([clip('degradado')])], { res: [96, 54] });
  const r = await p.evaluate((S) => {
    const { e, gl } = TT.make();
    const pv = document.createElement('canvas');
    pv.width = 96; pv.height = 54;
    const pctx = pv.getContext('2d', { willReadFrequently: true });
    e.setState(S);
    e.frame(0.1, 100000, null);
    const full = TT.pixels(gl).p;
    S.master = 0.5;
    e.frame(0, 100000, pctx);
    const half = TT.pixels(gl).p;
    let worst = 0;
    for (let i = 0; i < full.length; i++) {
      if (i % 4 === 3) continue;
      worst = Math.max(worst, Math.abs(full[i] / 2 - half[i]));
    }
    // The preview canvas is top-down; compare its middle with the full picture.
    const pvp = Array.from(pctx.getImageData(48, 27, 1, 1).data);
    const fullMid = Array.from(full.slice((26 * 96 + 48) * 4, (26 * 96 + 48) * 4 + 4));
    return { worst, pvp, fullMid };
  }, S);
  assert.ok(r.worst <= 1, `worst channel error ${r.worst}`);
  near(r.pvp, r.fullMid, 3, 'preview at full level');
});

test('generator thumbnails: one 192 x 108 JPEG data URL per generator, in table order', async () => {
  const p = await page();
  const r = await p.evaluate(async () => {
    const { e } = TT.make();
    const th = e.genThumbs();
    const sizes = [];
    for (const url of Object.values(th)) {
      const img = new Image();
      img.src = url;
      await img.decode();
      sizes.push([img.naturalWidth, img.naturalHeight, url.slice(0, 23)]);
    }
    return { keys: Object.keys(th), order: Object.keys(QZ.GENS), sizes };
  });
  assert.deepEqual(r.keys, r.order);
  for (const sz of r.sizes) assert.deepEqual(sz, [192, 108, 'data:image/jpeg;base64,']);
});

test('creation without WebGL2, frames before any show, and the own size', async () => {
  const p = await page();
  const r = await p.evaluate(() => {
    let msg = null;
    try { QZ.createEngine({ getContext: () => null }, {}); } catch (err) { msg = err.message; }
    const { e, cv } = TT.make();
    e.frame(0.016, Date.now(), null);
    const before = [cv.width, cv.height];
    const S = { res: [64, 36], t0: 0, bpm: 120, L: [] };
    e.setSize([32, 720]);
    e.setState(S);
    const tooSmall = [cv.width, cv.height];
    e.setSize([128, 72]);
    e.setState(S);
    e.frame(0.016, Date.now(), null);
    return { msg, before, tooSmall, own: [cv.width, cv.height] };
  });
  assert.equal(r.msg, 'Tu equipo no soporta WebGL2');
  assert.deepEqual(r.before, [300, 150]);
  assert.deepEqual(r.tooSmall, [64, 36]);
  assert.deepEqual(r.own, [128, 72]);
});

test('steady-state frames make no textures, framebuffers or typed arrays and read no pixels', async () => {
  const p = await page();
  const L = ['plasma', 'barras', 'confeti', 'fuego'].map((g) => layer([clip(g), clip('color')]));
  const S = show(L, { res: [160, 90] });
  const counts = await p.evaluate((S) => {
    const { e, gl } = TT.make();
    e.setState(S);
    const spec = new Array(32).fill(0.5);
    const run = (n) => { for (let i = 0; i < n; i++) { e.setAudio({ bass: 0.4, spec }); e.frame(1 / 60, 100000 + i * 16, null); } };
    run(5);
    // Relaunch one layer to keep a transition in flight while counting.
    S.L[0].prev = S.L[0].act; S.L[0].act = S.L[0].banks[0][1].id; S.L[0].start = 100000;
    e.setState(S);
    run(2);
    const n = { tex: 0, fb: 0, read: 0, typed: 0 };
    const wrap = (obj, name, key) => { const f = obj[name]; obj[name] = function (...a) { n[key]++; return f.apply(this, a); }; };
    wrap(gl, 'createTexture', 'tex'); wrap(gl, 'createFramebuffer', 'fb'); wrap(gl, 'readPixels', 'read');
    const saved = {};
    for (const T of ['Float32Array', 'Uint8Array', 'Uint8ClampedArray', 'Int32Array', 'Float64Array']) {
      saved[T] = window[T];
      window[T] = new Proxy(saved[T], { construct(t, a) { n.typed++; return new t(...a); } });
    }
    run(20);
    for (const T of Object.keys(saved)) window[T] = saved[T];
    return n;
  }, S);
  assert.deepEqual(counts, { tex: 0, fb: 0, read: 0, typed: 0 });
});

test('each audio-reactive generator follows its own band and no other', async () => {
  // [generator, its band]; "spec" is the 32-band spectrum.
  const rows = [['plasma', 'bass'], ['tunel', 'bass'], ['retro', 'bass'], ['estrellas', 'bass'], ['flor', 'bass'],
    ['anillos', 'bass'], ['barras', 'spec'], ['color', 'bass'], ['espiral', 'bass'], ['lluvia', 'bass'],
    ['burbujas', 'bass'], ['laser', 'bass'], ['fuego', 'bass']];
  const p = await page();
  const res = await p.evaluate((rows) => {
    const { e, gl } = TT.make();
    const low = { bass: 0.1, mid: 0.1, high: 0.1, spec: Array(32).fill(0.1) };
    const raise = (band) => ({ ...low, [band]: band === 'spec' ? Array(32).fill(0.9) : 0.9 });
    const shot = (g, audio) => {
      const c = { id: 'c-' + g, k: 'gen', g, an: {}, fx: [] };
      e.setState({ res: [160, 90], t0: 0, bpm: 120, master: 1, L: [{ id: 'l', act: c.id, start: 1, op: 1, tr: { t: 0, d: 0 }, banks: [[c]] }] });
      e.setAudio(audio);
      e.frame(0, 50, null);
      return TT.stats(gl).mean;
    };
    return rows.map(([g, band]) => {
      const base = shot(g, low);
      const others = ['bass', 'mid', 'high', 'spec'].filter((b) => b !== band).map((b) => shot(g, raise(b)) - base);
      return { g, own: shot(g, raise(band)) - base, others };
    });
  }, rows);
  for (const { g, own, others } of res) {
    assert.ok(own > 0.5, `${g}: its band raises the level by ${own}`);
    others.forEach((d) => assert.ok(Math.abs(d) < 0.05, `${g}: another band moves the level by ${d}`));
  }
  assert.deepEqual(p.errors, []);
});

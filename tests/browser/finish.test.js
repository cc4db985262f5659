'use strict';
// The finishing stages of the composition in headless Chromium: colour grade
// (built-in styles and .cube files read through a stand-in bridge) against a
// trilinear reference, the logo's place and opacity, the overlay laid over
// the picture, and the output level.
const test = require('node:test');
const assert = require('node:assert/strict');
const { engineSession, near } = require('./lib/engine-page');
const { loadScripts } = require('../js/lib/scripts');

const { QZX, QZ } = loadScripts(['fxextra.js', 'engine.js']);

// Runs in the page: a picture of eight colour patches (4 x 2) as an image
// clip stretched over a 64 x 36 composition, and a bridge that reads FILES.
const FIN = `
window.PATCHES = [[255, 255, 255], [0, 0, 0], [128, 64, 192], [255, 0, 0],
  [0, 255, 0], [0, 0, 255], [200, 180, 40], [30, 90, 150]];
window.FILES = {};
window.QZB = { desk: true, invoke: (cmd, a) => (cmd === 'read_text' && a.path in FILES
  ? Promise.resolve(FILES[a.path]) : Promise.reject('No such file or directory (os error 2)')) };
window.FN = {
  patches() {
    const cv = document.createElement('canvas');
    cv.width = 64; cv.height = 32;
    const g = cv.getContext('2d');
    PATCHES.forEach((c, i) => { g.fillStyle = 'rgb(' + c + ')'; g.fillRect((i % 4) * 16, Math.floor(i / 4) * 16, 16, 16); });
    return cv.toDataURL('image/png');
  },
  show(extra) {
    const c = { id: 'pic', k: 'image', src: FN.url || (FN.url = FN.patches()), name: 'p', fit: 2, an: {}, fx: [] };
    return Object.assign({ res: [64, 36], t0: 0, bpm: 120, master: 1, kit: {},
      L: [{ id: 'l', act: 'pic', start: 1, op: 1, tr: { t: 0, d: 0 }, banks: [[c]] }] }, extra);
  },
  // Canvas colour of every patch (rows from the bottom: the first row of patches is on top).
  read(gl) { return PATCHES.map((_, i) => TT.at(gl, (i % 4) * 16 + 8, i < 4 ? 27 : 9).slice(0, 3)); },
  async ready(e, gl) {
    await MT.until(() => { e.frame(1 / 60, 1e6, null); return TT.at(gl, 8, 27)[0] > 200; });
  },
};
window.MT = { until: async (fn, ms = 60000) => { const t0 = performance.now();
  while (!fn()) { if (performance.now() - t0 > ms) throw new Error('timed out: ' + fn); await new Promise((r) => setTimeout(r, 15)); } } };
`;

const { page } = engineSession(['overlay.js', { content: FIN }]);
const PATCHES = [[255, 255, 255], [0, 0, 0], [128, 64, 192], [255, 0, 0], [0, 255, 0], [0, 0, 255], [200, 180, 40], [30, 90, 150]];

// Trilinear look-up of a colour table at a byte colour: texel centres at 0 and 1.
function trilinear(t, c) {
  const n = t.size;
  const at = (r, g, b, k) => t.data[((b * n + g) * n + r) * 3 + k];
  const p = c.map((v) => (v / 255) * (n - 1));
  const i0 = p.map((v) => Math.min(n - 2, Math.floor(v)));
  const f = p.map((v, k) => v - i0[k]);
  const out = [];
  for (let k = 0; k < 3; k++) {
    let s = 0;
    for (let dz = 0; dz < 2; dz++) for (let dy = 0; dy < 2; dy++) for (let dx = 0; dx < 2; dx++) {
      const w = (dx ? f[0] : 1 - f[0]) * (dy ? f[1] : 1 - f[1]) * (dz ? f[2] : 1 - f[2]);
      s += w * at(i0[0] + dx, i0[1] + dy, i0[2] + dz, k);
    }
    out.push(s);
  }
  return out;
}
const mix = (a, b, k) => a.map((v, i) => v + (b[i] - v) * k);

test('built-in grades map the patches through their table; amount 0 skips, 0.5 averages', async () => {
  const p = await page();
  const cases = [];
  for (const k of Object.keys(QZX.GRADES)) cases.push([k, 1]);
  cases.push(['sepia', 0.5], ['cine', 0], ['none', 1], ['nadie', 1]);
  const got = await p.evaluate(async (cases) => {
    const { e, gl } = TT.make();
    const out = [];
    for (const [k, amt] of cases) {
      e.setState(FN.show({ grade: { k, amt } }));
      await FN.ready(e, gl);
      out.push(FN.read(gl));
    }
    return out;
  }, cases);
  cases.forEach(([k, amt], i) => {
    const t = QZX.builtinGrade(k);
    PATCHES.forEach((c, j) => {
      const want = t ? mix(c, trilinear(t, c), amt) : c;
      near(got[i][j], want, 3, `${k} at ${amt}, patch ${c}`);
    });
  });
  near(got[cases.findIndex(([k]) => k === 'sepia')][0], [255, 255, 239], 2, 'Sepia turns white into 255, 255, 239');
  assert.deepEqual(p.errors, []);
});

test('a .cube file is read through the bridge and applied; unreadable and unusable files are told', async () => {
  const p = await page();
  // A 33-step table shaped like a grading tool's: cool shadows, warm highlights.
  const n = 33;
  const f = (r, g, b) => [Math.min(1, r * 0.9 + 0.1 * b * b), g ** 1.1, Math.min(1, 0.8 * b + 0.15 * (1 - r))];
  const lines = ['TITLE "Frio y calido"', `LUT_3D_SIZE ${n}`, 'DOMAIN_MIN 0.0 0.0 0.0', 'DOMAIN_MAX 1.0 1.0 1.0'];
  const data = new Uint8Array(n ** 3 * 3);
  let i = 0;
  for (let b = 0; b < n; b++) for (let g = 0; g < n; g++) for (let r = 0; r < n; r++) {
    const v = f(r / (n - 1), g / (n - 1), b / (n - 1));
    lines.push(v.map((x) => x.toFixed(6)).join(' '));
    for (const x of v) data[i++] = Math.round(x * 255);
  }
  const cube = lines.join('\n') + '\n';
  const r = await p.evaluate(async (cube) => {
    FILES['/luts/ok.cube'] = cube;
    FILES['/luts/bad.cube'] = 'LUT_1D_SIZE 2\n0 0 0\n1 1 1\n';
    const errs = [];
    const { e, gl } = TT.make({ onError: (m) => errs.push(m) });
    const out = {};
    for (const [name, grade] of [['ok', { k: 'file', path: '/luts/ok.cube', amt: 1 }],
      ['bad', { k: 'file', path: '/luts/bad.cube' }], ['gone', { k: 'file', path: '/luts/gone.cube' }]]) {
      e.setState(FN.show({ grade }));
      await new Promise((ok) => setTimeout(ok, 50));
      await FN.ready(e, gl);
      e.setState(FN.show({ grade })); // the same key is not read again
      await new Promise((ok) => setTimeout(ok, 50));
      e.frame(1 / 60, 1e6, null);
      out[name] = FN.read(gl);
    }
    QZB.desk = false;
    e.setState(FN.show({ grade: { k: 'file', path: '/luts/ok.cube' } }));
    await new Promise((ok) => setTimeout(ok, 50));
    e.frame(1 / 60, 1e6, null);
    out.web = FN.read(gl);
    return { out, errs };
  }, cube);
  PATCHES.forEach((c, j) => {
    near(r.out.ok[j], trilinear({ size: n, data }, c), 3, `file grade, patch ${c}`);
    near(r.out.bad[j], c, 2, 'no grade after a refused file');
    near(r.out.gone[j], c, 2, 'no grade after a failed read');
    near(r.out.web[j], c, 2, 'no file grade outside the desktop program');
  });
  assert.deepEqual(r.errs, [
    'No se pudo leer el filtro de color. Debe ser un archivo .cube de tabla 3D.',
    'No se pudo abrir el archivo del filtro de color.',
  ]);
});

test('logo rectangles in composition fractions', () => {
  const px = (r, W, H) => [r[0] * W, r[1] * H, r[2] * W, r[3] * H].map((v) => +v.toFixed(3));
  const cases = [
    // [logo, picture aspect, W, H, [x, y, w, h] in pixels, y from the bottom]
    [{ pos: 1, size: 0.18, margin: 0.04 }, 1, 1920, 1080, [1920 - 43.2 - 345.6, 1080 - 43.2 - 345.6, 345.6, 345.6]],
    [{}, 1, 1920, 1080, [1920 - 43.2 - 345.6, 1080 - 43.2 - 345.6, 345.6, 345.6]],
    [{ pos: 0, size: 0.1, margin: 0.1 }, 2, 1000, 500, [50, 500 - 50 - 50, 100, 50]],
    [{ pos: 2, size: 0.1, margin: 0.1 }, 2, 1000, 500, [50, 50, 100, 50]],
    [{ pos: 3, size: 0.1, margin: 0 }, 2, 1000, 500, [900, 0, 100, 50]],
    [{ pos: 4, size: 0.2, margin: 0.2 }, 0.5, 1000, 500, [400, 50, 200, 400]],
    [{ pos: 5, size: 0.2, margin: 0.1 }, 4, 1000, 500, [400, 50, 200, 50]],
    [{ pos: 6, size: 0.2, margin: 0.1 }, 4, 1000, 500, [400, 400, 200, 50]],
    [{ pos: 9, size: 0.2, margin: 0.1 }, 4, 1000, 500, [400, 50, 200, 50]],
  ];
  for (const [lg, ma, W, H, want] of cases) {
    assert.deepEqual(px(QZ.logoRect(lg, ma, W, H), W, H), want.map((v) => +v.toFixed(3)), JSON.stringify(lg));
  }
});

test('the logo sits in its corner at its opacity, over everything and under the overlay', async () => {
  const p = await page();
  const r = await p.evaluate(async () => {
    const errs = [];
    const { e, gl } = TT.make({ onError: (m) => errs.push(m) });
    const cv = document.createElement('canvas');
    cv.width = 40; cv.height = 40;
    const g = cv.getContext('2d');
    g.fillStyle = '#00ff00'; g.fillRect(0, 0, 40, 40);
    const src = cv.toDataURL('image/png');
    const at = async (logo, extra) => {
      const S = Object.assign({ res: [320, 180], t0: 0, bpm: 120, master: 1, kit: {}, L: [], logo }, extra);
      e.setState(S);
      await MT.until(() => { e.frame(1 / 60, 1e6, null); return !logo || !logo.on || TT.stats(gl).lit > 0; });
      // Pixel rows from the bottom. Position 1, size 0.18: 57.6 px square, 7.2 px from top and right.
      return [[320 - 7.2 - 57.6 + 2, 180 - 7.2 - 2], [320 - 7.2 - 2, 180 - 7.2 - 57.6 + 2], [320 - 7.2 - 57.6 - 2, 180 - 30],
        [320 - 4, 180 - 30], [160, 90]].map(([x, y]) => TT.at(gl, Math.round(x), Math.round(y)));
    };
    const out = {};
    out.full = await at({ pos: 1, size: 0.18, margin: 0.04, op: 1, on: true, src });
    out.half = await at({ pos: 1, size: 0.18, margin: 0.04, op: 0.5, on: true, src });
    out.off = await at({ pos: 1, size: 0.18, margin: 0.04, op: 1, on: false, src });
    out.centre = await at({ pos: 4, size: 0.18, margin: 0.2, op: 1, on: true, src });
    // A title over the logo's corner hides part of it; without the overlay it shows.
    e.setState({ res: [320, 180], t0: 0, bpm: 120, master: 1, L: [], logo: { pos: 1, size: 0.18, op: 1, on: true, src },
      kit: { notice: { text: 'Aviso', mode: 'pantalla', bg: '#0000ff', ink: '#0000ff', on: true, at: 1 } } });
    e.frame(1 / 60, 1e6, null);
    out.notice = [TT.at(gl, 160, 90), TT.at(gl, 300, 160)];
    e.setView({ clean: true });
    e.frame(1 / 60, 1e6, null);
    out.clean = [TT.at(gl, 160, 90), TT.at(gl, 300, 160)];
    out.errs = errs;
    return out;
  });
  const G = [0, 255, 0, 255];
  const K = [0, 0, 0, 255];
  assert.deepEqual(r.full, [G, G, K, K, K]);
  near(r.half[0], [0, 128, 0, 255], 1, 'half opacity over black');
  assert.deepEqual(r.off, [K, K, K, K, K]);
  assert.deepEqual(r.centre[4], G);
  assert.deepEqual(r.centre[0], K);
  near(r.notice[0], [0, 0, 255, 255], 2, 'the notice box over the centre');
  assert.deepEqual(r.notice[1], G, 'the logo stays outside the box');
  assert.deepEqual(r.clean, [K, G], 'a clean view leaves the overlay out');
  assert.deepEqual(r.errs, []);
});

test('master scales the output; the preview keeps full level', async () => {
  const p = await page();
  const r = await p.evaluate(async () => {
    const { e, gl } = TT.make();
    const pv = document.createElement('canvas');
    pv.width = 64; pv.height = 36;
    const pctx = pv.getContext('2d');
    const S = FN.show({ master: 0.5, sel: { li: 0, ci: 0 }, bank: 0 });
    e.setState(S);
    await MT.until(() => { e.frame(1 / 60, 1e6, null); return TT.at(gl, 8, 27)[0] > 100; });
    e.frame(1 / 60, 1e6, pctx);
    return { out: FN.read(gl), pv: Array.from(pctx.getImageData(8, 8, 1, 1).data) };
  });
  PATCHES.forEach((c, j) => near(r.out[j], c.map((v) => v * 0.5), 1, `patch ${c} at half`));
  near(r.pv, [255, 255, 255, 255], 2, 'preview at full level');
});

test('failures of the logo are told: a picture that does not load', async () => {
  const p = await page();
  const errs = await p.evaluate(async () => {
    const errs = [];
    const { e } = TT.make({ onError: (m) => errs.push(m) });
    const S = { res: [64, 36], t0: 0, bpm: 120, master: 1, L: [], logo: { on: true, src: '/no/such/logo.png' } };
    e.setState(S);
    e.setState(S);
    await MT.until(() => errs.length > 0);
    await new Promise((ok) => setTimeout(ok, 100));
    return errs;
  });
  assert.deepEqual(errs, ['No se pudo abrir el logo.']);
});

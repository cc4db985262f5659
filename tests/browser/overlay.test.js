'use strict';
// The overlay renderer in headless Chromium: when it draws and reports a
// change (fades, notice expiry), and where each kind of graphic lands, by
// pixel probes on its canvas and the texts it writes.
const test = require('node:test');
const assert = require('node:assert/strict');
const { session } = require('./lib/harness');
const { near } = require('./lib/engine-page');

// Runs in the page: texts written with their x, and pixel probes.
const OV = `
window.TEXTS = [];
(function () {
  const ft = CanvasRenderingContext2D.prototype.fillText;
  CanvasRenderingContext2D.prototype.fillText = function (t, x, y) {
    TEXTS.push([String(t), x, y]);
    return ft.apply(this, arguments);
  };
})();
window.OV = {
  px: (cv, x, y) => Array.from(cv.getContext('2d').getImageData(x, y, 1, 1).data),
  picture(w, h, colour) {
    const cv = document.createElement('canvas');
    cv.width = w; cv.height = h;
    const g = cv.getContext('2d');
    g.fillStyle = colour; g.fillRect(0, 0, w, h);
    return cv.toDataURL('image/png');
  },
  async loaded(draw, kit, W, H) {
    const end = performance.now() + 60000;
    for (let i = 0; performance.now() < end; i++) {
      const r = draw(kit, 1e6, W, H);
      if (r && r.dirty && i > 0) return r;
      await new Promise((ok) => setTimeout(ok, 10));
    }
    throw new Error('pictures did not load');
  },
};
`;

let s;
test.before(async () => { s = await session(); });
test.after(async () => { await s.close(); });
const page = () => s.page(['overlay.js', { content: OV }]);

test('when it draws: nothing, fades, steady states and a notice that hides itself', async () => {
  const p = await page();
  const r = await p.evaluate(() => {
    const draw = QZOverlay();
    const a = 1e6;
    const st = (x) => (x === null ? null : x.dirty ? 'dirty' : 'same');
    const title = { name: 'Ana', sub: '', style: 'barra', color: '#ff2e88', on: true, at: a };
    const out = [];
    out.push(['null kit', st(draw(null, a, 100, 50)), st(draw(undefined, a, 100, 50))]);
    out.push(['empty kit', st(draw({}, a, 100, 50)), st(draw({ over: [], title: {}, notice: {} }, a, 100, 50))]);
    const kit = { title };
    out.push(['title on', ...[0, 1, 100, 349, 350, 351, 400, 5000].map((t) => st(draw(kit, a + t, 100, 50)))]);
    title.on = false;
    title.at = a + 10000;
    out.push(['title off', ...[10000, 10001, 10200, 10349, 10350, 10351, 20000].map((t) => st(draw(kit, a + t, 100, 50)))]);
    const notice = { text: 'Aviso', mode: 'franja', bg: '#ff2e88', ink: '#ffffff', secs: 10, on: true, at: a };
    const nk = { notice };
    out.push(['notice', ...[1, 400, 9999, 10000, 10001, 10175, 10349, 10350, 10351].map((t) => st(draw(nk, a + t, 100, 50)))]);
    // The band slides down as it fades: its top row at each instant.
    const band = (t) => {
      const c = draw(nk, a + t, 100, 100).canvas;
      for (let y = 0; y < 100; y++) if (OV.px(c, 1, y)[3] > 0) return y;
      return null;
    };
    out.push(['band top', band(5000), band(10000 + 175), band(10300)]);
    return out;
  });
  assert.deepEqual(r, [
    ['null kit', null, null],
    ['empty kit', null, null],
    // Shown fully from 350 ms on: one more drawing, then the same picture.
    ['title on', null, 'dirty', 'dirty', 'dirty', 'dirty', 'same', 'same', 'same'],
    ['title off', 'same', 'dirty', 'dirty', 'dirty', null, null, null],
    ['notice', 'dirty', 'dirty', 'same', 'same', 'dirty', 'dirty', 'dirty', null, null],
    // 10u high; at 175 ms into the fade-out k = 1 - ease(0.5) = 0.125: top at 100 - 1.25.
    ['band top', 90, 98, 99],
  ]);
});

test('a logo at position 3, size 0.2 on 1920 x 1080 is 384 wide, 43.2 px from the right and bottom', async () => {
  const p = await page();
  const r = await p.evaluate(async () => {
    const draw = QZOverlay();
    const kit = { over: [{ kind: 'logo', src: OV.picture(40, 20, '#00ff00'), pos: 3, size: 0.2, op: 1, on: true }] };
    const c = (await OV.loaded(draw, kit, 1920, 1080)).canvas;
    const a = (x, y) => OV.px(c, x, y)[3];
    // x from 1492.8 to 1876.8, y from 844.8 to 1036.8 (height 384 / 2).
    return [a(1494, 1000), a(1491, 1000), a(1875, 1000), a(1878, 1000), a(1600, 1035), a(1600, 1038), a(1600, 846), a(1600, 843)];
  });
  assert.deepEqual(r, [255, 0, 255, 0, 255, 0, 255, 0]);
});

test('pictures: frames stretched at their opacity under logos; a failed picture is told once and skipped', async () => {
  const p = await page();
  const r = await p.evaluate(async () => {
    const errs = [];
    const draw = QZOverlay((m) => errs.push(m));
    const kit = { over: [
      { kind: 'logo', src: OV.picture(10, 10, '#0000ff'), pos: 4, size: 0.2, op: 1, on: true },
      { kind: 'frame', src: OV.picture(16, 9, '#ff0000'), op: 0.5, on: true },
      { kind: 'logo', src: '/no/such.png', pos: 0, size: 0.2, op: 1, on: true },
      { kind: 'frame', src: OV.picture(16, 9, '#00ff00'), op: 1, on: false },
    ] };
    const c = (await OV.loaded(draw, kit, 200, 100)).canvas;
    for (const end = performance.now() + 60000; !errs.length && performance.now() < end;) await new Promise((ok) => setTimeout(ok, 10));
    for (let i = 0; i < 3; i++) draw(kit, 2e6 + i, 200, 100);
    return { errs, corner: OV.px(c, 2, 2), centre: OV.px(c, 100, 50) };
  });
  assert.deepEqual(r.errs, ['No se pudo abrir una imagen de marcos y logos.']);
  near(r.corner, [255, 0, 0, 128], 1, 'the frame at half opacity');
  assert.deepEqual(r.centre, [0, 0, 255, 255], 'the logo over the frame');
});

test('titles: where each style draws, and the lift above a band notice', async () => {
  const p = await page();
  const r = await p.evaluate(() => {
    const draw = QZOverlay();
    const W = 1000;
    const H = 500; // u = 5
    const a = 1e6;
    const shot = (title, notice) => draw({ title: Object.assign({ on: true, at: a, color: '#00ff00' }, title),
      notice: notice && Object.assign({ on: true, at: a, bg: '#0000ff', ink: '#ffffff' }, notice) }, a + 1000, W, H).canvas;
    const out = {};
    // barra: box from x 30, 10u high ending 2u below the base line y0 = 455; bar 5.5 px in the title colour.
    let c = shot({ name: 'AAAA', style: 'barra' });
    out.barra = [OV.px(c, 32, 440), OV.px(c, 40, 418), OV.px(c, 40, 462), OV.px(c, 27, 440), OV.px(c, 40, 412)];
    c = shot({ name: 'AAAA', style: 'barra' }, { text: 'x', mode: 'franja' });
    out.lifted = [OV.px(c, 40, 378), OV.px(c, 40, 425)];
    c = shot({ name: 'AAAA', style: 'barra' }, { text: 'x', mode: 'pantalla' });
    out.screen = [OV.px(c, 40, 418), OV.px(c, 40, 462)];
    // elegante: a rule in the title colour at y0 + 2u, at least 18u either side of the centre.
    c = shot({ name: 'A', style: 'elegante' });
    out.rule = [OV.px(c, 500 - 85, 465), OV.px(c, 500 + 85, 465), OV.px(c, 500 - 95, 465)];
    // neon: white letters glowing in the title colour.
    c = shot({ name: 'IIII', style: 'neon' });
    let glow = 0;
    let white = 0;
    const d = c.getContext('2d').getImageData(0, 380, W, 100).data;
    for (let i = 0; i < d.length; i += 4) {
      if (d[i + 3] > 200 && d[i] > 240 && d[i + 1] > 240 && d[i + 2] > 240) white++;
      else if (d[i + 3] > 20 && d[i + 1] > 200 && d[i] < 60) glow++;
    }
    out.neon = [white > 50, glow > 50];
    return out;
  });
  const G = [0, 255, 0, 255];
  const BOX = [0, 0, 0, 204];
  const NONE = [0, 0, 0, 0];
  assert.deepEqual(r.barra, [G, BOX, BOX, NONE, NONE]);
  assert.deepEqual(r.lifted, [BOX, NONE], 'title 8u higher over a band notice');
  assert.deepEqual(r.screen, [BOX, BOX], 'a centred notice does not lift it');
  assert.deepEqual(r.rule.slice(0, 2), [G, G]);
  assert.notDeepEqual(r.rule[2], G);
  assert.deepEqual(r.neon, [true, true]);
});

test('notices: line breaks joined with " · " in a band, kept in the centre box; running text period', async () => {
  const p = await page();
  const r = await p.evaluate(() => {
    const draw = QZOverlay();
    const W = 1000;
    const H = 500;
    const a = 1e6;
    // The canvas is the renderer's own, redrawn by the next call: probed at once.
    const texts = (notice, t, probes = []) => {
      TEXTS.length = 0;
      const c = draw({ notice: Object.assign({ on: true, at: a, bg: '#0000ff', ink: '#ffffff' }, notice) }, a + t, W, H).canvas;
      return { t: TEXTS.map((x) => [x[0], Math.round(x[1] * 100) / 100, Math.round(x[2] * 100) / 100]),
        px: probes.map(([x, y]) => OV.px(c, x, y)) };
    };
    const franja = texts({ text: 'Uno\n  Dos', mode: 'franja' }, 1000, [[5, 498], [5, 448]]);
    const pantalla = texts({ text: 'Uno\n\nDos', mode: 'pantalla' }, 1000, [[500, 175], [500, 170]]);
    const c1 = texts({ text: 'Corre\nya', mode: 'corre' }, 1000);
    const g = document.createElement('canvas').getContext('2d');
    g.font = '800 26px Sora, Inter, sans-serif';
    const tw = g.measureText('Corre · ya').width;
    const period = (W + tw) / (22 * 5);
    const c2 = texts({ text: 'Corre\nya', mode: 'corre' }, 1000 + period * 1000);
    return {
      franja: franja.t, band: franja.px, pantalla: pantalla.t, box: pantalla.px,
      corre: [c1.t, c2.t], tw,
    };
  });
  assert.deepEqual(r.franja, [['Uno · Dos', 500, 475]]);
  assert.deepEqual(r.band, [[0, 0, 255, 255], [0, 0, 0, 0]]);
  // Two lines of 10u: centred on H/2 -+ 0.5 x size x 1.25.
  assert.deepEqual(r.pantalla, [['Uno', 500, 250 - 31.25], ['Dos', 500, 250 + 31.25]]);
  // The box: 2 x 50 x 1.25 + 6u = 155 high, centred: from y 172.5.
  assert.deepEqual(r.box, [[0, 0, 255, 255], [0, 0, 0, 0]]);
  // 1 s at 22u per second: 110 px in from the right edge.
  assert.equal(r.corre[0][0][0], 'Corre · ya');
  assert.equal(r.corre[0][0][1], 1000 - 110);
  assert.ok(Math.abs(r.corre[1][0][1] - r.corre[0][0][1]) < 0.05, `one period later: ${r.corre[1][0][1]}`);
});

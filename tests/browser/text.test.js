'use strict';
// Text and countdown clips in headless Chromium, on a fake clock: what each
// redraw writes on the text canvas (texts, sizes, opacities), the canvas
// width per composition shape, and how often the canvas reaches the GPU.
const test = require('node:test');
const assert = require('node:assert/strict');
const { engineSession } = require('./lib/engine-page');

// Runs in the page: every fillText on a 2D canvas and every canvas upload.
const TRACE = `
window.DRAWN = [];
window.UPS = { n: 0 };
(function () {
  const ft = CanvasRenderingContext2D.prototype.fillText;
  CanvasRenderingContext2D.prototype.fillText = function (t, x, y) {
    DRAWN.push({ cv: this.canvas, t: String(t), x, y, a: this.globalAlpha, font: this.font });
    return ft.apply(this, arguments);
  };
  const cr = CanvasRenderingContext2D.prototype.clearRect;
  CanvasRenderingContext2D.prototype.clearRect = function () {
    DRAWN.push({ cv: this.canvas, clear: true });
    return cr.apply(this, arguments);
  };
  const ti = WebGL2RenderingContext.prototype.texImage2D;
  WebGL2RenderingContext.prototype.texImage2D = function () {
    if (arguments[arguments.length - 1] instanceof HTMLCanvasElement) UPS.n++;
    return ti.apply(this, arguments);
  };
})();
let seq = 0;
window.TX = {
  // One engine per page; each clip gets a new id, so a new resource.
  engine() {
    if (!TX.made) TX.made = TT.make();
    return TX.made;
  },
  clip: (extra) => Object.assign({ id: 't' + (++seq), k: 'text', txt: 'Hola', col: '#ffffff', font: 'Sora', size: 1, glow: 0,
    pulse: 0, move: 0, mspd: 1, anim: 0, aspd: 1, mode: 'text', an: {}, fx: [] }, extra),
  show: (c, start, res) => ({ res: res || [128, 72], t0: 0, bpm: 120, master: 1,
    L: [{ id: 'l' + (++seq), act: c.id, start, op: 1, tr: { t: 0, d: 0 }, banks: [[c]] }] }),
  // Texts on the canvas after frame(now): those of the latest drawing.
  at(e, now) {
    e.frame(1 / 60, now, null);
    let i = DRAWN.length - 1;
    while (i >= 0 && !DRAWN[i].clear) i--;
    const out = DRAWN.slice(i + 1).map((d) => d.t);
    DRAWN.length = 0;
    return out;
  },
};
`;

const { page } = engineSession([{ content: TRACE }]);

test('the text canvas is 720 high and as wide as the composition shape allows', async () => {
  const p = await page();
  const cases = [[[1280, 720], 1280], [[1024, 768], 960], [[720, 1280], 405], [[3000, 500], 4096], [[4000, 100], 4096]];
  const got = await p.evaluate((cases) => cases.map(([res]) => {
    const { e } = TX.engine();
    e.setState(TX.show(TX.clip({}), 1, res));
    const d = DRAWN[DRAWN.length - 1];
    return [d.cv.width, d.cv.height];
  }), cases);
  cases.forEach(([res, w], i) => assert.deepEqual(got[i], [w, 720], `composition ${res}`));
});

test('font size: a short word at 190 x size, a long line at 87.5 % of the width, four lines at most 150', async () => {
  const p = await page();
  const r = await p.evaluate(() => {
    const { e } = TX.engine();
    const size = (c) => {
      DRAWN.length = 0;
      e.setState(TX.show(TX.clip(c), 1, [1280, 720]));
      return parseFloat(/(\d+(\.\d+)?)px/.exec(DRAWN.find((d) => !d.clear).font)[1]);
    };
    const g = document.createElement('canvas').getContext('2d');
    g.font = '800 100px "Sora", Sora, sans-serif';
    const long = 'Una línea bastante larga que no cabe entera';
    const mw = g.measureText(long).width;
    return {
      word: size({ txt: 'Hola' }), half: size({ txt: 'Hola', size: 0.5 }), four: size({ txt: 'a\nb\nc\nd' }),
      long: size({ txt: long }), want: 100 * 1280 * 0.875 / mw,
      fallback: (e.setState(TX.show(TX.clip({ txt: 'x', font: 'No "Such" Font' }), 1)), DRAWN[DRAWN.length - 1].font),
    };
  });
  assert.equal(r.word, 190);
  assert.equal(r.half, 95);
  assert.equal(r.four, 150);
  assert.ok(Math.abs(r.long - r.want) < 0.5, `long line at ${r.long}, want ${r.want}`);
  assert.match(r.fallback, /No Such Font"?, Sora, sans-serif$/);
});

test('countdown and clock texts at chosen times', async () => {
  const p = await page();
  const r = await p.evaluate(() => {
    const out = [];
    const run = (c, start, now) => {
      const { e } = TX.engine();
      e.setState(TX.show(TX.clip(Object.assign({ mode: 'count', txt: 'Empieza en' }, c)), start));
      return TX.at(e, now);
    };
    const T = 1.8e12;
    out.push(run({ secs: 300 }, T, T));
    out.push(run({ secs: 300 }, T, T + 999));
    out.push(run({ secs: 300 }, T, T + 1000));
    out.push(run({ secs: 7200 }, T, T + 10));
    out.push(run({ secs: 300, end: 'Ya' }, T, T + 300000));
    out.push(run({ secs: 300 }, T, T + 300000));
    out.push(run({ secs: 65 }, null, T + 5000));
    const day = (h, m, d = 10) => new Date(2026, 0, d, h, m, 0, 0).getTime();
    out.push(run({ cmode: 'clock', clock: '01:00' }, T, day(23, 0)));
    out.push(run({ cmode: 'clock', clock: '21:00', end: 'Fin' }, T, day(21, 30)));
    out.push(run({ cmode: 'clock', clock: '21:00' }, T, day(8, 59, 11)));
    out.push(run({ cmode: 'clock', clock: '' }, T, day(23, 59, 30) + 500));
    return out;
  });
  assert.deepEqual(r, [
    ['Empieza en', '05:00'],
    ['Empieza en', '05:00'],
    ['Empieza en', '04:59'],
    ['Empieza en', '2:00:00'],
    ['Ya'],
    [' '],
    ['Empieza en', '01:05'],
    ['Empieza en', '2:00:00'],
    ['Fin'],
    ['Empieza en', '12:01:00'],
    ['Empieza en', '01:00'],
  ]);
});

test('entrances by letter, word and line: how many units show and how far they have risen', async () => {
  const p = await page();
  const cases = [
    // [anim, text, seconds since launch, units drawn, opacity of the last one]
    [1, 'abcdefghijklmnopqrstuvwxyzab', 0.5, 7, 1],
    [1, 'abcdefghijklmnopqrstuvwxyzab', 1.25, 18, 0.5],
    [1, 'ab cd', 0.2, 3, 0.8],
    [2, 'uno dos tres cuatro', 0.5, 2, 0.75],
    [3, 'uno\ndos\ntres', 1, 2, 0.3],
    [3, 'uno\n\ntres', 2, 3, 0.6],
  ];
  const got = await p.evaluate((cases) => cases.map(([anim, txt, s]) => {
    const { e } = TX.engine();
    const T = 1.8e12;
    e.setState(TX.show(TX.clip({ anim, txt }), T));
    DRAWN.length = 0;
    e.frame(1 / 60, T + s * 1000, null);
    return DRAWN.filter((d) => !d.clear).map((d) => [d.t, d.a, d.y, parseFloat(/(\d+(\.\d+)?)px/.exec(d.font)[1])]);
  }), cases);
  cases.forEach(([, , , n, a], i) => {
    assert.equal(got[i].length, n, `case ${i}: ${JSON.stringify(got[i])}`);
    assert.ok(Math.abs(got[i][n - 1][1] - a) < 1e-6, `case ${i}: opacity ${got[i][n - 1][1]}`);
    for (const d of got[i]) assert.ok(d[0].trim() !== '' || d[0] === '', `case ${i}: white space drawn`);
  });
  // Letters rise 0.3 font sizes while they fade in: half faded, 0.15 lower.
  const [a, b] = [got[1][16], got[1][17]];
  assert.ok(Math.abs(b[2] - a[2] - 0.15 * b[3]) < 1e-3, `rise ${b[2] - a[2]} at size ${b[3]}`);
});

test('redraws: a still text uploads once, an entrance stops 1.2 units after its end, a countdown each second', async () => {
  const p = await page();
  const r = await p.evaluate(() => {
    const T = 1.8e12;
    const count = (c, times) => {
      const { e } = TX.engine();
      const n0 = UPS.n;
      e.setState(TX.show(TX.clip(c), T));
      for (const t of times) e.frame(1 / 60, T + t, null);
      return UPS.n - n0;
    };
    const every = (from, to, step) => { const a = []; for (let t = from; t <= to; t += step) a.push(t); return a; };
    return {
      still: count({ txt: 'Quieto' }, every(0, 5000, 16)),
      lettersDone: count({ txt: 'abcdefghijklmnopqrstuvwxyzab', anim: 1 }, every(2200, 4000, 16)),
      letters: count({ txt: 'abcdefghijklmnopqrstuvwxyzab', anim: 1 }, every(0, 1000, 16)),
      countdown: count({ mode: 'count', secs: 300 }, every(0, 3000, 16)),
    };
  });
  assert.equal(r.still, 1);
  // The launch lies ahead of the real clock, so setState draws the entrance at its start.
  assert.equal(r.lettersDone, 2, 'a finished entrance draws once more');
  assert.ok(r.letters >= 28 && r.letters <= 33, `about one redraw per 33 ms: ${r.letters}`);
  assert.equal(r.countdown, 3, '05:00, 04:59, 04:58');
});

test('moving text is placed by its launch time alone, in any window', async () => {
  const p = await page();
  const r = await p.evaluate(() => {
    const T = 1.8e12;
    const c = TX.clip({ txt: 'Pasa', move: 1, mspd: 1 });
    const a = TT.make();
    a.e.setState(TX.show(c, T));
    for (let t = 0; t < 2000; t += 100) a.e.frame(0.1, T + t, null);
    const b = TT.make();
    b.e.setState(TX.show(c, T));
    a.e.frame(0.1, T + 2500, null);
    b.e.frame(0.1, T + 2500, null);
    const pa = TT.pixels(a.gl).p;
    const pb = TT.pixels(b.gl).p;
    let diff = 0;
    for (let i = 0; i < pa.length; i++) diff = Math.max(diff, Math.abs(pa[i] - pb[i]));
    DRAWN.length = 0;
    b.e.frame(0.1, T + 3000, null);
    const d = DRAWN.find((x) => !x.clear);
    return { diff, lit: TT.stats(a.gl).lit, x: d.x, cw: d.cv.width, tw: d.cv.getContext('2d').measureText('Pasa').width };
  });
  assert.equal(r.diff, 0);
  assert.ok(r.lit > 0.01);
  // 3 s at 300 px/s: 900 px travelled from the right edge, centre at cw - 900 + tw / 2.
  assert.ok(Math.abs(r.x - (r.cw - (900 % (r.tw + r.cw)) + r.tw / 2)) < 1e-6, `x ${r.x}`);
});

test('an empty text draws a transparent picture; the text shows over the layer below', async () => {
  const p = await page();
  const r = await p.evaluate(() => {
    const { e, gl } = TT.make();
    const bg = { id: 'bg', k: 'gen', g: 'color', an: {}, fx: [] };
    const S = (txt) => ({ res: [128, 72], t0: 0, bpm: 120, master: 1, L: [
      { id: 'l0', act: 'bg', start: 1, op: 1, tr: { t: 0, d: 0 }, banks: [[bg]] },
      { id: 'l1', act: 't', start: 1, op: 1, tr: { t: 0, d: 0 }, banks: [[TX.clip({ id: 't', txt, col: '#00ff00' })]] }] });
    e.setState(S(''));
    e.frame(1 / 60, 1e6, null);
    const empty = TT.at(gl, 64, 36);
    const corner = TT.at(gl, 2, 2);
    e.setState(S('██'));
    e.frame(1 / 60, 1e6, null);
    return { empty, corner, full: TT.at(gl, 64, 36), corner2: TT.at(gl, 2, 2) };
  });
  assert.deepEqual(r.empty, r.corner);
  assert.deepEqual(r.corner2, r.corner);
  assert.ok(r.full[1] > 200 && r.full[0] < 60, `green text: ${r.full}`);
  assert.deepEqual(p.errors, []);
});

'use strict';
// Effect lists in headless Chromium: every effect runs and changes a test
// picture, lists skip what is off or unknown, and lists run in their order.
const test = require('node:test');
const assert = require('node:assert/strict');
const { clip, layer, show, group } = require('./lib/show');
const { bytes, solid, q8 } = require('./lib/twins');
const { engineSession, near } = require('./lib/engine-page');

const { page } = engineSession();
const NOW = 100000;

// Mean absolute byte difference between the picture with each effect list
// and the picture without any; beat phase 0.2, plasma as the test picture.
async function diffs(p, lists) {
  return p.evaluate(({ lists, now }) => {
    const { e, gl } = TT.make();
    const shot = (fx) => {
      const c = { id: 'c', k: 'gen', g: 'plasma', an: {}, fx };
      e.setState({ res: [160, 90], t0: now - 100, bpm: 120, master: 1, L: [{ id: 'l', act: 'c', start: 1, op: 1, tr: { t: 0, d: 0 }, banks: [[c]], fx: [] }] });
      e.frame(0, now, null);
      return TT.pixels(gl).p;
    };
    e.setAudio({ bass: 0.5 });
    const ref = shot([]);
    const out = lists.map((fx) => {
      const q = shot(fx);
      let d = 0;
      for (let i = 0; i < q.length; i++) d += Math.abs(q[i] - ref[i]);
      return d / q.length;
    });
    return { out, err: gl.getError() };
  }, { lists, now: NOW });
}

test('every effect runs and changes the test picture', async () => {
  const p = await page();
  const keys = await p.evaluate(() => Object.keys(QZ.FX).filter((k) => k !== 'none'));
  assert.equal(keys.length, 30);
  const { out, err } = await diffs(p, keys.map((t) => [{ t, a: 0.8, an: {} }]));
  assert.equal(err, 0);
  keys.forEach((k, i) => assert.ok(out[i] > 0.5, `${k} changed the picture by ${out[i]}`));
  assert.deepEqual(p.errors, []);
});

test('effects switched off, unknown or "none" are passed over', async () => {
  const p = await page();
  const inv = { t: 'inv', a: 1, an: {} };
  const { out } = await diffs(p, [
    [{ t: 'inv', a: 1, an: {}, off: true }],
    [{ t: 'nada', a: 1, an: {} }, { t: 'none', a: 1, an: {} }],
    [{ t: 'constructor', a: 1, an: {} }, { t: 'toString', a: 1, an: {} }],
    [inv, { t: 'kal', a: 0.7, an: {}, off: true }, inv], // the two inversions cancel out
    [{ t: 'bri', a: 0.5, an: {} }, { t: 'con', a: 1 / 3, an: {} }, { t: 'sat', a: 1 / 3, an: {} }], // neutral amounts
  ]);
  assert.deepEqual(out.map((d) => d < 0.3), [true, true, true, true, true], `diffs ${out}`);
});

test('lists run clip, layer, group, composition in that order, with extra parameters', async () => {
  const p = await page();
  const g = group({ fx: [{ t: 'bri', a: 0.75, an: {} }] });
  const S = show([layer([clip('color', { fx: [{ t: 'bri', a: 0.25, an: {} }] })], { group: g.id, fx: [{ t: 'inv', a: 1, an: {} }] })], {
    res: [16, 9], groups: [g], fx: [{ t: 'bri', a: 0.25, an: {} }],
  });
  // "Contorno" with only its outline kept: a flat picture has no edges, so nothing is left.
  const S2 = show([layer([clip('color', { fx: [{ t: 'cont', a: 0.5, an: {}, bg: 0 }] })])], { res: [16, 9] });
  const S3 = show([layer([clip('color', { fx: [{ t: 'cont', a: 0.5, an: {} }] })])], { res: [16, 9] });
  const got = await p.evaluate(({ shows, now }) => {
    const { e, gl } = TT.make();
    return shows.map((S) => { e.setState(S); e.frame(0, now, null); return TT.at(gl, 8, 4); });
  }, { shows: [S, S2, S3], now: NOW });
  const c = solid(0, 0.25); // clip: halved
  const want = q8(q8(q8(c.map((v) => 1 - v)).map((v) => v * 1.5)).map((v) => v * 0.5)); // layer, group, composition
  near(got[0], [...bytes(want), 255], 2, 'order');
  assert.deepEqual(got[1], [0, 0, 0, 255]);
  near(got[2], [...bytes(solid(0)), 255], 2, 'outline over the picture');
});

test('"Estrobo" makes a layer transparent half of each beat; on the composition it gives black', async () => {
  const p = await page();
  const strobe = [{ t: 'strobe', a: 0, an: {} }];
  const shows = [0.25, 0.75].flatMap((phase) => [
    show([layer([clip('color', { hue: 0.5 })]), layer([clip('color')], { fx: strobe })], { res: [16, 9], t0: NOW - phase * 500 }),
    show([layer([clip('color')])], { res: [16, 9], t0: NOW - phase * 500, fx: strobe }),
  ]);
  const got = await p.evaluate(({ shows, now }) => {
    const { e, gl } = TT.make();
    return shows.map((S) => { e.setState(S); e.frame(0, now, null); return TT.at(gl, 8, 4); });
  }, { shows, now: NOW });
  near(got[0], [...bytes(solid(0)), 255], 2, 'first half of the beat: the layer');
  near(got[1], [...bytes(solid(0)), 255], 2, 'composition, first half');
  near(got[2], [...bytes(solid(0.5)), 255], 2, 'second half: the layer below shows');
  assert.deepEqual(got[3], [0, 0, 0, 255]);
  // At amount 1 it flashes 8 times a beat: on for the first half of each eighth.
  const fast = [[0.03, true], [0.09, false], [0.14, true], [0.2, false]];
  const full = await p.evaluate(({ shows, now }) => {
    const { e, gl } = TT.make();
    return shows.map((S) => { e.setState(S); e.frame(0, now, null); return TT.at(gl, 8, 4); });
  }, { shows: fast.map(([phase]) => show([layer([clip('color')])], { res: [16, 9], t0: NOW - phase * 500, fx: [{ t: 'strobe', a: 1, an: {} }] })), now: NOW });
  fast.forEach(([phase, on], i) => {
    if (on) near(full[i], [...bytes(solid(0)), 255], 2, `amount 1, beat phase ${phase}: the picture`);
    else assert.deepEqual(full[i], [0, 0, 0, 255], `amount 1, beat phase ${phase}: black`);
  });
});

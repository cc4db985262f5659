'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts, plain } = require('./lib/scripts');

const { QZ } = loadScripts(['fxextra.js', 'engine.js']);
const A0 = { bass: 0, mid: 0, high: 0, knobs: [] };
const near = (a, b, msg) => assert.ok(Math.abs(a - b) < 1e-9, `${msg}: ${a} != ${b}`);

test('animVal follows each wave from the value towards `to`', () => {
  // [animation, beat count, audio, expected value] for a field at 0 moving to 1
  const cases = [
    [{ m: 1, b: 4 }, 1, A0, 0.25],
    [{ m: 2, b: 4 }, 1, A0, 0.75],
    [{ m: 3, b: 4 }, 0, A0, 0], // on every fourth beat at the value
    [{ m: 3, b: 4 }, 2, A0, 1], // two beats later at `to`
    [{ m: 3, b: 4 }, 4, A0, 0],
    [{ m: 4, b: 2 }, 1, A0, 1],
    [{ m: 5, b: 1 }, 7, A0, 1], // at `to` on each beat
    [{ m: 5, b: 1 }, 7.5, A0, 0.25], // (1 - phase)^2
    [{ m: 5 }, 0.5, A0, 0.25], // missing b counts as 1
    [{ m: 6 }, 0, { bass: 0.8 }, 1], // capped
    [{ m: 6 }, 0, { bass: 0.5 }, 0.7],
    [{ m: 7 }, 0, { mid: 0.5 }, 0.7],
    [{ m: 8 }, 0, { high: 0.5 }, 0.9],
    [{ m: 9 }, 0, { knobs: [0.3] }, 0.3],
    [{ m: 16 }, 0, { knobs: [0, 0, 0, 0, 0, 0, 0, 0.6] }, 0.6],
    [{ m: 12 }, 0, { knobs: [0.5] }, 0], // a knob the show does not have
    [{ m: 0 }, 3, A0, 0], // mode 0 leaves the value
    [{ m: 17 }, 3, A0, 0],
  ];
  for (const [an, tb, audio, want] of cases) {
    const o = { v: 0, an: { v: { ...an, to: 1 } } };
    near(QZ.animVal(o, 'v', 9, tb, audio), want, JSON.stringify([an, tb]));
  }
});

test('animVal defaults, downward movement and a missing `to`', () => {
  near(QZ.animVal({}, 's', 1, 0, A0), 1, 'missing field takes the default');
  near(QZ.animVal({ op: 0 }, 'op', 1, 0, A0), 0, '0 is a value');
  near(QZ.animVal({ op: null }, 'op', 1, 0, A0), 1, 'null takes the default');
  near(QZ.animVal({ op: 1, an: { op: { m: 1, b: 4, to: 0.2 } } }, 'op', 1, 2, A0), 0.6, 'downwards');
  near(QZ.animVal({ op: 0.4, an: { op: { m: 4, b: 1 } } }, 'op', 1, 0.5, A0), 0.4, 'no `to`');
  near(QZ.animVal({ a: 0.5, an: { a: { m: 1, b: 4, to: 1 } } }, 'a', 0.5, -1, A0), 0.875, 'phase kept in 0..1');
});

test('transitionOf: the incoming clip\'s own transition, else the layer\'s', () => {
  const layer = (clip, act) => ({ act, tr: { t: 2, d: 0.8 }, banks: [[clip]] });
  const cases = [
    [{ id: 'c', tr: -1, trd: 0.5 }, 'c', { t: 2, d: 0.8 }],
    [{ id: 'c', tr: 0, trd: 0.5 }, 'c', { t: 0, d: 0.5 }],
    [{ id: 'c', tr: 5, trd: 1.5 }, 'c', { t: 5, d: 1.5 }],
    [{ id: 'c', tr: 5 }, 'c', { t: 5, d: 0.8 }],
    [{ id: 'c', tr: 5, trd: 1.5 }, null, { t: 2, d: 0.8 }], // a stop uses the layer's
  ];
  for (const [clip, act, want] of cases) assert.deepEqual(plain(QZ.transitionOf(layer(clip, act))), want);
});

test('progress of a layer transition', () => {
  const l = (tr, start, clipTr = -1) => ({ act: 'c', start, tr, banks: [[{ id: 'c', tr: clipTr }]] });
  const cases = [
    [l({ t: 1, d: 0.5 }, 1000), 1250, 0.5],
    [l({ t: 1, d: 0.5 }, 1000), 900, 0], // launch stamped ahead of time
    [l({ t: 1, d: 0.5 }, 1000), 9000, 1],
    [l({ t: 0, d: 0.5 }, 1000), 1000, 1], // cut
    [l({ t: 1, d: 0 }, 1000), 1000, 1], // no duration
    [l({ t: 1, d: 0.5 }, 1000, 0), 1000, 1], // the clip's own cut wins over the layer's fade
    [{ act: null, start: 0, banks: [[]] }, 5, 1], // no transition at all
  ];
  for (const [layer, now, want] of cases) near(QZ.progress(layer, now), want, JSON.stringify(layer.tr));
});

test('segment of a video', () => {
  const cases = [
    [{ in: 0.2, out: 0.6 }, 10, 120, { a: 2, z: 6, len: 4, rate: 1 }],
    [{ in: 0.9, out: 0.9 }, 10, 120, { a: 9, z: 9, len: 0.05, rate: 1 }],
    [{ in: 0.9, out: 0.9, sync: 4 }, 10, 120, { a: 9, z: 9, len: 0.05, rate: 0.0625 }],
    [{ sync: 8 }, 6, 120, { a: 0, z: 6, len: 6, rate: 1.5 }], // lasts 4 s whatever its length
    [{ sync: 4 }, 100, 120, { a: 0, z: 100, len: 100, rate: 16 }],
    [{ sp: 2 }, 10, 120, { a: 0, z: 10, len: 10, rate: 2 }],
    [{ sp: 0 }, 10, 120, { a: 0, z: 10, len: 10, rate: 1 }],
  ];
  for (const [c, dur, bpm, want] of cases) {
    const got = QZ.segment(c, dur, bpm);
    for (const k of Object.keys(want)) near(got[k], want[k], `${JSON.stringify(c)} ${k}`);
  }
});

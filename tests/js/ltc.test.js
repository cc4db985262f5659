'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { createLtcDecoder, formatTc, tcFrames } = require('../../src/ltc.js');
const QZExtras = require('../../src/extras.js');
const { ltcSignal } = require('./lib/ltcgen');

const same = (a, b) => a.h === b.h && a.m === b.m && a.s === b.s && a.f === b.f;

function decode(sig, rate, block = 1024) {
  const got = [];
  const process = createLtcDecoder(rate, (fr) => got.push(fr));
  for (let i = 0; i < sig.length; i += block) process(sig.subarray(i, i + block));
  return got;
}

test('tcFrames and formatTc', () => {
  const cases = [['00:01:30:00', 30, 2700], ['1:02:03;04', 25, 3723 * 25 + 4], ['00:60:00:00', 30, null],
    ['00:00:10:30', 30, null], [' 00:00:10:00 ', 30, 300], ['00:00:10:29', 25, null], ['123:00:00:00', 30, null],
    ['99:59:59:23', 24, (99 * 3600 + 59 * 60 + 59) * 24 + 23], ['00:00:10', 30, null], ['', 30, null]];
  for (const [t, fps, want] of cases) assert.equal(tcFrames(t, fps), want, t);
  assert.equal(formatTc({ h: 1, m: 2, s: 3, f: 4 }), '01:02:03:04');
});

// Real LTC at the common rates and sample rates, both polarities, through
// 1024-sample blocks as the page's processor hands them over.
test('LTC decodes every frame at 24, 25, 29.97 and 30 fps, 44.1 and 48 kHz, either polarity', () => {
  for (const [fps, want] of [[24, 24], [25, 25], [30000 / 1001, 30], [30, 30]]) {
    for (const rate of [44100, 48000]) {
      for (const invert of [false, true]) {
        const start = { h: 23, m: 59, s: 58, f: 0 };
        const { samples, frames } = ltcSignal({ fps, rate, start, count: Math.round(fps * 3), invert, seed: rate + fps });
        const got = decode(samples, rate);
        const label = `${fps.toFixed(2)} fps ${rate} Hz ${invert ? 'inverted' : 'upright'}`;
        // A bit is timed by the edges around it, so the signal's very first and
        // last frames (cut by silence) may go; every frame between must come, in order.
        const from = got.length && same(got[0], frames[0]) ? 0 : 1;
        const inner = frames.slice(from, frames.length - 1);
        assert.ok(got.length === inner.length || got.length === inner.length + 1, `${label}: ${got.length} of ${frames.length}`);
        got.forEach((g, i) => assert.ok(same(g, frames[from + i]), `${label}: frame ${i} ${formatTc(g)} vs ${formatTc(frames[from + i])}`));
        assert.ok(got.every((g) => g.fps === want), `${label}: fps ${[...new Set(got.map((g) => g.fps))]}`);
      }
    }
  }
});

test('noise, silence and a quiet signal give no frames', () => {
  const rate = 48000;
  const noise = new Float32Array(rate * 2);
  let r = 7;
  for (let i = 0; i < noise.length; i++) { r = (r * 1103515245 + 12345) % 2147483648; noise[i] = (r / 2147483648 - 0.5) * 0.8; }
  assert.equal(decode(noise, rate).length, 0);
  assert.equal(decode(new Float32Array(rate), rate).length, 0);
  const { samples } = ltcSignal({ fps: 25, rate, start: { h: 0, m: 0, s: 0, f: 0 }, count: 25, level: 0.01, noise: 0 });
  assert.equal(decode(samples, rate).length, 0);
});

// The control window's cue step over a decoded signal: a mark fires once
// when the code passes it, again after a rewind, never across a big jump.
test('cue marks over a decoded 25 fps signal fire once each', () => {
  const rate = 48000;
  const marks = [{ tc: '00:00:10:00', id: 'a' }, { tc: '00:00:10:00', id: 'b' }, { tc: '00:00:11:12', id: 'c' },
    { tc: '00:00:10:29', id: 'never' }];
  let prev = null;
  const fired = [];
  const play = (start, count) => {
    const { samples } = ltcSignal({ fps: 25, rate, start, count, seed: count });
    for (const fr of decode(samples, rate)) {
      const n = tcFrames(formatTc(fr), fr.fps);
      fired.push(...QZExtras.cueStep(marks, prev, n, fr.fps, tcFrames));
      prev = n;
    }
  };
  play({ h: 0, m: 0, s: 9, f: 20 }, 60); // through 10:00 and 11:12
  assert.deepEqual(fired, ['a', 'b', 'c']);
  play({ h: 0, m: 0, s: 5, f: 0 }, 10); // rewind: nothing
  assert.deepEqual(fired, ['a', 'b', 'c']);
  play({ h: 0, m: 0, s: 20, f: 0 }, 5); // jump forward over the marks: nothing
  assert.deepEqual(fired, ['a', 'b', 'c']);
  prev = null;
  play({ h: 0, m: 0, s: 9, f: 24 }, 3); // 09:24 -> 10:00 after a restart: the first frame only sets the reference
  assert.deepEqual(fired, ['a', 'b', 'c', 'a', 'b']);
});

test('cueStep: first frame, standstill, backwards, two-second limit', () => {
  const m = [{ tc: '00:00:10:00', id: 'x' }];
  const at = (t) => tcFrames(t, 30);
  assert.deepEqual(QZExtras.cueStep(m, null, at('00:00:10:00'), 30, tcFrames), []);
  assert.deepEqual(QZExtras.cueStep(m, at('00:00:09:29'), at('00:00:10:00'), 30, tcFrames), ['x']);
  assert.deepEqual(QZExtras.cueStep(m, at('00:00:10:00'), at('00:00:10:00'), 30, tcFrames), []);
  assert.deepEqual(QZExtras.cueStep(m, at('00:00:11:00'), at('00:00:10:00'), 30, tcFrames), []);
  assert.deepEqual(QZExtras.cueStep(m, at('00:00:08:00'), at('00:00:10:00'), 30, tcFrames), ['x']);
  assert.deepEqual(QZExtras.cueStep(m, at('00:00:07:29'), at('00:00:10:00'), 30, tcFrames), []);
});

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

test('noise, silence, a quiet signal and a frame field past the rate give no frames', () => {
  const rate = 48000;
  const noise = new Float32Array(rate * 2);
  let r = 7;
  for (let i = 0; i < noise.length; i++) { r = (r * 1103515245 + 12345) % 2147483648; noise[i] = (r / 2147483648 - 0.5) * 0.8; }
  assert.equal(decode(noise, rate).length, 0);
  assert.equal(decode(new Float32Array(rate), rate).length, 0);
  const { samples } = ltcSignal({ fps: 25, rate, start: { h: 0, m: 0, s: 0, f: 0 }, count: 25, level: 0.01, noise: 0 });
  assert.equal(decode(samples, rate).length, 0);
  // A frame field of 25 at 25 fps is no frame; its neighbours still are.
  const codes = [20, 21, 25, 25, 22, 23].map((f) => ({ h: 0, m: 0, s: 1, f }));
  const got = decode(ltcSignal({ fps: 25, rate, codes }).samples, rate).map((g) => g.f);
  assert.ok(got.includes(21) && got.includes(22) && !got.includes(25), String(got));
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

// Blocks lost on their way (a busy page, a late callback) arrive numbered by
// their first sample: frames come only from unbroken audio, in order, at the
// signal's rate, and never with a time the code did not carry.
test('with 10, 30 and 50 % of the blocks lost, every frame read is one the code carried', () => {
  const rate = 48000;
  for (const [fps, want] of [[24, 24], [25, 25], [30000 / 1001, 30], [30, 30]]) {
    const { samples, frames } = ltcSignal({ fps, rate, start: { h: 0, m: 0, s: 58, f: 0 }, count: Math.round(fps * 8), seed: 3 });
    const place = new Map(frames.map((f, i) => [formatTc(f), i]));
    for (const lose of [0.1, 0.3, 0.5]) {
      let r = 977 + Math.round(lose * 100 + fps);
      const rnd = () => { r = (r * 1103515245 + 12345) % 2147483648; return r / 2147483648; };
      const got = [];
      const process = createLtcDecoder(rate, (fr) => got.push(fr));
      for (let at = 0; at < samples.length; at += 1024) if (rnd() >= lose) process(samples.subarray(at, at + 1024), at);
      const label = `${fps.toFixed(2)} fps, ${lose * 100} % lost`;
      let last = -1;
      for (const g of got) {
        const i = place.get(formatTc(g));
        assert.ok(i !== undefined && i > last, `${label}: ${formatTc(g)} after ${last >= 0 ? formatTc(frames[last]) : 'nothing'}`);
        assert.equal(g.fps, want, label);
        last = i;
      }
      // Frames between the losses still come.
      assert.ok(got.length >= frames.length * (lose < 0.2 ? 0.5 : 0.05), `${label}: ${got.length} of ${frames.length}`);
    }
  }
});

test('numbered blocks without a loss read exactly as unnumbered ones; a loss inside a frame costs that frame', () => {
  const rate = 44100;
  const { samples, frames } = ltcSignal({ fps: 25, rate, start: { h: 1, m: 2, s: 3, f: 0 }, count: 20, seed: 9 });
  const got = [];
  const process = createLtcDecoder(rate, (fr) => got.push(formatTc(fr)));
  for (let at = 0; at < samples.length; at += 1024) process(samples.subarray(at, at + 1024), at);
  assert.deepEqual(got, decode(samples, rate).map(formatTc));
  // 100 samples cut from the middle of frame 10: frames 10 and 11 (whose
  // first edge is timed from the cut) are lost, the rest come.
  const cell = rate / (80 * 25);
  const cut = Math.round(0.05 * rate + cell * 80 * 10.5);
  const lossy = [];
  const p2 = createLtcDecoder(rate, (fr) => lossy.push(formatTc(fr)));
  p2(samples.subarray(0, cut), 0);
  p2(samples.subarray(cut + 100), cut + 100);
  const want = frames.map(formatTc);
  assert.ok(!lossy.includes(want[10]), lossy.join(' '));
  assert.deepEqual(lossy.filter((t) => !want.includes(t)), []);
  assert.ok(lossy.includes(want[12]) && lossy.includes(want[9]), lossy.join(' '));
});

// The reader in the control window: a frame that jumps is believed only once
// the next frame follows it.
test('a jump is shown and moves the reference only when the next frame confirms it; a lone misread does nothing', () => {
  const S = { cues: [{ tc: '00:00:10:00', id: 'ten' }, { tc: '00:03:00:00', id: 'three' }, { tc: '00:00:21:00', id: 'late' }] };
  const fired = [];
  const ex = QZExtras({ getState: () => S, exec: (id, v) => fired.push([id, v]), QZB: { desk: false },
    QZLtc: require('../../src/ltc.js'), now: () => 0 });
  const steps = [
    // [frame at 25 fps, time shown after it, marks fired by it]
    ['00:00:09:22', '', []], // the first frame only starts: nothing shown yet
    ['00:00:09:23', '00:00:09:23', []],
    ['00:03:00:00', '00:00:09:23', []], // a misread far ahead: not shown, its mark does not fire
    ['00:00:09:24', '00:00:09:24', []],
    ['00:00:10:00', '00:00:10:00', ['ten']],
    ['00:00:02:00', '00:00:10:00', []], // another misread, backwards
    ['00:00:10:01', '00:00:10:01', []],
    ['00:00:08:00', '00:00:10:01', []], // a real rewind: confirmed by the next frame
    ['00:00:08:01', '00:00:08:01', []],
    ['00:00:09:24', '00:00:08:01', []], // a skip ahead waits for the next frame...
    ['00:00:10:00', '00:00:10:00', ['ten']], // ...which fires the mark it passed
    ['00:00:20:24', '00:00:10:00', []], // a real jump forward over a mark...
    ['00:00:21:00', '00:00:21:00', ['late']], // ...then the code runs on from it
  ];
  for (const [t, shown, want] of steps) {
    const [h, m, s, f] = t.split(':').map(Number);
    fired.length = 0;
    ex.onTimecode({ h, m, s, f, fps: 25 });
    assert.deepEqual([ex.tc.tcNow, fired.map((x) => x[0])], [shown, want], t);
  }
  assert.equal(QZExtras.steady(null, 5, 25), false);
  assert.deepEqual([[10, 10], [10, 60], [10, 61], [10, 9]].map(([p, n]) => QZExtras.steady(p, n, 25)), [true, true, false, false]);
});

// Lost sound can splice two frames into a time a little ahead of the code.
test('a frame that skips ahead waits for the next: a misread fires nothing, a real skip fires the marks it passed', () => {
  const S = { cues: ['00:00:10:00', '00:00:10:01', '00:00:10:03', '00:00:10:04'].map((tc, i) => ({ tc, id: 'm' + (i + 1) })) };
  const fired = [];
  const ex = QZExtras({ getState: () => S, exec: (id) => fired.push(id), QZB: { desk: false },
    QZLtc: require('../../src/ltc.js'), now: () => 0 });
  const steps = [
    // [frame at 25 fps, time shown after it, marks fired by it]
    ['00:00:09:23', '', []],
    ['00:00:09:24', '00:00:09:24', []],
    ['00:00:10:02', '00:00:09:24', []], // a misread a little ahead: nothing yet
    ['00:00:10:00', '00:00:10:00', ['m1']], // the code goes on: each mark once, in order
    ['00:00:10:01', '00:00:10:01', ['m2']],
    ['00:00:10:03', '00:00:10:01', []], // frame 10:02 lost...
    ['00:00:10:04', '00:00:10:04', ['m3', 'm4']], // ...the next confirms the skip and fires what it passed
    ['00:00:10:05', '00:00:10:05', []],
    ['00:00:10:05', '00:00:10:05', []], // standing still
  ];
  for (const [t, shown, want] of steps) {
    const [h, m, s, f] = t.split(':').map(Number);
    fired.length = 0;
    ex.onTimecode({ h, m, s, f, fps: 25 });
    assert.deepEqual([ex.tc.tcNow, fired], [shown, want], t);
  }
});

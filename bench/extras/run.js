#!/usr/bin/env node
// Costs of the extras module's per-frame and per-block work, medians of `runs`:
//   sampleUs     one DMX frame from a 64 x 36 picture with 64 RGBW fixtures
//                (the pixel look-up and channel values; the 64 x 36 copy
//                itself is the web view's drawImage/getImageData)
//   ltcRealtime  seconds of 48 kHz LTC (25 fps) decoded per second of work,
//                fed in the page's 1024-sample blocks
//   node bench/extras/run.js [runs=15]
'use strict';
const QZExtras = require('../../src/extras.js');
const { createLtcDecoder } = require('../../src/ltc.js');
const { ltcSignal } = require('../../tests/js/lib/ltcgen');

const RUNS = Number(process.argv[2]) || 15;
const median = (a) => a.slice().sort((x, y) => x - y)[Math.floor(a.length / 2)];

const px = new Uint8ClampedArray(64 * 36 * 4);
for (let i = 0; i < px.length; i++) px[i] = (i * 37) % 256;
const fixtures = [];
for (let i = 0; i < 64; i++) fixtures.push({ type: 'RGBW', ch: 1 + i * 4, x: (i % 16 + 0.5) / 16, y: (Math.floor(i / 16) + 0.5) / 4 });

const sample = [];
for (let r = 0; r < RUNS; r++) {
  const n = 2000;
  const t = process.hrtime.bigint();
  let keep = 0;
  for (let i = 0; i < n; i++) keep += QZExtras.sample(fixtures, px).frame.length;
  sample.push(Number(process.hrtime.bigint() - t) / 1e3 / n);
  if (keep !== n * 256) throw new Error('frame length ' + keep / n);
}

const rate = 48000;
const seconds = 20;
const { samples } = ltcSignal({ fps: 25, rate, start: { h: 1, m: 0, s: 0, f: 0 }, count: 25 * seconds });
const ltc = [];
for (let r = 0; r < RUNS; r++) {
  let frames = 0;
  const process1 = createLtcDecoder(rate, () => frames++);
  const t = process.hrtime.bigint();
  for (let i = 0; i < samples.length; i += 1024) process1(samples.subarray(i, i + 1024));
  const s = Number(process.hrtime.bigint() - t) / 1e9;
  if (frames < 25 * seconds - 2) throw new Error('decoded ' + frames);
  ltc.push((samples.length / rate) / s);
}

console.log(JSON.stringify({ sampleUs: Math.round(median(sample) * 100) / 100, fixtures: 64,
  ltcRealtime: Math.round(median(ltc)), rate }));

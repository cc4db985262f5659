'use strict';
// SMPTE LTC writer for tests and benchmarks: biphase-mark audio the way a
// hardware generator puts it out (finite rise time, a little noise), at any
// frame rate and sample rate, either polarity.

function bitsOf(tc, fps, userSeed) {
  const b = new Array(80).fill(0);
  const put = (from, width, v) => { for (let i = 0; i < width; i++) b[from + i] = (v >> i) & 1; };
  put(0, 4, tc.f % 10); put(8, 2, Math.floor(tc.f / 10));
  put(16, 4, tc.s % 10); put(24, 3, Math.floor(tc.s / 10));
  put(32, 4, tc.m % 10); put(40, 3, Math.floor(tc.m / 10));
  put(48, 4, tc.h % 10); put(56, 2, Math.floor(tc.h / 10));
  // User bits: something other than zeros, as real sources carry dates or reel numbers.
  for (const at of [4, 12, 20, 28, 36, 44, 52, 60]) put(at, 4, (userSeed + at * 7) % 10);
  if (Math.round(fps) === 30 && fps !== 30) b[10] = 1; // drop-frame flag
  const sync = [0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1];
  for (let i = 0; i < 16; i++) b[64 + i] = sync[i];
  // Polarity correction bit: an even number of zeros keeps every frame's start edge the same way.
  const pc = Math.round(fps) === 25 ? 59 : 27;
  const zeros = b.filter((v) => v === 0).length - (b[pc] === 0 ? 1 : 0);
  b[pc] = zeros % 2 ? 1 : 0;
  return b;
}

function nextTc(tc, base) {
  const t = Object.assign({}, tc);
  if (++t.f >= base) { t.f = 0; if (++t.s >= 60) { t.s = 0; if (++t.m >= 60) { t.m = 0; t.h = (t.h + 1) % 24; } } }
  return t;
}

// Frames counted from `start` ({h, m, s, f}); returns {samples: Float32Array, frames: [tc...]}.
// Leading and trailing silence of `pad` seconds; `invert` flips the polarity;
// `codes` ([{h, m, s, f}...]) are sent as they are instead of counting.
function ltcSignal({ fps, rate, start, count, invert = false, level = 0.5, pad = 0.05, noise = 0.005, seed = 1, codes = null }) {
  if (codes) { start = codes[0]; count = codes.length; }
  const base = Math.round(fps);
  const cell = rate / (80 * fps);
  const padN = Math.round(pad * rate);
  const n = padN * 2 + Math.ceil(cell * 80 * count) + 2;
  const out = new Float32Array(n);
  const frames = [];
  let tc = Object.assign({}, start);
  let level0 = invert ? -1 : 1;
  let t = 0; // position in cells
  const edges = [];
  for (let k = 0; k < count; k++) {
    frames.push(tc);
    for (const bit of bitsOf(tc, fps, seed + k)) {
      edges.push(t);
      if (bit) edges.push(t + 0.5);
      t += 1;
    }
    tc = codes ? codes[k + 1] : nextTc(tc, base);
  }
  // Square wave, then a one-pole low pass (about 25 µs rise) and a little noise.
  let e = 0;
  let y = 0;
  let s = level0;
  const a = Math.exp(-1 / (25e-6 * rate));
  let r = seed * 2654435761 % 4294967296;
  const rnd = () => { r = (r * 1664525 + 1013904223) % 4294967296; return r / 4294967296 - 0.5; };
  for (let i = 0; i < n; i++) {
    let target = 0;
    const c = (i - padN) / cell;
    if (i >= padN && c < t) {
      while (e < edges.length && edges[e] <= c) { s = -s; e++; }
      target = s * level;
    }
    y = a * y + (1 - a) * target;
    out[i] = y + noise * 2 * rnd();
  }
  return { samples: out, frames };
}

module.exports = { ltcSignal, bitsOf };

// JavaScript twins of the shared shader functions, for pixel read-back checks.
'use strict';
const TAU = 6.2831853;
const pal = (x) => [0, 0.33, 0.67].map((d) => 0.5 + 0.5 * Math.cos(TAU * (x + d)));
function hs(c, a) {
  const k = 0.57735;
  const ca = Math.cos(a);
  const sa = Math.sin(a);
  const cr = [k * (c[2] - c[1]), k * (c[0] - c[2]), k * (c[1] - c[0])];
  const kd = k * (c[0] + c[1] + c[2]);
  return c.map((v, i) => v * ca + cr[i] * sa + k * kd * (1 - ca));
}
const clamp01 = (v) => Math.min(1, Math.max(0, v));
const bytes = (c) => c.map((v) => Math.round(clamp01(v) * 255));
const luma = (c) => 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
module.exports = { TAU, pal, hs, clamp01, bytes, luma };

// What an 8-bit render target keeps of a colour.
const q8 = (c) => c.map((v) => Math.round(clamp01(v) * 255) / 255);
// The "Color sólido" generator at hue h (bass 0), through "Brillo" at amount a.
function solid(h, a) {
  const c = q8(hs([1, 0.12, 0.45], TAU * h).map((v) => v * 0.8));
  return a === undefined ? c : q8(c.map((v) => v * 2 * a));
}
// Blend result r(b, s) of each blend mode, per channel.
const BLEND = [
  (b, s) => s, (b, s) => b + s, (b, s) => 1 - (1 - b) * (1 - s), (b, s) => b * s,
  (b, s) => Math.abs(b - s), Math.min, Math.max, (b, s) => Math.max(b - s, 0),
  (b, s) => (b < 0.5 ? 2 * b * s : 1 - 2 * (1 - b) * (1 - s)),
  (b, s) => (1 - 2 * s) * b * b + 2 * s * b, (b, s) => Math.min(b / Math.max(1 - s, 0.001), 1),
];
// A layer of colour s at opacity op blended over an opaque base b.
const over = (b, s, op, mode = 0) => q8(b.map((bv, i) => clamp01(BLEND[mode](bv, s[i])) * op + bv * (1 - op)));
module.exports.q8 = q8;
module.exports.solid = solid;
module.exports.BLEND = BLEND;
module.exports.over = over;

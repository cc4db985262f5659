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

#!/usr/bin/env node
// Warp geometry timings in node: unwarp of 10^5 screen points on a perspective
// slice and on the largest curved mesh, and mesh generation for the largest
// grid (8 x 8, curves: 64 x 64 cells of the mapper).
//   node bench/mapping/run.js [points=100000]
'use strict';
const { loadScripts } = require('../../tests/js/lib/scripts');
const { report } = require('../lib/timing');

const N = Number(process.argv[2]) || 100000;
const M = loadScripts(['mapping.js']).QZMap;

function slice(nx, ny, curve) {
  const s = M.newSlice();
  s.nx = nx; s.ny = ny; s.curve = curve;
  s.pts = M.gridPoints(nx, ny).map(([x, y]) => [0.1 + 0.8 * x + 0.04 * Math.sin(5 * y), 0.1 + 0.8 * y + 0.03 * Math.cos(4 * x)]);
  if (nx === 1) s.pts = [[0.2, 0.1], [0.8, 0.2], [0.1, 0.9], [0.9, 0.8]];
  return s;
}

// Screen points inside the slice, made from known slice coordinates.
function targets(s, n) {
  const out = new Float64Array(2 * n);
  for (let k = 0; k < n; k++) {
    const p = M.warp(s, ((k * 0.618034) % 1) * 0.98 + 0.01, ((k * 0.381966) % 1) * 0.98 + 0.01);
    out[2 * k] = p[0]; out[2 * k + 1] = p[1];
  }
  return out;
}

function timeUnwarp(s) {
  const t = targets(s, N);
  let worst = 0;
  for (let k = 0; k < 2000; k++) M.unwarp(s, t[2 * k], t[2 * k + 1]); // JIT warm-up
  const t0 = process.hrtime.bigint();
  for (let k = 0; k < N; k++) {
    const [u, v] = M.unwarp(s, t[2 * k], t[2 * k + 1]);
    if (k % 97 === 0) {
      const p = M.warp(s, u, v);
      worst = Math.max(worst, Math.hypot(p[0] - t[2 * k], p[1] - t[2 * k + 1]));
    }
  }
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  return { points: N, total_ms: +ms.toFixed(1), per_call_us: +(ms * 1000 / N).toFixed(2), worst_error: worst };
}

// The mapper's mesh: max(24, nx*8) x max(24, ny*8) cells, a warp per grid point.
function timeMesh(s, reps) {
  const cols = Math.max(24, s.nx * 8); const rows = Math.max(24, s.ny * 8);
  let sum = 0;
  for (let k = 0; k < 20000; k++) sum += M.warp(s, (k % 97) / 97, (k % 89) / 89)[0]; // JIT warm-up
  const t0 = process.hrtime.bigint();
  for (let r = 0; r < reps; r++) {
    for (let j = 0; j <= rows; j++) for (let i = 0; i <= cols; i++) sum += M.warp(s, i / cols, j / rows)[0];
  }
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  return { cells: cols + 'x' + rows, per_mesh_ms: +(ms / reps).toFixed(3), check: sum > 0 };
}

const res = {
  unwarp_perspective: timeUnwarp(slice(1, 1, false)),
  unwarp_mesh8x8_curve: timeUnwarp(slice(8, 8, true)),
  unwarp_mesh8x8_straight: timeUnwarp(slice(8, 8, false)),
  mesh_8x8_curve: timeMesh(slice(8, 8, true), 50),
  mesh_1x1_perspective: timeMesh(slice(1, 1, false), 200),
  resample_to_8x8_curve_ms: (() => {
    const t0 = process.hrtime.bigint();
    for (let r = 0; r < 200; r++) M.resample(slice(4, 4, true), 8, 8);
    return +(Number(process.hrtime.bigint() - t0) / 1e6 / 200).toFixed(4);
  })(),
  node: process.version,
};
report('mapping', res);

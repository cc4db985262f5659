#!/usr/bin/env node
// Undo history timings at the largest show (16 layers x 100 columns x 16
// banks, every cell a clip with two effects): one `record` + `flush` after a
// small change, and one undo (which restores the whole show). Medians of
// `runs` rounds, in milliseconds.
//   node bench/edit/run.js [runs=40] [banks=16]
'use strict';
const { control } = require('../../tests/js/lib/control');

const RUNS = Number(process.argv[2]) || 40;
const BANKS = Number(process.argv[3]) || 16;

const w = control({ ids: ['toast', 'undoBtn', 'redoBtn'] });
const { app } = w;
app.start();
const S = app.state();
while (S.L.length < 16) app.addLayer();
while (S.cols < 100) app.addCol();
while (S.banks.length < BANKS) app.addBank();
const gens = ['plasma', 'tunel', 'retro', 'estrellas', 'flor', 'anillos', 'barras', 'flash'];
let n = 0;
for (const l of S.L) {
  for (const row of l.banks) {
    for (let c = 0; c < row.length; c++) {
      const clip = app.gen(gens[n++ % gens.length]);
      clip.fx = [{ t: 'kal', a: 0.5, an: {} }, { t: 'mir', a: 0.3, an: { a: { m: 3, b: 4, to: 1 } } }];
      row[c] = clip;
    }
  }
}
const edit = app.mods.edit;
edit.reset();

const median = (a) => { const s = [...a].sort((x, y) => x - y); return s[Math.floor(s.length / 2)]; };
const ms = (t0) => Number(process.hrtime.bigint() - t0) / 1e6;

const rec = [];
const und = [];
for (let i = 0; i < RUNS + 5; i++) {
  S.L[i % 16].op = (i % 10) / 10 + 0.05;
  let t0 = process.hrtime.bigint();
  edit.record();
  edit.flush();
  const r = ms(t0);
  t0 = process.hrtime.bigint();
  edit.undo();
  const u = ms(t0);
  edit.redo();
  if (i >= 5) { rec.push(r); und.push(u); }
}
const size = require('../../tests/js/lib/scripts').loadScripts(['edit.js']).QZEdit.structure(S).length;
console.log(JSON.stringify({
  layers: S.L.length, cols: S.cols, banks: S.banks.length, clips: n, stepBytes: size,
  recordFlushMs: +median(rec).toFixed(2), undoMs: +median(und).toFixed(2), runs: RUNS,
}));
process.exit(0);

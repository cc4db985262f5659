#!/usr/bin/env node
// Undo history timings at the largest show (16 layers x 100 columns x 16
// banks, every cell a clip with two effects), medians of `runs` rounds in
// milliseconds:
//   recordFlushMs  a small change made a step at once (record + flush), as
//                  when undo follows a change within the merge time
//   stepSliceMs    the longest piece of a step taken by its timer once
//                  changes settle (the steps are taken between frames)
//   stepTotalMs    all pieces of that step together
//   undoMs         one undo (its step back into the show)
//   node bench/edit/run.js [runs=40] [banks=16]
'use strict';
const { control } = require('../../tests/js/lib/control');

const RUNS = Number(process.argv[2]) || 40;
const BANKS = Number(process.argv[3]) || 16;

// Timers run by hand, so that each piece of a step is timed by itself.
const queue = [];
const env = {
  setTimeout: (fn) => { queue.push(fn); return queue.length; },
  clearTimeout: (id) => { if (id) queue[id - 1] = null; },
};
const w = control({ ids: ['toast', 'undoBtn', 'redoBtn'], env });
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

const drop = () => { queue.length = 0; };
// Runs what the timers hold now and what they add, timing each piece.
function runTimers() {
  let longest = 0;
  let total = 0;
  for (let i = 0; i < queue.length; i++) {
    const fn = queue[i];
    if (!fn) continue;
    queue[i] = null;
    const t0 = process.hrtime.bigint();
    fn();
    const t = ms(t0);
    longest = Math.max(longest, t);
    total += t;
  }
  drop();
  return { longest, total };
}

const rec = [];
const und = [];
const slice = [];
const whole = [];
drop();
for (let i = 0; i < RUNS + 5; i++) {
  S.L[i % 16].op = (i % 10) / 10 + 0.05;
  let t0 = process.hrtime.bigint();
  edit.record();
  edit.flush();
  const r = ms(t0);
  drop();
  S.L[(i + 3) % 16].banks[i % BANKS][i % 100].s = 1 + (i % 7) / 10;
  edit.record();
  const { longest, total } = runTimers();
  t0 = process.hrtime.bigint();
  edit.undo();
  const u = ms(t0);
  drop();
  edit.redo();
  drop();
  if (i >= 5) { rec.push(r); und.push(u); slice.push(longest); whole.push(total); }
}
const size = require('../../tests/js/lib/scripts').loadScripts(['edit.js']).QZEdit.structure(S).length;
console.log(JSON.stringify({
  layers: S.L.length, cols: S.cols, banks: S.banks.length, clips: n, stepBytes: size,
  recordFlushMs: +median(rec).toFixed(2), stepSliceMs: +median(slice).toFixed(2), stepTotalMs: +median(whole).toFixed(2),
  undoMs: +median(und).toFixed(2), runs: RUNS,
}));
process.exit(0);

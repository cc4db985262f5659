#!/usr/bin/env node
// Editing, undo, redo, open and save in the real program at the largest show
// (16 layers x 16 banks x 100 columns of generators) against a small one
// (4 layers x 8 columns), with gestures as the keys and buttons give them.
// Needs a display:
//   TRELVIX_BIN=build/trelvix xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" node bench/edit/desk.js [rounds=3]
// Per gesture (Delete, Ctrl+Z, Ctrl+Y, paste, the undo button): `cost`, ms from
// the gesture to the first frame after its work, and `gap`, the longest frame
// interval from the gesture until 3 s later (the undo step and the autosave
// included), medians of the rounds; `idle` is the median frame interval.
// Ratios are taken in the same run: largest / small for the cost, gap / idle.
// Open: a project file of the largest show opened through the Abrir button
// until "Proyecto abierto." (two files of the same size with other clip ids,
// in turn), against a plain JSON.parse of its text plus one rebuild and
// layout of its grid; save: Guardar until "Proyecto guardado.".
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launch, reloadWith } = require('../../tests/desktop/lib/program');
const { waitFor } = require('../../tests/desktop/lib/net');
const { gridShow, LARGEST, SMALL } = require('../../tests/js/lib/shows');
const { pageFrames } = require('../lib/frames');
const { report } = require('../lib/timing');

const ROUNDS = Number(process.argv[2]) || 3;
const SETTLE = 3000;
const GESTURES = ['delete', 'undo', 'redo', 'paste', 'undoButton'];
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];

async function size(s, dims) {
  await reloadWith(s, gridShow(...dims));
  await s.execute(`(${pageFrames})()`);
  // Let start-up work (first autosave, thumbnails) pass, then select a cell.
  await s.run(() => new Promise((ok) => setTimeout(ok, 3000)));
  await s.execute(() => document.querySelector('#grid .cell[data-l="0"][data-c="1"]').click());
  await s.run(() => new Promise((ok) => setTimeout(ok, 1500)));
  const idle = await s.run(() => window.__fr.idle(30));
  const got = Object.fromEntries(GESTURES.map((g) => [g, { cost: [], gap: [] }]));
  for (let r = 0; r < ROUNDS; r++) {
    for (const g of GESTURES) {
      if (g === 'paste') await s.run(() => window.__edit('copy', 100));
      const m = await s.run((k, ms) => window.__edit(k, ms), g, SETTLE);
      got[g].cost.push(m.cost);
      got[g].gap.push(m.gap);
    }
  }
  const out = { idle: +idle.toFixed(1) };
  for (const g of GESTURES) out[g] = { cost: median(got[g].cost), gap: median(got[g].gap) };
  return out;
}

async function files(s, dir) {
  // The program's own saved text of the largest show, as the open reads it,
  // and the same show with other clip ids: the opens alternate between the
  // two, so each one replaces every cell of the grid.
  const text = await s.run(() => localStorage.getItem('trelvix-v7'));
  const names = [path.join(dir, 'grande.trelvix'), path.join(dir, 'grande-2.trelvix')];
  fs.writeFileSync(names[0], text);
  fs.writeFileSync(names[1], text.replace(/"(id|act)":"c/g, '"$1":"d'));
  const file = names[0];
  await s.run((list, out) => {
    let n = 0;
    QZB.T.dialog.open = async () => list[++n % list.length];
    QZB.T.dialog.save = async () => out;
  }, names, path.join(dir, 'guardado.trelvix'));
  const toast = (want, t0) => s.run((w, from) => new Promise((ok) => {
    const tick = () => {
      const el = document.getElementById('toast');
      if (el.textContent === w && !el.hidden) ok(performance.now() - from);
      else setTimeout(tick, 5);
    };
    tick();
  }), want, t0);
  const open = [];
  const save = [];
  for (let r = 0; r < ROUNDS; r++) {
    await s.execute(() => { document.getElementById('toast').textContent = ''; window.__fr.start(); });
    const t0 = await s.execute(() => { const t = performance.now(); document.getElementById('openBtn').click(); return t; });
    const ms = await toast('Proyecto abierto.', t0);
    await s.run((ms) => new Promise((ok) => setTimeout(ok, ms)), SETTLE);
    open.push({ ms, gap: await s.execute((t) => window.__fr.gapSince(t), t0) });
    await s.execute(() => { document.getElementById('toast').textContent = ''; window.__fr.start(); });
    const t1 = await s.execute(() => { const t = performance.now(); document.getElementById('saveBtn').click(); return t; });
    const ms1 = await toast('Proyecto guardado.', t1);
    save.push({ ms: ms1, gap: await s.execute((t) => window.__fr.gapSince(t), t1) });
  }
  // The floor: parse the same text and lay its grid out once.
  const floor = await s.run((f) => QZB.invoke('read_text', { path: f }).then((t) => {
    const a = performance.now();
    JSON.parse(t);
    const b = performance.now();
    const g = document.getElementById('grid');
    g.innerHTML = g.innerHTML;
    void document.body.offsetHeight;
    return { parse: b - a, grid: performance.now() - b };
  }), file);
  const pick = (xs, k) => +median(xs.map((x) => x[k])).toFixed(1);
  return {
    open: { ms: pick(open, 'ms'), gap: pick(open, 'gap') },
    save: { ms: pick(save, 'ms'), gap: pick(save, 'gap') },
    floor: { parse: +floor.parse.toFixed(1), grid: +floor.grid.toFixed(1) },
  };
}

(async () => {
  const app = await launch();
  const s = app.session;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'trelvix-bench-edit-'));
  try {
    await s.setTimeouts({ script: 600000 });
    const small = await size(s, SMALL);
    console.error('small', JSON.stringify(small));
    const largest = await size(s, LARGEST);
    console.error('largest', JSON.stringify(largest));
    const project = await files(s, dir);
    const ratio = {};
    for (const g of GESTURES) {
      ratio[g] = {
        cost: +(largest[g].cost / small[g].cost).toFixed(2),
        gapToIdle: +(largest[g].gap / largest.idle).toFixed(2),
      };
    }
    ratio.open = {
      toFloor: +(project.open.ms / (project.floor.parse + project.floor.grid)).toFixed(2),
      gapToIdle: +(project.open.gap / largest.idle).toFixed(2),
    };
    ratio.save = { gapToIdle: +(project.save.gap / largest.idle).toFixed(2) };
    report('edit-desk', { rounds: ROUNDS, small, largest, project, ratio });
  } finally {
    await app.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
})().catch((e) => { console.error(e); process.exit(1); });

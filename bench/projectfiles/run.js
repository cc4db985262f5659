#!/usr/bin/env node
// Page side of project files at the largest grid: a show of 16 layers x 100
// columns of video and image clips. Times, as medians of `runs` rounds in ms:
//   save  serialize() and the write_text call (answered at once),
//   open  applyProject(): parse, paths joined, revive, redraw, commit,
//         undo reset, and the files_exist question (answered at once),
//   pack  packProject() with pack_media answered at once: what the page adds
//         on top of the native copy (bench/pack measures that one).
//   node bench/projectfiles/run.js [runs=20]
'use strict';
const { control } = require('../../tests/js/lib/control');

const RUNS = Number(process.argv[2]) || 20;

async function main() {
  const w = control({ ids: ['toast', 'missModal', 'missTxt'] });
  const T = {
    path: { dirname: (p) => p.slice(0, p.lastIndexOf('/')), join: (...a) => a.join('/') },
    dialog: { save: async () => '/tmp/bench.trelvix', open: async () => '/tmp/dest' },
  };
  w.QZB.T = T;
  w.QZB.invoke = async (cmd, args) => {
    if (cmd === 'files_exist') return args.files.map(() => true);
    if (cmd === 'pack_media') return args.files.map((f) => 'medios/' + f.split('/').pop());
    return null;
  };
  const { app } = w;
  app.start();
  const S = app.state();
  while (S.L.length < 16) app.addLayer();
  while (S.cols < 100) app.addCol();
  let n = 0;
  for (const l of S.L) {
    l.banks[0] = l.banks[0].map(() => {
      n++;
      const video = n % 3 !== 0;
      const path = `/media/show/${video ? 'clip' : 'foto'}${n}.${video ? 'mp4' : 'png'}`;
      return app.ctx.fileClip(path);
    });
  }
  const text = app.serialize();
  const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
  const time = async (fn) => { const t0 = process.hrtime.bigint(); await fn(); return Number(process.hrtime.bigint() - t0) / 1e6; };
  const r = { save: [], open: [], pack: [] };
  for (let i = 0; i < RUNS + 3; i++) {
    const s = await time(() => app.saveProject());
    const o = await time(() => app.applyProject(text, '/media/show/Mi show.trelvix'));
    const p = await time(() => app.packProject());
    if (i >= 3) { r.save.push(s); r.open.push(o); r.pack.push(p); }
  }
  console.log(JSON.stringify({
    clips: n, bytes: text.length,
    saveMs: +median(r.save).toFixed(2), openMs: +median(r.open).toFixed(2), packPageMs: +median(r.pack).toFixed(2), runs: RUNS,
    toast: w.doc.getElementById('toast').textContent,
  }));
  process.exit(0);
}
main();

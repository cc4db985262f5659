#!/usr/bin/env node
// The autosave's file copy at the largest show: 16 layers x 16 banks x 100
// columns of clips with names of about 25 characters, a text the web storage
// refuses. Medians of `runs` rounds in ms:
//   serialize   serialize(), which every autosave does anyway,
//   handOver    what the page adds for the copy: the text as UTF-8 bytes,
//               the raw body of write_bytes, in all and (sliceMax) the
//               longest stretch between two pauses, the part one frame
//               can wait for (handOverJson: the same text turned into
//               JSON arguments of write_text, in one piece),
//   nativeSave  the safe save of that text over the existing copy (temporary
//               file, fsync, rename), with the largest of the rounds too.
// The autosave runs from its timer between frames; the figures say how long
// that one timer callback, and the native command behind it, take.
//   node bench/projectfiles/autosave.js [runs=15]
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { control } = require('../../tests/js/lib/control');

const RUNS = Number(process.argv[2]) || 15;
const top = path.join(__dirname, '..', '..');
const build = process.env.BUILD || 'build';

function largest(app) {
  const S = app.state();
  while (S.L.length < 16) app.addLayer();
  while (S.cols < 100) app.addCol();
  while (S.banks.length < 16) app.addBank();
  let n = 0;
  for (const l of S.L) {
    l.name = l.name + ' · escenario principal';
    l.banks = l.banks.map((row) => row.map(() => {
      n++;
      const c = app.gen('plasma');
      c.label = `Visual ${n} de la noche larga`;
      return c;
    }));
  }
  return n;
}

const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
const time = (fn) => { const t0 = process.hrtime.bigint(); fn(); return Number(process.hrtime.bigint() - t0) / 1e6; };

async function main() {
  const w = control({ ids: ['toast'] });
  w.app.start();
  const clips = largest(w.app);
  let text = '';
  const ser = [];
  const hand = [];
  const json = [];
  const slices = [];
  for (let i = 0; i < RUNS + 2; i++) {
    const s = time(() => { text = w.app.serialize(); });
    const j = time(() => JSON.stringify({ path: '/home/op/.local/share/com.trelvix.app/autoguardado.trelvix', contents: text }));
    let mark = process.hrtime.bigint();
    let longest = 0;
    const lap = () => { const t = process.hrtime.bigint(); longest = Math.max(longest, Number(t - mark) / 1e6); mark = t; };
    const t0 = process.hrtime.bigint();
    await w.ctx.QZAutosave.encode(text, async () => { lap(); await new Promise(setImmediate); mark = process.hrtime.bigint(); });
    lap();
    const whole = Number(process.hrtime.bigint() - t0) / 1e6;
    if (i >= 2) { ser.push(s); hand.push(whole); slices.push(longest); json.push(j); }
  }
  execFileSync('cmake', ['--build', path.join(top, build), '--target', 'save_bench'], { stdio: 'ignore' });
  const dir = fs.mkdtempSync(path.join(process.env.TMPDIR || os.tmpdir(), 'trelvix-bench-'));
  try {
    const src = path.join(dir, 'texto');
    fs.writeFileSync(src, text);
    const out = execFileSync(path.join(top, build, 'bench', 'projectfiles', 'save_bench'),
      [src, path.join(dir, 'autoguardado.trelvix'), String(RUNS)]).toString();
    console.log(JSON.stringify(Object.assign({ clips, bytes: Buffer.byteLength(text), utf16Bytes: text.length * 2,
      serializeMs: +median(ser).toFixed(2), handOverMs: +median(hand).toFixed(2), sliceMaxMs: +median(slices).toFixed(2), handOverJsonMs: +median(json).toFixed(2) }, JSON.parse(out), { runs: RUNS })));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}
main();

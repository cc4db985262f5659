#!/usr/bin/env node
// The control window's idle frame at the smallest and the largest show with
// the same four layers on air: 4 layers × 8 columns × 1 bank against
// 16 layers × 100 columns × 16 banks, every cell a generator clip. Shows take
// turns in one program run (`rounds` times each), so the machine's load falls
// on both alike. Reported per show: the processor time the program and its
// web processes spend per frame (script, style, layout, compositing and the
// software GL together; what a loaded machine changes least), the median
// interval between animation frames and the median time of the page's
// frame-loop script; and the ratios large / small.
//   TRELVIX_BIN=build/trelvix xvfb-run -a -s "-screen 0 1920x1080x24" node bench/frame/run.js [rounds=2] [seconds=4]
'use strict';
const fs = require('node:fs');
const { launch, reloadWith } = require('../../tests/desktop/lib/program');
const { waitFor } = require('../../tests/desktop/lib/net');
const { summary, report } = require('../lib/timing');

const ROUNDS = Number(process.argv[2]) || 2;
const SECONDS = Number(process.argv[3]) || 4;
const GENS = ['plasma', 'tunel', 'retro', 'estrellas', 'flor', 'anillos', 'barras', 'flash'];

// A saved show of generator clips in every cell; layers 1 to 4 play the clip
// of their own column in bank 1.
function show(layers, cols, banks) {
  let n = 0;
  const clip = () => ({ id: 'c' + (n++).toString(36), k: 'gen', g: GENS[n % GENS.length], sp: 1, hue: 0, trg: 0, an: {}, fx: [] });
  const L = [];
  for (let li = 0; li < layers; li++) {
    const rows = [];
    for (let b = 0; b < banks; b++) rows.push(Array.from({ length: cols }, clip));
    L.push({ id: 'l' + li, name: 'Layer ' + (li + 1), banks: rows, act: li < 4 ? rows[0][li].id : null, prev: null, start: 0,
      op: 1, bl: 0, solo: false, byp: false, tr: { t: 1, d: 0.5 }, auto: 0, every: 0, mask: 0, an: {}, fx: [], vol: 1,
      group: null, side: 0 });
  }
  return { v: 7, kit: {}, logo: null, fx: [], groups: [], cues: [], vol: 1, xfade: 0, xtype: 1, knobs: [], bpm: 120, t0: 0,
    master: 1, black: false, res: [1280, 720], cols, banks: Array.from({ length: banks }, (_, i) => ({ name: 'Banco ' + (i + 1) })),
    bank: 0, snap: 0, sel: { li: 0, ci: 0 }, selL: 0, L };
}

// Processor time (ms) used so far by the process `pid` and its children that
// are still running (the web processes).
const TICK_MS = 1000 / 100; // USER_HZ
function cpuMs(pid) {
  const read = (p) => {
    const f = fs.readFileSync(`/proc/${p}/stat`, 'utf8');
    const v = f.slice(f.lastIndexOf(')') + 2).split(' ');
    return (Number(v[11]) + Number(v[12])) * TICK_MS;
  };
  let ms = read(pid);
  for (const p of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(p)) continue;
    try {
      const f = fs.readFileSync(`/proc/${p}/stat`, 'utf8');
      if (Number(f.slice(f.lastIndexOf(')') + 2).split(' ')[1]) === pid) ms += read(p);
    } catch { /* gone meanwhile */ }
  }
  return ms;
}

// In the page: resolves after `ms` of frames.
function settle(ms) {
  return new Promise((ok) => {
    const start = performance.now();
    const tick = (t) => (t - start < ms ? requestAnimationFrame(tick) : ok());
    requestAnimationFrame(tick);
  });
}

// In the page: frame intervals and frame-loop script times over `ms`.
function frames(ms) {
  return new Promise((ok) => {
    const raf = window.requestAnimationFrame.bind(window);
    if (!window.__loopTimes) {
      // The frame loop asks for its next frame through the window each time.
      window.__loopTimes = [];
      window.requestAnimationFrame = (fn) => raf((t) => {
        const a = performance.now();
        try { fn(t); } finally { if (fn.name === 'loop') window.__loopTimes.push(performance.now() - a); }
      });
    }
    const gaps = [];
    let last = 0;
    let from = 0;
    const tick = (t) => {
      if (!from) { from = t; window.__loopTimes.length = 0; } else gaps.push(t - last);
      last = t;
      if (t - from < ms) raf(tick);
      else ok({ gaps, loop: window.__loopTimes.slice() });
    };
    raf(tick);
  });
}

(async () => {
  const app = await launch();
  const s = app.session;
  await s.setTimeouts({ script: (SECONDS + 30) * 1000 });
  const shows = { small: [show(4, 8, 1), 32], large: [show(16, 100, 16), 1600] };
  const got = {};
  for (const name of Object.keys(shows)) got[name] = { gaps: [], loop: [], rounds: [], cpu: 0, frames: 0, cpuRounds: [] };
  try {
    for (let r = 0; r < ROUNDS; r++) {
      for (const name of ['small', 'large']) {
        const [saved, cells] = shows[name];
        await reloadWith(s, saved);
        await waitFor(() => s.execute((n) => document.querySelectorAll('#grid .cell').length === n
          && document.querySelectorAll('#grid .cell.act').length === 4, cells), 60000, 'the show is not drawn');
        await s.run(settle, 3000);
        const cpu0 = cpuMs(app.proc.pid);
        const m = await s.run(frames, SECONDS * 1000);
        const cpu = cpuMs(app.proc.pid) - cpu0;
        const g = got[name];
        g.gaps.push(...m.gaps);
        g.loop.push(...m.loop);
        g.rounds.push(summary(m.gaps).median);
        g.cpu += cpu;
        g.frames += m.gaps.length;
        g.cpuRounds.push(+(cpu / m.gaps.length).toFixed(1));
      }
    }
    const res = {};
    for (const name of ['small', 'large']) {
      const g = got[name];
      res[name] = { cpuMsPerFrame: +(g.cpu / g.frames).toFixed(1), cpuMsPerFrameRounds: g.cpuRounds,
        frameIntervalMs: summary(g.gaps), intervalRounds: g.rounds, loopScriptMs: summary(g.loop), frames: g.frames };
    }
    const ratio = (a, b) => +(a / b).toFixed(2);
    res.ratioLargeToSmall = {
      cpuPerFrame: ratio(res.large.cpuMsPerFrame, res.small.cpuMsPerFrame),
      cpuPerFrameRounds: got.large.cpuRounds.map((v, i) => ratio(v, got.small.cpuRounds[i])),
      frameInterval: ratio(res.large.frameIntervalMs.median, res.small.frameIntervalMs.median),
      intervalRounds: got.large.rounds.map((v, i) => ratio(v, got.small.rounds[i])),
    };
    report('frame', res);
  } finally {
    await app.close();
  }
})().catch((e) => { console.error(e); process.exit(1); });

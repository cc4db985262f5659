#!/usr/bin/env node
// Video layers in headless Chromium (software WebGL2 and decoding):
//  1. eight 1920 x 1080 H.264 layers playing at once: frame time (median over
//     N animation frames) against one full-screen copy pass, and texture
//     uploads per frame: never twice for one video in one frame, and not
//     more often than the video presents new frames;
//  2. fifty clips cycled on and off for a while: memory and live elements at
//     the start and at the end (resources must be released).
//   node bench/media/run.js [frames=60] [cycle seconds=120]
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { session, SRC } = require('../../tests/browser/lib/harness');
const { VIDS_PAGE } = require('../../tests/browser/lib/media');
const { PAGE, summary, report } = require('../lib/timing');

const FRAMES = Number(process.argv[2]) || 60;
const CYCLE_S = Number(process.argv[3]) || 120;

// Eight 4 s clips of 1920 x 1080 H.264, each another picture.
function clips(dir) {
  const out = [];
  for (let i = 0; i < 8; i++) {
    const f = path.join(dir, `v${i}.mp4`);
    execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', `testsrc2=size=1920x1080:rate=30:duration=4`,
      '-vf', `hue=h=${i * 45}`, '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', f]);
    out.push(`/m/v${i}.mp4`);
  }
  return out;
}

// Resident memory of this process's children (the browser and its helpers), in MiB.
function childRss() {
  const kids = new Map();
  for (const pid of fs.readdirSync('/proc').filter((x) => /^\d+$/.test(x))) {
    try {
      const st = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const ppid = Number(st.slice(st.lastIndexOf(')') + 2).split(' ')[1]);
      const rss = Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] || 0);
      kids.set(Number(pid), { ppid, rss });
    } catch { /* gone */ }
  }
  let sum = 0;
  const seen = new Set([process.pid]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const [pid, p] of kids) {
      if (!seen.has(pid) && seen.has(p.ppid)) { seen.add(pid); sum += p.rss; grew = true; }
    }
  }
  return +(sum / 1024).toFixed(1);
}

// In the page: counts uploads of video frames per engine frame and per
// element, and keeps the video elements made in VIDS.
const TRACE = VIDS_PAGE + `
window.UP = { frame: 0, perFrame: [], worst: 0, cur: new Map(), total: 0 };
(function () {
  const ti = WebGL2RenderingContext.prototype.texImage2D;
  WebGL2RenderingContext.prototype.texImage2D = function () {
    const src = arguments[arguments.length - 1];
    if (src instanceof HTMLVideoElement) {
      UP.total++;
      UP.cur.set(src, (UP.cur.get(src) || 0) + 1);
    }
    return ti.apply(this, arguments);
  };
})();
`;

async function playing(urls, frames) {
  const cv = document.createElement('canvas');
  const e = QZ.createEngine(cv, {});
  const gl = cv.getContext('webgl2');
  const px = new Uint8Array(4);
  const clip = (i) => ({ id: 'v' + i, k: 'video', src: urls[i], name: 'v' + i, fit: 0, dir: 0, in: 0, out: 1, sp: 1,
    vol: 0, an: {}, fx: [] });
  const S = { res: [1920, 1080], t0: 0, bpm: 120, master: 1, kit: {},
    L: urls.map((u, i) => ({ id: 'l' + i, act: 'v' + i, start: 1, op: 0.9, bl: i ? 2 : 0, tr: { t: 0, d: 0 },
      banks: [[clip(i)]] })) };
  e.setState(S);
  // New frames each element presented.
  const presented = new Map();
  for (const v of VIDS) {
    presented.set(v, 0);
    const cb = () => { presented.set(v, presented.get(v) + 1); v.requestVideoFrameCallback(cb); };
    v.requestVideoFrameCallback(cb);
  }
  await new Promise((ok) => {
    const t0 = performance.now();
    const wait = () => (VIDS.every((v) => v.readyState >= 2 && !v.paused) || performance.now() - t0 > 20000 ? ok() : setTimeout(wait, 50));
    wait();
  });
  const times = [];
  let last = performance.now();
  for (let i = 0; i < 30; i++) { e.frame(1 / 60, Date.now(), null); await new Promise((ok) => requestAnimationFrame(ok)); }
  for (const v of VIDS) presented.set(v, 0);
  UP.total = 0;
  await new Promise((ok) => {
    let n = 0;
    const step = () => {
      const t = performance.now();
      UP.cur.clear();
      const t0 = performance.now();
      e.frame(Math.min(0.1, (t - last) / 1000), Date.now(), null);
      gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
      times.push(performance.now() - t0);
      last = t;
      let sum = 0;
      for (const c of UP.cur.values()) { sum += c; UP.worst = Math.max(UP.worst, c); }
      UP.perFrame.push(sum);
      if (++n >= frames) ok();
      else requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  });
  let newFrames = 0;
  for (const c of presented.values()) newFrames += c;
  const playingNow = VIDS.filter((v) => !v.paused).length;
  e.setState(Object.assign({}, S, { L: [] }));
  return { times, perFrame: UP.perFrame, worst: UP.worst, uploads: UP.total, newFrames, playing: playingNow };
}

// Cycles for `seconds` with the page's cycling engine (made on the first call).
async function cycling(urls, seconds) {
  if (!window.CY) window.CY = { e: QZ.createEngine(document.createElement('canvas'), {}), round: 0 };
  const e = CY.e;
  const live = () => VIDS.filter((v) => v.getAttribute('src') || v.srcObject).length;
  const mem = () => (performance.memory ? +(performance.memory.usedJSHeapSize / 1048576).toFixed(1) : null);
  const show = () => {
    const round = ++CY.round;
    // 50 clips in 8 layers; a new set of ids every round, so every round
    // makes new resources and releases the previous ones.
    const L = [];
    for (let i = 0; i < 8; i++) {
      const row = [];
      for (let j = 0; j < 7 && i * 7 + j < 50; j++) {
        const k = i * 7 + j;
        row.push({ id: `r${round}-${k}`, k: 'video', src: urls[k % urls.length] + '?c=' + k, name: 'c' + k, fit: 0,
          dir: 0, in: 0, out: 1, sp: 1, vol: 0, an: {}, fx: [] });
      }
      L.push({ id: 'l' + i, act: row[round % row.length].id, start: round, op: 0.9, bl: 2, tr: { t: 0, d: 0 }, banks: [row] });
    }
    return { res: [1280, 720], t0: 0, bpm: 120, master: 1, kit: {}, L };
  };
  const t0 = performance.now();
  if (seconds > 0) {
    while (performance.now() - t0 < seconds * 1000) {
      e.setState(show());
      const until = performance.now() + 1000;
      while (performance.now() < until) {
        e.frame(1 / 60, Date.now(), null);
        await new Promise((ok) => setTimeout(ok, 16));
      }
    }
  } else {
    // The end: an empty show, then a collection.
    e.setState({ res: [1280, 720], t0: 0, bpm: 120, master: 1, kit: {}, L: [] });
    await new Promise((ok) => setTimeout(ok, 3000));
    if (window.gc) window.gc();
    await new Promise((ok) => setTimeout(ok, 2000));
  }
  return { rounds: CY.round, heapMiB: mem(), liveElements: live(), made: VIDS.length };
}

(async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'trelvix-bench-media-'));
  const urls = clips(dir);
  const s = await session({
    serve: { mounts: { '/': SRC, '/m/': dir } },
    launch: { args: ['--autoplay-policy=no-user-gesture-required', '--enable-precise-memory-info', '--js-flags=--expose-gc'] },
  });
  try {
    const page = await s.page([{ content: TRACE }, { content: PAGE }, 'fxextra.js', 'engine.js']);
    const res = {};
    res.floor = summary(await page.evaluate(([w, h, n]) => BF.floor(w, h, n), [1920, 1080, FRAMES]));
    const pl = await page.evaluate(`(${playing})(${JSON.stringify(urls)}, ${FRAMES})`);
    res.video8 = summary(pl.times);
    res.video8.ratio = +(res.video8.median / res.floor.median).toFixed(1);
    res.uploads = {
      perFrameMean: +(pl.perFrame.reduce((a, b) => a + b, 0) / pl.perFrame.length).toFixed(2),
      perFrameMax: Math.max(...pl.perFrame),
      sameVideoTwiceInOneFrame: pl.worst > 1,
      total: pl.uploads,
      newVideoFrames: pl.newFrames,
      playing: pl.playing,
    };
    // In 10 s steps, with the browser's resident memory between them.
    const samples = [];
    const t0 = Date.now();
    for (let done = 0; done < CYCLE_S; done += 10) {
      const cy = await page.evaluate(`(${cycling})(${JSON.stringify(urls)}, ${Math.min(10, CYCLE_S - done)})`);
      samples.push({ s: Math.round((Date.now() - t0) / 1000), ...cy, rssMiB: childRss() });
    }
    const end = await page.evaluate(`(${cycling})(${JSON.stringify(urls)}, 0)`);
    samples.push({ s: Math.round((Date.now() - t0) / 1000), ...end, rssMiB: childRss(), empty: true });
    res.cycle = { seconds: CYCLE_S, samples };
    res.frames = FRAMES;
    report('media', res);
    if (page.errors.length) console.error(page.errors);
  } finally {
    await s.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
})();

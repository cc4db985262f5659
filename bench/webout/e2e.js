'use strict';
// The stream output of the real program, end to end: a show at a 1280 x 720
// composition (the default show with two generator layers on air, or "solid":
// one solid-colour layer, so the stream's own cost stands out), the output
// switched on from the dock as an operator does, MJPEG viewers on 127.0.0.1.
// The machine may be shared, so the configurations are interleaved: each
// round measures, for N seconds each, the output off, on with one viewer and
// on with four viewers.
// Reported per configuration over all rounds: the control window's frame time
// (requestAnimationFrame intervals: mean, p95) and its ratio to "off" in the
// same rounds, CPU use of the program and its web process, frames per second
// reaching the first viewer and the mean frame size; then the page-thread
// steps timed alone (drawing into the scaled canvas and JPEG encoding, where
// the page encodes; reading the pixels back, where a worker encodes).
//   node bench/webout/e2e.js [seconds = 5] [default | solid] [rounds = 3]   (under xvfb-run, TRELVIX_BIN set)
const fs = require('node:fs');
const { launch } = require('../../tests/desktop/lib/program');
const { freePort, waitFor } = require('../../tests/desktop/lib/net');
const { startStreamFromDock, streamParts } = require('../../tests/desktop/lib/webout');

const SECONDS = Number(process.argv[2] || 5);
const SHOW = process.argv[3] || 'default';
const ROUNDS = Number(process.argv[4] || 3);
const SOLID = {
  v: 7, bpm: 120, master: 1, res: [1280, 720], cols: 4, bank: 0, snap: 0, banks: [{ name: 'Banco 1' }],
  L: [{ id: 'lsol0001', name: 'Fondo', banks: [[{ id: 'csol0001', k: 'gen', g: 'color', hue: 0 }, null, null, null]],
    act: 'csol0001', start: Date.now(), op: 1, bl: 0, tr: { t: 0, d: 0 }, an: {}, fx: [] }],
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function cpuTicks(pid) {
  try {
    const f = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
    return Number(f[11]) + Number(f[12]); // utime + stime
  } catch (_) { return 0; }
}
function children(pid, name) {
  return fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map(Number).filter((p) => {
    try {
      const s = fs.readFileSync(`/proc/${p}/status`, 'utf8');
      return new RegExp(`PPid:\\s+${pid}\\n`).test(s) && name.test((/Name:\s+(\S+)/.exec(s) || [])[1]);
    } catch (_) { return false; }
  });
}
function stats(xs) {
  if (!xs.length) return { n: 0, mean: 0, p95: 0, max: 0 };
  const s = xs.slice().sort((a, b) => a - b);
  return { n: s.length, mean: s.reduce((a, b) => a + b, 0) / s.length, p95: s[Math.min(s.length - 1, Math.floor(0.95 * s.length))], max: s[s.length - 1] };
}
const ms = (v) => v.toFixed(1) + ' ms';

// One viewer that counts whole parts and when each arrived.
function viewer(url) {
  const seen = { times: [], bytes: 0 };
  const stream = streamParts(url, (part) => {
    seen.times.push(performance.now());
    seen.bytes += part.length;
  });
  seen.close = stream.close;
  return seen;
}

async function main() {
  const app = await launch();
  try {
    await app.session.setTimeouts({ script: 120000 });
    const page = async (fn, ...a) => {
      const r = await app.session.evaluate(fn, ...a);
      if (!r || !r.ok) throw new Error(r && r.error);
      return r.value;
    };
    const ready = () => waitFor(() => app.session.execute(() => document.readyState === 'complete' &&
      !!document.getElementById('funBtn')), 10000, 'the page did not load');
    await ready();
    if (SHOW === 'solid') {
      await page((show) => {
        localStorage.setItem('trelvix-v7', JSON.stringify(show));
        setTimeout(() => location.reload(), 10);
      }, SOLID);
      await sleep(500);
      await ready();
    } else if (SHOW !== 'default') throw new Error('show: default or solid');
    const res = await page(() => {
      const sel = document.getElementById('res');
      sel.value = '1280x720';
      sel.dispatchEvent(new Event('change', { bubbles: true }));
      const cv = document.getElementById('cv');
      // Frame intervals of the control window, taken and reset per phase.
      const w = window.__bench = { gaps: [] };
      let t = performance.now();
      const loop = (n) => { w.gaps.push(n - t); t = n; requestAnimationFrame(loop); };
      requestAnimationFrame((n) => { t = n; requestAnimationFrame(loop); });
      return [cv.width, cv.height];
    });
    const gaps = () => page(() => { const g = window.__bench.gaps; window.__bench.gaps = []; return g; });
    const pid = app.proc.pid;
    const web = children(pid, /WebProces/);
    const cpu = () => ({ program: cpuTicks(pid), web: web.reduce((a, p) => a + cpuTicks(p), 0), at: Date.now() });

    async function measure(ms) {
      await gaps();
      const c0 = cpu();
      const t0 = performance.now();
      await sleep(ms);
      const t1 = performance.now();
      const c1 = cpu();
      return { gaps: await gaps(), c0, c1, t0, t1 };
    }

    await sleep(3000);
    console.log(`stream output end to end: ${SHOW} show, composition ${res[0]} x ${res[1]}, ${ROUNDS} rounds of ${SECONDS} s per configuration`);
    console.log(`  load when measured: ${fs.readFileSync('/proc/loadavg', 'utf8').trim()} (${require('node:os').cpus().length} cores)`);

    const port = await freePort();
    const video = await page(startStreamFromDock, port);
    if (!video) throw new Error('the stream output did not start');
    const output = (on) => page(async (on) => {
      const b = document.querySelector(`#dockBody button[data-wo="${on ? 'start' : 'stop'}"]`);
      if (b) b.click();
      for (let i = 0; i < 250; i++) {
        await new Promise((r) => setTimeout(r, 20));
        const running = !!document.querySelector('#dockBody button[data-wo="stop"]');
        if (running === on) return true;
      }
      return false;
    }, on);
    const configs = [{ name: 'off', viewers: 0 }, { name: '1 viewer', viewers: 1 }, { name: '4 viewers', viewers: 4 }];
    for (const c of configs) c.runs = [];
    for (let r = 0; r < ROUNDS; r++) {
      for (const c of configs) {
        if (!c.viewers) {
          await output(false);
          await sleep(500);
          c.runs.push(await measure(SECONDS * 1000));
          await output(true);
          continue;
        }
        const vs = Array.from({ length: c.viewers }, () => viewer(video));
        // The driver learns of its viewers with its next frame (at most 500 ms).
        await sleep(1000);
        const m = await measure(SECONDS * 1000);
        for (const v of vs) v.close();
        const parts = vs[0].times.filter((t) => t >= m.t0 && t <= m.t1);
        m.fps = parts.length / ((m.t1 - m.t0) / 1000);
        m.size = vs[0].bytes / Math.max(1, vs[0].times.length);
        c.runs.push(m);
        await sleep(300);
      }
    }

    const off = stats(configs[0].runs.flatMap((m) => m.gaps));
    for (const c of configs) {
      const g = stats(c.runs.flatMap((m) => m.gaps));
      const b = c.runs.reduce((acc, m) => ({
        program: acc.program + m.c1.program - m.c0.program, web: acc.web + m.c1.web - m.c0.web,
        at: acc.at + m.c1.at - m.c0.at }), { program: 0, web: 0, at: 0 });
      const wall = b.at / 1000 * 100;  // ticks in the wall time of one core
      let line = `  ${c.name.padEnd(9)}: frame time mean ${ms(g.mean)} (x${(g.mean / off.mean).toFixed(2)} of off), p95 ${ms(g.p95)}` +
        ` (${g.n} frames); CPU program ${(100 * b.program / wall).toFixed(0)} %, web process ${(100 * b.web / wall).toFixed(0)} %`;
      if (c.viewers) {
        const fps = c.runs.reduce((x, m) => x + m.fps, 0) / c.runs.length;
        const size = c.runs.reduce((x, m) => x + m.size, 0) / c.runs.length;
        line += `; viewer ${fps.toFixed(1)} frames/s, mean frame ${(size / 1024).toFixed(0)} KiB`;
      }
      console.log(line);
    }
    // The page-thread steps, repeated alone: the composition drawn into a
    // 1280 x 720 canvas and its JPEG encoding (where the page encodes), and
    // the read-back of its pixels (what the page pays where a worker encodes).
    const steps = await page(async () => {
      const cv = document.getElementById('cv');
      const c = document.createElement('canvas');
      c.width = 1280;
      c.height = 720;
      const g = c.getContext('2d');
      const gl = cv.getContext('webgl2');
      const px = new Uint8Array(1280 * 720 * 4);
      const draw = [], encode = [], take = [];
      for (let i = 0; i < 30; i++) {
        await new Promise((r) => requestAnimationFrame(r));
        const t0 = performance.now();
        g.drawImage(cv, 0, 0, 1280, 720);
        g.getImageData(0, 0, 1, 1);
        const t1 = performance.now();
        await new Promise((r) => c.toBlob(r, 'image/jpeg', 0.8));
        draw.push(t1 - t0);
        encode.push(performance.now() - t1);
        await new Promise((r) => requestAnimationFrame(r));
        const t2 = performance.now();
        gl.bindFramebuffer(gl.READ_FRAMEBUFFER, null);
        gl.readPixels(0, 0, 1280, 720, gl.RGBA, gl.UNSIGNED_BYTE, px);
        take.push(performance.now() - t2);
      }
      const med = (xs) => xs.sort((a, b) => a - b)[xs.length >> 1];
      return { draw: med(draw), encode: med(encode), take: med(take) };
    });
    console.log(`  steps    : on the page: composition into a 1280 x 720 canvas ${ms(steps.draw)}, JPEG at 0.8 ${ms(steps.encode)};` +
      ` the composition's pixels read back for the worker instead ${ms(steps.take)} (medians of 30)`);
    console.log(`  load after: ${fs.readFileSync('/proc/loadavg', 'utf8').trim()}`);
  } finally {
    await app.close();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });

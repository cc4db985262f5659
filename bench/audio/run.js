#!/usr/bin/env node
// Per-frame cost of the sound work of the control window in headless
// Chromium: the analysis of a live input (one frequency read and the band
// averages) and the meter reading of four sounding videos and the bus (run
// at most every 60 ms, so its share of a 60 fps frame is also given).
//   node bench/audio/run.js [frames=600]
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { session, SRC } = require('../../tests/browser/lib/harness');

const FRAMES = Number(process.argv[2]) || 600;

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'trelvix-bench-audio-'));
  const ff = (args) => execFileSync('ffmpeg', ['-loglevel', 'error', '-y', ...args]);
  ff(['-f', 'lavfi', '-i', 'anoisesrc=d=10:c=pink:r=48000', '-c:a', 'pcm_s16le', path.join(dir, 'noise.wav')]);
  ff(['-f', 'lavfi', '-i', 'sine=f=440:r=48000:d=20', '-c:a', 'libopus', path.join(dir, 'tone.webm')]);
  const s = await session({
    serve: { mounts: { '/': SRC, '/m/': dir } },
    launch: { args: ['--autoplay-policy=no-user-gesture-required', '--use-fake-device-for-media-stream',
      '--use-fake-ui-for-media-stream', '--use-file-for-fake-audio-capture=' + path.join(dir, 'noise.wav')] },
  });
  try {
    const p = await s.page(['audio.js']);
    const r = await p.evaluate(async (frames) => {
      for (const id of ['aud', 'm0', 'm1', 'm2']) {
        const el = document.createElement(id === 'aud' ? 'audio' : 'i');
        el.id = id;
        document.body.appendChild(el);
      }
      const A = { bass: 0, mid: 0, high: 0, spec: new Array(32).fill(0) };
      const M = QZAudio({ storage: null });
      const app = { doc: document, win: window, A, toast: () => {}, QZB: { desk: false }, beat: () => 0 };
      const an = QZAudio.analysis(app, M);
      if (!(await an.startMic())) throw new Error('no live input');
      const vids = [];
      for (let i = 0; i < 4; i++) {
        const v = document.createElement('video');
        v.src = '/m/tone.webm';
        v.loop = true;
        await v.play();
        M.set(v, 0.8, 'L' + i);
        vids.push(v);
      }
      await new Promise((ok) => setTimeout(ok, 500));
      const ta = [];
      const tm = [];
      for (let i = 0; i < frames; i++) {
        await new Promise((ok) => requestAnimationFrame(ok));
        let t = performance.now();
        an.audio(t);
        ta.push(performance.now() - t);
        t = performance.now();
        M.levels();
        tm.push(performance.now() - t);
      }
      // The band averages alone, on the last read, in a batch (the clock is
      // coarse in the page).
      const bins = new Uint8Array(1024);
      an.analyser().getByteFrequencyData(bins);
      let t = performance.now();
      for (let i = 0; i < 10000; i++) QZAudio.analyse(A, bins, 1.2);
      const bands = (performance.now() - t) / 10000;
      const fr = [];
      for (let i = 0; i < Math.min(frames, 200); i++) {
        await new Promise((ok) => requestAnimationFrame(ok));
        t = performance.now();
        an.analyser().getByteFrequencyData(bins);
        fr.push(performance.now() - t);
      }
      const q = (xs, f) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length * f)];
      const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
      return {
        live: an.src(), level: M.levels(), bands, read: mean(fr),
        analysis: { median: q(ta, 0.5), p95: q(ta, 0.95), mean: mean(ta) },
        meters: { median: q(tm, 0.5), p95: q(tm, 0.95), mean: mean(tm) },
      };
    }, FRAMES);
    const f = (x) => x.toFixed(4);
    const perFrame = r.analysis.mean + r.meters.mean * (1000 / 60) / 60;
    console.log(`frames ${FRAMES}, source ${r.live}, 4 videos + bus metered (master ${r.level.master.toFixed(2)})`);
    console.log(`analysis  ms/frame: median ${f(r.analysis.median)} p95 ${f(r.analysis.p95)} mean ${f(r.analysis.mean)}`);
    console.log(`  of which frequency read (mean) ${f(r.read)}, band averages ${f(r.bands)}`);
    console.log(`meters    ms/read:  median ${f(r.meters.median)} p95 ${f(r.meters.p95)} mean ${f(r.meters.mean)}`);
    console.log(`per 60 fps frame (analysis + meters every 60 ms): ${f(perFrame)} ms; worst frame (both p95): ` +
      `${f(r.analysis.p95 + r.meters.p95)} ms; target < 0.5 ms`);
  } finally {
    await s.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((e) => { console.error(e); process.exit(1); });

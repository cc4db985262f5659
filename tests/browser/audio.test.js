'use strict';
// Sound in headless Chromium: the analysis fed by a fake microphone playing a
// tone sweep and by a loaded music file, and the mixer's meters for videos
// whose sound has a known peak, at levels set through the crossfader.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { session, SRC } = require('./lib/harness');
const { PAGE } = require('./lib/engine-page');
const { MEDIA_PAGE } = require('./lib/media');
const { clip, layer, show } = require('./lib/show');

const ff = (args) => execFileSync('ffmpeg', ['-loglevel', 'error', '-y', ...args]);

let dir;
let s;
test.before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'trelvix-audio-'));
  const at = (n) => path.join(dir, n);
  // 4 s exponential sweep 60 Hz → 12 kHz, 16-bit mono, as the microphone.
  ff(['-f', 'lavfi', '-i', "aevalsrc='0.8*sin(2*PI*60*4/log(200)*(pow(200,t/4)-1))':s=48000:d=4",
    '-c:a', 'pcm_s16le', at('sweep.wav')]);
  // A 100 Hz tone as the music file.
  ff(['-f', 'lavfi', '-i', 'sine=f=100:r=48000:d=3', '-c:a', 'pcm_s16le', at('low.wav')]);
  // A video whose sound is a 440 Hz sine of peak 0.5.
  ff(['-f', 'lavfi', '-i', 'color=c=gray:s=32x18:r=10:d=6', '-f', 'lavfi', '-i',
    "aevalsrc='0.5*sin(2*PI*440*t)':s=48000:d=6", '-c:v', 'libvpx-vp9', '-b:v', '50k', '-c:a', 'libopus', '-b:a', '128k',
    '-shortest', at('tone.webm')]);
  s = await session({
    serve: { mounts: { '/': SRC, '/m/': dir } },
    launch: { args: ['--autoplay-policy=no-user-gesture-required', '--use-fake-device-for-media-stream',
      '--use-fake-ui-for-media-stream', '--use-file-for-fake-audio-capture=' + at('sweep.wav')] },
  });
});
test.after(async () => {
  await s.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

// An analysis with the page elements it uses, and a function running it for
// a while that keeps every frame's values.
const ANALYSIS = `
window.AT = {
  make() {
    for (const id of ['aud', 'status', 'playBtn', 'm0', 'm1', 'm2']) {
      const el = document.createElement(id === 'aud' ? 'audio' : id === 'playBtn' ? 'button' : 'i');
      el.id = id;
      if (id === 'aud') el.loop = true;
      document.body.appendChild(el);
    }
    const A = { bass: 0, mid: 0, high: 0, spec: new Array(32).fill(0) };
    const toasts = [];
    const app = { doc: document, win: window, A, toast: (m) => toasts.push(m), QZB: { desk: false }, beat: () => 0 };
    return { A, toasts, an: QZAudio.analysis(app, QZAudio({ storage: null })) };
  },
  async run(t, ms) {
    const out = [];
    const end = performance.now() + ms;
    while (performance.now() < end) {
      t.an.audio(performance.now());
      const top = t.A.spec.indexOf(Math.max(...t.A.spec));
      out.push({ bass: t.A.bass, mid: t.A.mid, high: t.A.high, top });
      await new Promise((r) => setTimeout(r, 20));
    }
    return out;
  },
};`;

test('a microphone playing a rising sweep moves the strongest band upwards, bass first, then high', async () => {
  const p = await s.page(['audio.js', { content: ANALYSIS }]);
  const r = await p.evaluate(async () => {
    const t = AT.make();
    const ok = await t.an.startMic();
    const rows = await AT.run(t, 4500);
    return { ok, src: t.an.src(), status: document.getElementById('status').textContent, rows, toasts: t.toasts };
  });
  assert.deepEqual([r.ok, r.src, r.status, r.toasts], [true, 'mic', 'entrada de audio en vivo', []]);
  const live = r.rows.filter((x) => x.bass + x.mid + x.high > 0.05);
  assert.ok(live.length > 100, 'frames with sound: ' + live.length);
  let up = 0;
  let down = 0;
  for (let i = 1; i < live.length; i++) {
    if (live[i].top > live[i - 1].top) up++;
    else if (live[i].top < live[i - 1].top) down++;
  }
  assert.ok(up >= 15 && up > 3 * down, `strongest band up ${up} down ${down}`);
  const low = live.filter((x) => x.top <= 5);
  const high = live.filter((x) => x.top >= 28);
  assert.ok(low.length > 3 && high.length > 3, `low ${low.length} high ${high.length}`);
  // Most frames: right at the sweep's wrap the band left behind still falls.
  const most = (xs, fn) => xs.filter(fn).length >= 0.8 * xs.length;
  assert.ok(most(low, (x) => x.bass > x.high), 'a low tone: bass above high');
  assert.ok(most(high, (x) => x.high > x.bass), 'a high tone: high above bass');
  assert.ok(Math.max(...live.map((x) => x.high)) > 0.3);
  assert.deepEqual(p.errors, []);
});

test('loaded music drives the bass; paused music falls back to the beat simulation', async () => {
  const p = await s.page(['audio.js', { content: ANALYSIS }]);
  const r = await p.evaluate(async () => {
    const t = AT.make();
    const blob = await (await fetch('/m/low.wav')).blob();
    const ok = await t.an.loadMusic(new File([blob], 'bajo.wav', { type: 'audio/wav' }));
    const rows = await AT.run(t, 1200);
    const pb = document.getElementById('playBtn');
    const shown = [pb.hidden, pb.textContent, document.getElementById('status').textContent];
    t.an.playPause();
    t.an.audio(0);
    const sim = { bass: t.A.bass, high: t.A.high, paused: document.getElementById('aud').paused, btn: pb.textContent };
    const bar = document.getElementById('m0').style.transform;
    return { ok, rows, shown, sim, bar, toasts: t.toasts };
  });
  assert.equal(r.ok, true);
  assert.deepEqual(r.shown, [false, 'Pausa', 'bajo.wav']);
  const last = r.rows.slice(-10);
  assert.ok(last.every((x) => x.bass > 0.5 && x.high < 0.05 && x.top <= 5), JSON.stringify(last[0]));
  assert.deepEqual(r.sim, { bass: 0.82, high: 0.2, paused: true, btn: 'Reproducir' });
  assert.match(r.bar, /^scaleY\(0\.8/);
  assert.deepEqual(r.toasts, []);
});

test('meters read the mixed videos at the crossfader\'s levels', async () => {
  const p = await s.page([{ content: MEDIA_PAGE }, 'audio.js', 'fxextra.js', 'engine.js', { content: PAGE }]);
  const v = clip('', { k: 'video', src: '/m/tone.webm', name: 'tono', vol: 1, fit: 2 });
  const quiet = clip('', { k: 'video', src: '/m/tone.webm', name: 'nunca', vol: 0, fit: 2 });
  const L = [layer([v], { side: 1 }), layer([quiet])];
  const S = show(L, { xfade: 0.25 });
  const r = await p.evaluate(async (S) => {
    const M = QZAudio({ storage: null });
    const { e } = TT.make({ audio: true, mixer: M });
    e.setState(S);
    const read = async (xfade) => {
      S.xfade = xfade;
      e.setState(S);
      // Long enough for the analysers' buffers to hold the new level.
      const end = performance.now() + 600;
      await MT.run(e, () => { e.mixAudio(Date.now()); return performance.now() > end; }, 5000);
      let hi = 0;
      let master = 0;
      for (let i = 0; i < 10; i++) {
        const lv = M.levels();
        hi = Math.max(hi, lv.layers[S.L[0].id] || 0);
        master = Math.max(master, lv.master);
        await MT.sleep(20);
      }
      return { layer: hi, master, keys: Object.keys(M.levels().layers) };
    };
    await MT.until(() => VIDS.length === 2 && VIDS.every((x) => x.readyState >= 2), 8000, 'videos');
    const out = [await read(0.25), await read(0), await read(1)];
    return { out, mutedNever: VIDS.map((x) => x.muted) };
  }, S);
  const want = (peak) => 1 + 20 * Math.log10(peak) / 48;
  const [a, b, c] = r.out;
  assert.ok(Math.abs(a.layer - want(0.375)) < 0.03, 'xfade 0.25: ' + a.layer);
  assert.ok(Math.abs(a.master - want(0.375)) < 0.03, 'master: ' + a.master);
  assert.ok(Math.abs(b.layer - want(0.5)) < 0.03, 'xfade 0: ' + b.layer);
  assert.deepEqual(c.keys, [], 'side A at xfade 1: no sounding layer');
  assert.ok(c.master < 0.05, 'master silent: ' + c.master);
  assert.ok(r.mutedNever.includes(true), 'a video that never sounds stays muted');
  assert.deepEqual(p.errors, []);
});

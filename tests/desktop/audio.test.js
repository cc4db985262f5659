'use strict';
// In the real program, with a sound server of its own (null sinks): music
// loaded from a file on disk drives the audio analysis and plays only into
// the chosen room output, and the headphone cue plays only into the
// headphones.
const test = require('./lib/runner');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { launch, tempDir } = require('./lib/program');
const { waitFor } = require('./lib/net');
const { soundServer } = require('./lib/pulse');

test('music from a file drives the analysis and sounds in the chosen room output; the cue only in the headphones', async () => {
  const pulse = await soundServer(['room', 'hall', 'phones']);
  const dir = tempDir('trelvix música ');
  const file = path.join(dir, 'bajo profundo.wav');
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'sine=f=100:r=48000:d=20', '-c:a', 'pcm_s16le', file]);
  const video = path.join(dir, 'con sonido.webm');
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=gray:s=32x18:r=10:d=20', '-f', 'lavfi',
    '-i', 'sine=f=440:r=48000:d=20', '-c:v', 'libvpx-vp9', '-b:v', '50k', '-c:a', 'libopus', '-shortest', video]);
  const app = await launch({ env: { ...pulse.env, GST_AUDIO_SINK: 'pulsesink' } });
  try {
    const s = app.session;
    const devices = await app.invoke('sound_devices', {});
    assert.ok(devices.ok, devices.error);
    assert.deepEqual(devices.value.outputs.map(([id]) => id), ['room', 'hall', 'phones']);
    // Room output `hall`, headphones `phones`, and a show whose selected
    // clip is a video that is not on air; then a fresh start of the page.
    await s.evaluate((p) => {
      localStorage.setItem('trelvix-audio', JSON.stringify({ out: 'hall', phones: 'phones' }));
      const c = { id: 'cvid0001', k: 'video', path: p, name: 'con sonido.webm', vol: 1, fit: 2, dir: 0, in: 0, out: 1,
        sp: 1, sync: 0, an: {}, fx: [] };
      const show = { v: 7, bpm: 120, master: 1, res: [1280, 720], cols: 4, bank: 0, banks: [{ name: 'Banco 1' }],
        sel: { li: 0, ci: 0 },
        L: [{ id: 'lvid0001', name: 'Layer 1', banks: [[c, null, null, null]], act: null, start: 0, op: 1,
          bl: 0, tr: { t: 0, d: 0 }, an: {}, fx: [] }] };
      localStorage.setItem('trelvix-v7', JSON.stringify(show));
      // The old page writes nothing more: its own autosave, still under way
      // on a loaded machine, would put its show back before the reload.
      Storage.prototype.setItem = () => {};
      window.__old = true; // the document before the reload
      setTimeout(() => location.reload(), 10);
      return true;
    }, video);
    await waitFor(() => s.execute(() => !window.__old && document.readyState === 'complete' && typeof QZ === 'object').catch(() => false),
      10000, 'the page did not come back');
    const bars = () => s.execute(() => ['m0', 'm2'].map((id) => {
      const m = /scaleY\(([\d.]+)\)/.exec(document.getElementById(id).style.transform);
      return m ? Number(m[1]) : -1;
    }));
    // Simulated at first: the high bar stands at 0.05 + 0.95 × 0.2.
    await waitFor(async () => (await bars())[1] > 0.2, 5000, 'no simulated values');
    // The file, as the picker would give it, into the music input.
    const r = await s.executeAsync((p, done) => {
      fetch(QZB.src(p)).then((x) => x.blob()).then((b) => {
        const dt = new DataTransfer();
        dt.items.add(new File([b], 'bajo profundo.wav', { type: 'audio/wav' }));
        const input = document.getElementById('audIn');
        input.files = dt.files;
        input.dispatchEvent(new Event('change'));
        done(true);
      }, (e) => done(String(e)));
    }, file);
    assert.equal(r, true);
    await waitFor(() => s.execute(() => document.getElementById('status').textContent === 'bajo profundo.wav'),
      10000, 'the music did not start').catch(async (e) => {
      throw new Error(e.message + ': ' + JSON.stringify(await s.execute(() => [document.getElementById('toast').textContent,
        document.getElementById('status').textContent, document.getElementById('aud').error && document.getElementById('aud').error.message])));
    });
    let last = null;
    await waitFor(async () => {
      last = await bars();
      return last[0] > 0.6 && last[1] < 0.1;
    }, 10000, 'the bars do not follow the music').catch((e) => { throw new Error(`${e.message}: ${last}`); });
    assert.deepEqual(await s.execute(() => [document.getElementById('playBtn').hidden,
      document.getElementById('playBtn').textContent]), [false, 'Pausa']);
    await waitFor(() => pulse.record('hall', 1200) > 3000, 10000, 'the music does not reach the chosen room output');
    assert.ok(pulse.record('room', 1200) < 50, 'the default output stays silent');
    assert.ok(pulse.record('phones', 1200) < 50, 'and so do the headphones');
    // Paused: the beat simulation again.
    await s.execute(() => document.getElementById('playBtn').click());
    await waitFor(async () => (await bars())[1] > 0.2, 5000, 'paused music is still analysed');
    // The headphone cue of the selected video.
    await s.execute(() => document.getElementById('pvCue').click());
    await waitFor(() => s.execute(() => document.getElementById('pvCue').getAttribute('aria-pressed') === 'true'),
      10000, 'the cue did not start: ' + app.stderr().slice(-400));
    await waitFor(() => pulse.record('phones', 1200) > 3000, 10000, 'the cue does not reach the headphones');
    assert.ok(pulse.record('hall', 1200) < 50, 'but not the room output');
    assert.ok(pulse.record('room', 1200) < 50, 'nor the default output');
    await s.execute(() => document.getElementById('pvCue').click());
    assert.equal(await s.execute(() => document.getElementById('pvCue').getAttribute('aria-pressed')), 'false');
    await waitFor(() => pulse.record('phones', 1200) < 50, 10000, 'a stopped cue is silent');
  } finally {
    await app.close();
    pulse.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

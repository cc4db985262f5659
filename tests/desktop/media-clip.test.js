'use strict';
// In the real program: a video file on disk, on air in the saved show, plays
// through the loopback file server and its colour reaches the output pane.
const test = require('./lib/runner');
const assert = require('node:assert/strict');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { launch, tempDir } = require('./lib/program');
const { waitFor } = require('./lib/net');
const { outputColour } = require('../browser/lib/output');

test('a video file from disk plays as a clip on air and its colour reaches the output', async () => {
  const dir = tempDir('trelvix vídeo ');
  const file = path.join(dir, 'verde claro.mp4');
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=0x30c060:s=160x90:r=25:d=4',
    '-pix_fmt', 'yuv420p', '-c:v', 'libx264', file]);
  const app = await launch();
  try {
    const s = app.session;
    // A saved show with the clip on air in its only layer, then a fresh start of the page.
    await s.run((p) => {
      const c = { id: 'cvid0001', k: 'video', path: p, name: 'verde claro.mp4', vol: 0, fit: 2, dir: 0, in: 0, out: 1,
        sp: 1, sync: 0, an: {}, fx: [] };
      const show = { v: 7, bpm: 120, master: 1, res: [1280, 720], cols: 4, bank: 0, banks: [{ name: 'Banco 1' }],
        L: [{ id: 'lvid0001', name: 'Layer 1', banks: [[c, null, null, null]], act: c.id, start: Date.now(), op: 1,
          bl: 0, tr: { t: 0, d: 0 }, an: {}, fx: [] }] };
      localStorage.setItem('trelvix-v7', JSON.stringify(show));
      // The old page writes nothing more: its own autosave, still under way
      // on a loaded machine, would put its show back before the reload.
      Storage.prototype.setItem = () => {};
      window.__old = true; // the document before the reload
      setTimeout(() => location.reload(), 10);
      return true;
    }, file);
    await waitFor(() => s.execute(() => !window.__old && document.readyState === 'complete' && typeof QZ === 'object').catch(() => false),
      10000, 'the page did not come back');
    let got = null;
    await waitFor(async () => {
      const r = await s.evaluate(outputColour);
      got = r.ok ? r.value : null;
      return got && got[1] > 150 && got[0] < 90 && got[2] < 130;
    }, 15000, 'the video colour does not reach the output pane').catch((e) => {
      throw new Error(`${e.message}: last ${got}`);
    });
    // Colour 48, 192, 96 through the encoder's limited-range conversion.
    for (const [k, want] of [[0, 48], [1, 192], [2, 96]]) assert.ok(Math.abs(got[k] - want) <= 12, `output ${got}`);
    assert.doesNotMatch(app.stderr(), /FormatError|media error/);
  } finally {
    await app.close();
  }
});

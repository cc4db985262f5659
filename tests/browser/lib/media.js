// Media fixtures made with FFmpeg at test time, and page helpers for engine
// tests that play them.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const ff = (args) => execFileSync('ffmpeg', ['-loglevel', 'error', '-y', ...args]);

// Four bands of red, green, blue and white: top to bottom in a tall
// picture, left to right in a wide one.
const BANDS = ['red', 'lime', 'blue', 'white'];
function bands(file, w, h, stack) {
  const bw = stack === 'v' ? w : w / 4;
  const bh = stack === 'v' ? h / 4 : h;
  const src = BANDS.map((c, i) => `color=c=${c}:s=${bw}x${bh}[b${i}]`).join(';');
  ff(['-filter_complex', `${src};[b0][b1][b2][b3]${stack}stack=4`, '-frames:v', '1', file]);
}

// A folder of small clips; names are URLs under the mount given.
function makeFixtures(want = ['timed', 'long', 'tall', 'wide']) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'trelvix-media-'));
  const at = (n) => path.join(dir, n);
  if (want.includes('timed')) {
    // 10 s at 10 frames per second, grey level 30 + 20 per whole second.
    ff(['-f', 'lavfi', '-i', 'color=c=black:s=64x36:r=10:d=10', '-vf', "geq=lum='floor(T)*20+30':cb=128:cr=128",
      '-c:v', 'libvpx-vp9', '-b:v', '200k', at('timed.webm')]);
  }
  if (want.includes('long')) {
    ff(['-f', 'lavfi', '-i', 'color=c=gray:s=16x16:r=1:d=100', '-c:v', 'libvpx-vp9', at('long.webm')]);
  }
  if (want.includes('tall')) bands(at('tall.png'), 24, 48, 'v');
  if (want.includes('wide')) bands(at('wide.png'), 96, 24, 'h');
  if (want.includes('empty')) {
    // A ".jpg" that draws nothing visible, as a cut JPEG does in the web view
    // (the browser sniffs the PNG inside; the engine goes by the name).
    ff(['-f', 'lavfi', '-i', 'color=c=black@0:s=64x36,format=rgba', '-frames:v', '1', '-f', 'image2', '-c:v', 'png', at('empty.jpg')]);
  }
  if (want.includes('sound')) {
    // A "video" file that holds sound only.
    ff(['-f', 'lavfi', '-i', 'sine=frequency=440:duration=2', '-c:a', 'libopus', at('sound.webm')]);
  }
  return { dir, close: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

// Runs in the page: every video element the engine makes is kept in VIDS.
const VIDS_PAGE = `
window.VIDS = [];
(function () {
  const make = document.createElement.bind(document);
  document.createElement = function (t, o) {
    const e = make(t, o);
    if (String(t).toLowerCase() === 'video') VIDS.push(e);
    return e;
  };
})();
`;

// VIDS and the waiting helpers MT.
const MEDIA_PAGE = VIDS_PAGE + `window.MT = {
  sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
  // Deadlines only end a wait that never comes true: a busy machine gets at
  // least a minute.
  async until(fn, ms = 8000, what = '') {
    const t0 = performance.now();
    ms = Math.max(ms, 60000);
    for (;;) {
      const v = fn();
      if (v) return v;
      if (performance.now() - t0 > ms) throw new Error('timed out waiting for ' + (what || fn));
      await MT.sleep(15);
    }
  },
  // Frames of real time until fn() holds (each frame dt = real time).
  async run(e, fn, ms = 8000, what = '') {
    const t0 = performance.now();
    ms = Math.max(ms, 60000);
    let last = t0;
    for (;;) {
      const t = performance.now();
      e.frame(Math.min(0.1, (t - last) / 1000), Date.now(), null);
      last = t;
      const v = fn();
      if (v) return v;
      if (t - t0 > ms) throw new Error('timed out waiting for ' + (what || fn));
      await MT.sleep(15);
    }
  },
  // Duration known and a first frame drawn (the first uploads are slow).
  async ready(e, gl) {
    await MT.run(e, () => TT.stats(gl).lit > 0.5, 8000, 'a first frame');
    for (let i = 0; i < 5; i++) { e.frame(1 / 60, Date.now(), null); await MT.sleep(10); }
  },
  settle: (el) => MT.until(() => !el.seeking && el.readyState >= 2, 8000, 'the seek'),
};
`;

module.exports = { makeFixtures, VIDS_PAGE, MEDIA_PAGE, BANDS };

'use strict';
// In the real program: files dragged in from another program land in the
// grid cell under the pointer (the first launched, the rest in the layer's
// free cells, unplayable ones refused) and the dropped video plays.
const test = require('./lib/runner');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn, execFileSync } = require('node:child_process');
const { launch, tempDir, BIN, gridDrawn } = require('./lib/program');
const { waitFor } = require('./lib/net');
const x11 = require('./lib/x11');
const { outputColour } = require('../browser/lib/output');

const SOURCE = path.join(path.dirname(BIN), 'tests', 'trelvix_drag_source');

test('files dropped from another program land in the cell under the pointer and the video plays', async () => {
  const dir = tempDir('trelvix-libdrop-');
  const video = path.join(dir, 'verde <b>.mp4');
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=0x30c060:s=160x90:r=25:d=4',
    '-pix_fmt', 'yuv420p', '-c:v', 'libx264', video]);
  const notes = path.join(dir, 'notas.txt');
  fs.writeFileSync(notes, 'x');
  const image = path.join(dir, 'foto.png');
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=red:s=32x18', '-frames:v', '1', image]);
  await x11.withWindowManager(async () => {
    const app = await launch();
    const s = app.session;
    let source = null;
    try {
      await gridDrawn(s, { ms: 10000 });
      // Only layer 1 on air, so that the output shows what plays there.
      await s.execute(() => {
        for (const b of document.querySelectorAll('#grid [data-stop]')) if (b.dataset.stop !== '0') b.click();
      });
      const cell = await s.execute(() => {
        const r = document.querySelector('#grid .cell[data-l="0"][data-c="6"]').getBoundingClientRect();
        return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2), dpr: window.devicePixelRatio };
      });
      let main;
      await waitFor(() => (main = x11.windows().find((w) => w.title === 'Trelvix' && w.width === 1440)), 5000, 'no main window');
      source = spawn(SOURCE, ['1700', '900', video, notes, image], { stdio: 'ignore' });
      let src;
      await waitFor(() => (src = x11.windows().find((w) => w.title === 'fuente de arrastre')), 5000, 'no drag source');
      const target = [main.x + cell.x * cell.dpr, main.y + cell.y * cell.dpr];
      const step = (x, y) => execFileSync('xdotool', ['mousemove', String(Math.round(x)), String(Math.round(y)), 'sleep', '0.05']);
      step(src.x + 40, src.y + 40);
      execFileSync('xdotool', ['mousedown', '1']);
      for (let i = 1; i <= 10; i++) step(src.x + 40 + ((target[0] - src.x - 40) * i) / 10, src.y + 40 + ((target[1] - src.y - 40) * i) / 10);
      step(target[0], target[1]);
      execFileSync('xdotool', ['mouseup', '1']);
      const cells = () => s.execute(() => [...document.querySelectorAll('#grid .cell[data-l="0"]')]
        .map((e) => [e.textContent, e.classList.contains('act')]));
      let got = [];
      await waitFor(async () => (got = await cells())[6][0] === 'verde <b>.mp4', 5000, 'the drop placed nothing')
        .catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(got)}`); });
      // The video in the cell under the pointer, launched; the picture in the
      // first free cell; the text file refused.
      assert.deepEqual(got[6], ['verde <b>.mp4', true]);
      assert.deepEqual(got[5], ['foto.png', false]);
      assert.deepEqual(got[7], ['+', false]);
      const show = await s.execute(() => new Promise((ok) => setTimeout(() => ok(JSON.parse(localStorage.getItem('trelvix-v7'))), 600)));
      const row = show.L[0].banks[show.bank];
      assert.equal(row[6].path, video);
      assert.equal(row[6].k, 'video');
      assert.equal(row[5].path, image);
      assert.equal(show.L[0].act, row[6].id);
      let colour = null;
      await waitFor(async () => {
        const r = await s.evaluate(outputColour);
        colour = r.ok ? r.value : null;
        return colour && colour[1] > 150 && colour[0] < 90 && colour[2] < 130;
      }, 15000, 'the dropped video does not reach the output').catch((e) => { throw new Error(`${e.message}: last ${colour}`); });
    } finally {
      if (source) source.kill();
      await app.close();
    }
  });
});

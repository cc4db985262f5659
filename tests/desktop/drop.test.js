'use strict';
// Files dragged in from another program reach the page with their real paths
// and the drop position, and the web view does not open them.
const test = require('./lib/runner');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn, execFileSync } = require('node:child_process');
const { launch, tempDir, BIN } = require('./lib/program');
const { waitFor } = require('./lib/net');
const x11 = require('./lib/x11');

const SOURCE = path.join(path.dirname(BIN), 'tests', 'trelvix_drag_source');

test('a file drop gives the page real paths and the position in physical pixels', async () => {
  await x11.withWindowManager(async () => {
    const app = await launch();
    const s = app.session;
    const dir = tempDir('trelvix-drop-');
    const files = [path.join(dir, 'clip uno.mp4'), path.join(dir, 'foto ñ.png')];
    for (const f of files) fs.writeFileSync(f, 'x');
    const source = spawn(SOURCE, ['1700', '900', ...files], { stdio: 'ignore' });
    try {
      await s.evaluate(() => QZB.T.webview.onDragDrop((e) => { (window.__drops = window.__drops || []).push(e); }));
      // The window manager may still be placing the windows when they first
      // show: wait until both have kept their places for a few reads.
      let src, main, seen = '', still = 0;
      await waitFor(() => {
        const all = x11.windows();
        src = all.find((w) => w.title === 'fuente de arrastre');
        main = all.find((w) => w.title === 'Trelvix' && w.width === 1440);
        const now = JSON.stringify([src, main]);
        still = src && main && now === seen ? still + 1 : 0;
        seen = now;
        return still >= 6;
      }, 8000, 'windows not shown');
      const target = [main.x + 300, main.y + 200];
      const step = (x, y) => execFileSync('xdotool', ['mousemove', String(x), String(y), 'sleep', '0.05']);
      step(src.x + 40, src.y + 40);
      execFileSync('xdotool', ['mousedown', '1']);
      for (let i = 1; i <= 10; i++) step(src.x + 40 + ((target[0] - src.x - 40) * i) / 10, src.y + 40 + ((target[1] - src.y - 40) * i) / 10);
      step(target[0], target[1]);
      execFileSync('xdotool', ['mouseup', '1']);
      let drops = [];
      await waitFor(async () => (drops = (await s.execute(() => window.__drops || []))).some((e) => e.type === 'drop'), 5000, 'no drop');
      const drop = drops.find((e) => e.type === 'drop');
      assert.deepEqual(drop, { type: 'drop', paths: files, position: { x: 300, y: 200 } });
      assert.ok(drops.some((e) => e.type === 'over'));
      assert.equal(await s.execute(() => location.href), 'trelvix://app/index.html');
    } finally {
      source.kill();
      await app.close();
    }
  });
});

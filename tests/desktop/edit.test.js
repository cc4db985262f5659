'use strict';
// Undo and redo in the real program with real key presses: a clip deleted
// with Delete, brought back with Ctrl+Z, deleted again with Ctrl+Y; after
// each step the grid and the autosave agree.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const { launch, gridDrawn } = require('./lib/program');
const { waitFor } = require('./lib/net');
const x11 = require('./lib/x11');

test('Delete, Ctrl+Z and Ctrl+Y from the keyboard: the grid and the autosave agree', async () => {
  await x11.withWindowManager(async () => {
    const app = await launch();
    const { session } = app;
    try {
      await gridDrawn(session, { cells: 32 });
      await session.click('#grid .cell[data-l="0"][data-c="1"]');
      const win = x11.windows().filter((w) => w.title === 'Trelvix').sort((a, b) => b.width * b.height - a.width * a.height)[0];
      execFileSync('xdotool', ['windowactivate', '--sync', String(win.id)]);
      // Filled cells of layer 0 as the grid shows them and as the autosave holds them.
      const both = () => session.execute(() => {
        const grid = [...Array(8).keys()].map((c) => (document.querySelector(`#grid .cell[data-l="0"][data-c="${c}"]`)
          .classList.contains('emp') ? '.' : 'x')).join('');
        const text = localStorage.getItem('trelvix-v7');
        const saved = text ? JSON.parse(text).L[0].banks[0].map((c) => (c ? 'x' : '.')).join('') : null;
        return { grid, saved };
      });
      const agree = async (want, what) => {
        let got;
        try {
          await waitFor(async () => { got = await both(); return got.grid === want && got.saved === want; }, 5000);
        } catch (e) {
          assert.fail(`${what}: ${JSON.stringify(got)}`);
        }
      };
      for (const [key, want] of [['Delete', 'x.xxx...'], ['ctrl+z', 'xxxxx...'], ['ctrl+y', 'x.xxx...'],
        ['ctrl+shift+z', 'x.xxx...'], ['ctrl+z', 'xxxxx...']]) {
        execFileSync('xdotool', ['key', '--clearmodifiers', key]);
        await agree(want, key);
        if (key === 'ctrl+shift+z') {
          assert.equal(await session.execute(() => document.getElementById('toast').textContent), 'No hay nada que rehacer.');
        }
      }
    } finally {
      await app.close();
    }
  });
});

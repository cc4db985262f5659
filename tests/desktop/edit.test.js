'use strict';
// Undo and redo in the real program with real key presses: a clip deleted
// with Delete, brought back with Ctrl+Z, deleted again with Ctrl+Y; after
// each step the grid and the autosave agree.
const test = require('./lib/runner');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const { launch, gridDrawn, windowSwitcher } = require('./lib/program');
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

// The largest show: Delete, Ctrl+Z, Ctrl+Y and the undo button each leave the
// saved show exactly as the gesture says, and a projector window keeps
// drawing while the control window does the work.
test('the largest show: Delete, Ctrl+Z, Ctrl+Y and the undo button, with a projector drawing throughout', async () => {
  const { reloadWith } = require('./lib/program');
  const { gridShow, LARGEST } = require('../js/lib/shows');
  await x11.withWindowManager(async () => {
    const app = await launch();
    const s = app.session;
    try {
      await s.setTimeouts({ script: 120000 });
      const show = gridShow(...LARGEST);
      show.sel = { li: 0, ci: 1 }; // the cell the gestures act on, not on air
      await reloadWith(s, show);
      const main = (await s.windowHandles())[0];
      const to = windowSwitcher(s, main);
      await s.click('#outBtn', { retries: 5 });
      await waitFor(() => s.execute(() => !!document.querySelector('#routeModal [data-act="open"]')), 30000, 'no routing dialog');
      await s.click('#routeModal [data-act="open"]', { retries: 5 });
      await waitFor(() => to('output-disp-1'), 90000, 'no projector window');
      await waitFor(() => s.execute(() => !!(window.__qzOut && window.__qzOut.ready())), 90000, 'the projector got no show');
      await s.execute(() => {
        window.__frames = 0;
        const tick = () => { window.__frames++; requestAnimationFrame(tick); };
        requestAnimationFrame(tick);
      });
      await s.switchTo(main);
      await s.execute(() => { document.getElementById('routeModal').hidden = true; });
      // The autosave of the show as it stands before any gesture, once it
      // has stayed the same for 800 ms. The shows are compared in the page,
      // keys in any order, each text once: carrying megabytes over the
      // driver on every poll would cost more than the gestures and slow the
      // program under test.
      await s.run(() => new Promise((ok) => {
        const key = 'trelvix-v7';
        const canon = (d) => JSON.stringify(d, (k, v) => (v && typeof v === 'object' && !Array.isArray(v)
          ? Object.fromEntries(Object.keys(v).sort().map((n) => [n, v[n]])) : v));
        let last = localStorage.getItem(key);
        const check = () => {
          const now = localStorage.getItem(key);
          if (now === last && now) {
            const show1 = JSON.parse(now);
            show1.L[0].banks[0][1] = null;
            const want = { show0: canon(JSON.parse(now)), show1: canon(show1) };
            const seen = { text: null, canon: null };
            window.__autosaved = (w) => {
              const text = localStorage.getItem(key);
              if (text !== seen.text) Object.assign(seen, { text, canon: canon(JSON.parse(text)) });
              return seen.canon === want[w];
            };
            window.__want = (w) => JSON.parse(want[w]);
            ok();
            return;
          }
          last = now;
          setTimeout(check, 800);
        };
        setTimeout(check, 800);
      }));
      const win = x11.windows().filter((w) => w.title === 'Trelvix').sort((a, b) => b.width * b.height - a.width * a.height)[0];
      execFileSync('xdotool', ['windowactivate', '--sync', String(win.id)]);
      const outFrames = async () => { await to('output-disp-1'); const n = await s.execute(() => window.__frames); await s.switchTo(main); return n; };
      const gesture = async (name, fire, want) => {
        const n0 = await outFrames();
        await fire();
        try {
          await waitFor(() => s.execute((w) => window.__autosaved(w), want), 60000);
        } catch (e) {
          const [got, wanted] = await s.run((w) => [JSON.parse(localStorage.getItem('trelvix-v7')), window.__want(w)], want);
          assert.deepEqual(got, wanted, name);
        }
        const n1 = await outFrames();
        assert.ok(n1 - n0 >= 2, `${name}: the projector drew ${n1 - n0} frames meanwhile`);
      };
      await gesture('Delete', () => execFileSync('xdotool', ['key', '--clearmodifiers', 'Delete']), 'show1');
      await gesture('Ctrl+Z', () => execFileSync('xdotool', ['key', '--clearmodifiers', 'ctrl+z']), 'show0');
      await gesture('Ctrl+Y', () => execFileSync('xdotool', ['key', '--clearmodifiers', 'ctrl+y']), 'show1');
      // The button takes the show back as Ctrl+Z does (that it acts before
      // the step of an edit is taken is a node test of the edit module).
      await gesture('the undo button', () => s.click('#undoBtn'), 'show0');
    } finally {
      await app.close();
    }
  });
});

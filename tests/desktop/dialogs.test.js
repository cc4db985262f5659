'use strict';
// Native boxes and file dialogs, answered with real key presses.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { launch, tempDir } = require('./lib/program');
const { waitFor } = require('./lib/net');
const x11 = require('./lib/x11');

// Starts `fn` in the page without waiting; its answer lands in window.__answer.
function start(session, fn, ...args) {
  return session.execute(`window.__answer = 'pending';
    Promise.resolve((${fn.toString()})(...arguments)).then((v) => { window.__answer = v; }, (e) => { window.__answer = 'rejected: ' + e; });
    return null;`, ...args);
}

async function answer(session) {
  let v;
  await waitFor(async () => (v = await session.execute(() => window.__answer)) !== 'pending', 5000, 'no answer');
  return v;
}

// (The file chooser completes typed paths as it goes; the pause lets it settle
// before Return.)
// Waits for the dialog titled `title` (the smallest such window: the control
// window may carry the same title) and types into it.
async function keys(title, ...steps) {
  let id = 0;
  await waitFor(() => {
    const found = x11.windows().filter((w) => w.title === title && w.width < 1400).sort((a, b) => a.width * a.height - b.width * b.height);
    id = found.length ? found[0].id : 0;
    return id !== 0;
  }, 5000, `no window titled ${title}`);
  execFileSync('xdotool', ['windowactivate', '--sync', String(id)]);
  await new Promise((r) => setTimeout(r, 200));
  for (const step of steps) execFileSync('xdotool', step);
}

test('dialogs answer the page asynchronously', async () => {
  await x11.withWindowManager(async () => {
    const app = await launch();
    const s = app.session;
    const dir = tempDir('trelvix-dialogs-');
    fs.writeFileSync(path.join(dir, 'a.mp4'), 'x');
    try {
      // confirm() gives a promise; Return is OK, Escape is Cancel.
      await start(s, () => { const p = confirm('¿Seguro?'); return p instanceof Promise ? p : 'not a promise'; });
      await keys('Trelvix', ['key', 'Return']);
      assert.equal(await answer(s), true);
      await start(s, () => QZB.T.dialog.ask('¿Borrar?', { title: 'Pregunta' }));
      await keys('Pregunta', ['key', 'Escape']);
      assert.equal(await answer(s), false);
      // alert() returns at once; the box waits for its OK.
      await start(s, () => [alert('Hola'), 'returned'][1]);
      assert.equal(await answer(s), 'returned');
      await keys('Trelvix', ['key', 'Return']);

      // Save: the typed path comes back; a cancelled dialog gives null.
      const filters = [{ name: 'Proyecto', extensions: ['trelvix'] }];
      await start(s, (f) => QZB.T.dialog.save({ title: 'Guardar prueba', defaultPath: 'Mi show.trelvix', filters: f }), filters);
      await keys('Guardar prueba', ['key', 'ctrl+a'], ['type', path.join(dir, 'Mi show.trelvix')], ['sleep', '0.5'], ['key', 'Return']);
      assert.equal(await answer(s), path.join(dir, 'Mi show.trelvix'));
      await start(s, () => QZB.T.dialog.save({ title: 'Guardar prueba' }));
      await keys('Guardar prueba', ['key', 'Escape']);
      assert.equal(await answer(s), null);

      // Open with several allowed gives a list; a folder dialog gives the folder.
      await start(s, () => QZB.T.dialog.open({ title: 'Abrir prueba', multiple: true, filters: [{ name: 'Videos', extensions: ['mp4'] }] }));
      await keys('Abrir prueba', ['key', 'ctrl+l'], ['type', path.join(dir, 'a.mp4')], ['sleep', '0.5'], ['key', 'Return']);
      assert.deepEqual(await answer(s), [path.join(dir, 'a.mp4')]);
      await start(s, (d) => QZB.T.dialog.open({ title: 'Carpeta prueba', directory: true, defaultPath: d }), dir);
      await keys('Carpeta prueba', ['key', 'ctrl+l'], ['type', dir + '/'], ['sleep', '0.5'], ['key', 'Return']);
      assert.equal(await answer(s), dir);
    } finally {
      await app.close();
    }
  });
});

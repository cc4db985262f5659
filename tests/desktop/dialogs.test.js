'use strict';
// Native boxes and file dialogs, answered with real key presses.
const test = require('./lib/runner');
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
// window may carry the same title; GTK's hidden 10 x 10 leader window carries
// the program's name too) and types into it.
async function keys(title, ...steps) {
  let id = 0;
  await waitFor(() => {
    const found = x11.windows().filter((w) => w.title === title && w.width > 10 && w.width < 1400).sort((a, b) => a.width * a.height - b.width * b.height);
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

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function handleOf(session, label) {
  for (const h of await session.windowHandles()) {
    await session.switchTo(h);
    if ((await session.execute(() => window.__TRELVIX_SHELL__.label)) === label) return h;
  }
  throw new Error('no window ' + label);
}

// Whether a real click on an empty part of the control window reaches its
// page within `ms`: one that should arrive gets the time a busy machine
// needs, one that should not is given half a second to show up.
const ARRIVES = 30000;
const STAYS_OUT = 500;
async function clickReaches(session, main, ms) {
  await session.execute(() => {
    window.__downs = 0;
    if (!window.__counting) addEventListener('pointerdown', () => { window.__downs++; }, true);
    window.__counting = true;
  });
  execFileSync('xdotool', ['mousemove', String(main.x + 500), String(main.y + 650), 'click', '1']);
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if ((await session.execute(() => window.__downs)) > 0) return true;
    await sleep(50);
  }
  return (await session.execute(() => window.__downs)) > 0;
}

test('a box blocks only its own window', async () => {
  await x11.withWindowManager(async () => {
    const app = await launch();
    const s = app.session;
    try {
      const opened = await s.evaluate(() => new Promise((resolve, reject) => {
        const w = QZB.T.window.create('stage', { url: 'stage.html', x: 1500, y: 760, width: 400, height: 300, focus: false });
        w.once('created', () => resolve(true));
        w.once('error', (e) => reject(e.payload));
      }));
      assert.equal(opened.ok, true, JSON.stringify(opened));
      const main = x11.windows().find((w) => w.title === 'Trelvix' && w.width === 1440);
      const handles = { main: await handleOf(s, 'main'), stage: await handleOf(s, 'stage') };
      await s.execute(() => { alert('Desde el escenario'); });
      await s.switchTo(handles.main);
      await keys('Trelvix');  // the stage's box is up
      assert.equal(await clickReaches(s, main, ARRIVES), true, 'the stage window\'s box blocked the control window');
      await keys('Trelvix', ['key', 'Return']);
      // The control window's own box does block it, until it is answered.
      await s.execute(() => { alert('Desde el control'); });
      await keys('Trelvix');
      assert.equal(await clickReaches(s, main, STAYS_OUT), false, 'a box over the control window let clicks through');
      await keys('Trelvix', ['key', 'Return']);
      assert.equal(await clickReaches(s, main, ARRIVES), true);
    } finally {
      await app.close();
    }
  });
});

test('the dialogs of a window that closes go with it, answered as cancelled', async () => {
  await x11.withWindowManager(async () => {
    const app = await launch();
    const s = app.session;
    try {
      const opened = await s.evaluate(() => new Promise((resolve, reject) => {
        const w = QZB.T.window.create('monitor', { url: 'monitor.html', x: 1500, y: 760, width: 400, height: 300, focus: false });
        w.once('created', () => resolve(true));
        w.once('error', (e) => reject(e.payload));
      }));
      assert.equal(opened.ok, true, JSON.stringify(opened));
      const main = x11.windows().find((w) => w.title === 'Trelvix' && w.width === 1440);
      const handles = { main: await handleOf(s, 'main'), monitor: await handleOf(s, 'monitor') };
      await start(s, () => QZB.T.dialog.open({ title: 'Abrir desde monitores' }));
      await s.execute(() => { QZB.T.dialog.ask('¿Seguro?', { title: 'Pregunta de monitores' }); });
      await s.switchTo(handles.main);
      await keys('Abrir desde monitores');
      await keys('Pregunta de monitores');
      assert.equal((await s.evaluate(() => QZB.T.window.get('monitor').then((w) => w.close()))).ok, true);
      await waitFor(() => !x11.windows().some((w) => /monitores/.test(w.title)), 5000, 'a dialog outlived its window');
      assert.equal(await clickReaches(s, main, ARRIVES), true);
      assert.equal(app.proc.exitCode, null);
      assert.doesNotMatch(app.stderr(), /CRITICAL/);
    } finally {
      await app.close();
    }
  });
});

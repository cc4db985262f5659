'use strict';
// The largest show, with long clip names, outgrows the web view's storage:
// opening it says so once, keeps it in a file of the data folder, and the
// program started again comes back with it.
const test = require('./lib/runner');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launch, tempDir, gridDrawn } = require('./lib/program');
const { waitFor } = require('./lib/net');

const MOVED = 'El show ya no cabe en el almacenamiento de la ventana: el autoguardado sigue en un archivo.';

function largestShow() {
  let n = 0;
  const id = () => (n++).toString(36).padStart(8, '0');
  const L = Array.from({ length: 16 }, (_, li) => ({
    id: id(), name: `Layer ${li + 1} · escenario principal`,
    banks: Array.from({ length: 16 }, (_, b) => Array.from({ length: 100 }, (_, c) => ({
      id: id(), k: 'gen', g: 'plasma', label: `Visual ${li + 1}-${b + 1}-${c + 1} de la noche`,
    }))),
  }));
  return { L, cols: 100, banks: Array.from({ length: 16 }, (_, b) => ({ name: `Banco ${b + 1}` })) };
}

test('the largest show outgrows the web storage and still comes back after a restart', async () => {
  const dir = tempDir('trelvix-autosave-');
  const dataHome = path.join(dir, 'data');
  const project = path.join(dir, 'grande.trelvix');
  fs.writeFileSync(project, JSON.stringify(largestShow()));
  const copy = path.join(dataHome, 'com.trelvix.app', 'autoguardado.trelvix');
  const last = 'Visual 16-1-100 de la noche';

  let app = await launch({ dataHome });
  try {
    await gridDrawn(app.session);
    await app.session.execute((p) => {
      window.__toasts = [];
      const el = document.getElementById('toast');
      new MutationObserver(() => window.__toasts.push(el.textContent)).observe(el, { childList: true, characterData: true, subtree: true });
      QZB.T.dialog.open = async () => p;
      document.getElementById('openBtn').click();
    }, project);
    await waitFor(() => app.session.execute(() => window.__toasts.includes('Proyecto abierto.')), 180000, 'the show did not open');
    const toasts = await app.session.execute(() => window.__toasts);
    assert.deepEqual(toasts.filter((t) => t === MOVED), [MOVED], 'one message while the storage refuses');
    assert.equal(toasts.indexOf(MOVED) < toasts.indexOf('Proyecto abierto.'), true, 'opened once kept');
    assert.equal(await app.session.execute(() => localStorage.getItem('trelvix-v7')), null);
    const kept = JSON.parse(fs.readFileSync(copy, 'utf8'));
    assert.deepEqual([kept.L.length, kept.banks.length, kept.cols, kept.L[15].banks[0][99].label], [16, 16, 100, last]);
  } finally {
    await app.close();
  }

  app = await launch({ dataHome });
  try {
    await gridDrawn(app.session, { cells: 1600, ms: 180000 });
    const grid = await app.session.execute(() => document.getElementById('grid').textContent);
    assert.ok(grid.includes(last), 'the opened show is back');
    assert.ok(grid.includes('Layer 16 · escenario principal'));
  } finally {
    await app.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

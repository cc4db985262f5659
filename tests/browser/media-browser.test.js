// The media browser in a page, over a stand-in for the shell's folder
// listing: favourites, the 150-tile limit, the name filter, never above the
// favourite, stale listings dropped, errors, thumbnails only when seen.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { session } = require('./lib/harness');

let s;
test.before(async () => { s = await session(); });
test.after(async () => { await s.close(); });

const SETUP = `
window.calls = [];
window.pending = [];
window.picked = [];
window.toasts = [];
// Folders: /m (300 files, subfolder /m/sub), /m/sub (2 files), /slow (answers when told).
const files = (dir, n) => Array.from({ length: n }, (_, i) => dir + '/clip' + String(i).padStart(3, '0') + (i % 2 ? '.mp4' : '.png'));
window.FS = { '/m': { folders: ['/m/sub'], files: files('/m', 300) }, '/m/sub': { folders: [], files: ['/m/sub/b.png', '/m/sub/A.png'] } };
window.fakeB = {
  desk: true,
  src: (p) => 'data:,' + encodeURIComponent(p),
  T: { dialog: { open: async () => window.nextFolder || null } },
  invoke(cmd, args) {
    calls.push([cmd, args.dir]);
    if (args.dir.startsWith('/slow')) return new Promise((ok) => pending.push(() => ok({ folders: [], files: [args.dir + '/x.png'] })));
    if (!FS[args.dir]) return Promise.reject('No such file or directory (os error 2)');
    return Promise.resolve(FS[args.dir]);
  },
};
window.esc = (t) => String(t).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#39;');
`;

async function open(favs) {
  const page = await s.page([{ content: SETUP }, 'browser.js']);
  await page.setViewportSize({ width: 900, height: 600 });
  await page.evaluate((f) => {
    localStorage.setItem('trelvix-folders', JSON.stringify(f));
    document.body.innerHTML = '<div id="host" style="width:400px"></div>';
    window.br = QZBrowser({ esc, toast: (m) => toasts.push(m), pick: (p) => picked.push(p), QZB: fakeB });
    return br.mount(document.getElementById('host'));
  }, favs);
  return page;
}

const view = (page) => page.evaluate(() => ({
  tiles: document.querySelectorAll('.br-file').length,
  dirs: [...document.querySelectorAll('.br-dir')].map((b) => b.textContent),
  notes: [...document.querySelectorAll('.br-list .note')].map((n) => n.textContent),
  up: document.querySelector('.br-up').disabled,
  favs: [...document.querySelectorAll('.br-fav option')].map((o) => o.textContent + (o.selected ? '*' : '')),
}));

test('a folder of 300 files: 150 tiles, the filter, folders, the way up stops at the favourite', async () => {
  const page = await open(['/m', '/otra']);
  let v = await view(page);
  assert.deepEqual([v.tiles, v.dirs, v.notes, v.up, v.favs], [150, ['📁 sub'],
    ['Se muestran 150 de 300; usa el buscador.', 'Clic para ponerlo en la celda seleccionada, o arrástralo a una celda.'], true, ['m*', 'otra']]);
  // Only tiles in view have asked for their picture.
  await page.waitForFunction(() => document.querySelectorAll('.br-file [src]').length > 0);
  const loaded = await page.evaluate(() => document.querySelectorAll('.br-file [src]').length);
  assert.ok(loaded > 0 && loaded < 60, 'thumbnails loaded: ' + loaded);
  assert.match(await page.$eval('.br-file video[src]', (e) => e.getAttribute('src')), /#t=0\.5$/);

  await page.fill('.br-q', 'CLIP01');
  v = await view(page);
  assert.deepEqual([v.tiles, v.dirs], [10, []]);
  await page.fill('.br-q', 'nada');
  assert.deepEqual((await view(page)).notes, ['No hay videos ni imágenes aquí.']);
  assert.equal(await page.evaluate(() => calls.length), 1, 'filtering asks nothing of the shell');

  await page.fill('.br-q', '');
  await page.click('.br-dir');
  await page.waitForFunction(() => document.querySelectorAll('.br-file').length === 2);
  v = await view(page);
  assert.equal(v.up, false);
  assert.deepEqual(await page.$$eval('.br-file span', (x) => x.map((e) => e.textContent)), ['b.png', 'A.png']);
  await page.click('.br-file');
  assert.deepEqual(await page.evaluate(() => picked), ['/m/sub/b.png']);
  await page.click('.br-up');
  await page.waitForFunction(() => document.querySelectorAll('.br-file').length === 150);
  assert.equal((await view(page)).up, true, 'at the favourite the way up is closed');
  assert.deepEqual(await page.evaluate(() => br.up()), undefined);
  assert.deepEqual(page.errors, []);
});

test('only the last of several quick folder changes is shown; errors name the folder problem', async () => {
  const page = await open(['/m']);
  await page.evaluate(() => { br.go('/slow/1'); br.go('/slow/2'); br.go('/slow/3'); });
  // The answers arrive in another order; a task later every one has been handled.
  await page.evaluate(() => { pending[2](); pending[0](); pending[1](); });
  await page.evaluate(() => new Promise((ok) => setTimeout(ok, 0)));
  assert.deepEqual(await page.$$eval('.br-file', (x) => x.map((e) => e.dataset.file)), ['/slow/3/x.png']);
  await page.evaluate(() => br.go('/ya-no-esta'));
  assert.deepEqual(await page.evaluate(() => toasts), ['No se pudo abrir la carpeta: No such file or directory (os error 2)']);
  assert.equal((await view(page)).tiles, 0);
  assert.deepEqual(page.errors, []);
});

test('favourites: added once, kept on the machine, removed without touching the disk', async () => {
  const page = await open([]);
  let v = await view(page);
  assert.deepEqual([v.favs, v.notes], [['Sin carpetas favoritas*'], ['Agrega la carpeta donde guardas tus videos e imágenes.']]);
  await page.evaluate(() => { window.nextFolder = '/m'; });
  await page.click('.br-add');
  await page.waitForFunction(() => document.querySelectorAll('.br-file').length === 150);
  await page.evaluate(() => br.addFolder());
  await page.evaluate(() => { window.nextFolder = '/m/sub'; });
  await page.click('.br-add');
  await page.waitForFunction(() => document.querySelectorAll('.br-file').length === 2);
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('trelvix-folders'))), ['/m', '/m/sub']);
  await page.selectOption('.br-fav', '/m');
  await page.waitForFunction(() => document.querySelectorAll('.br-file').length === 150);
  await page.click('.br-del');
  v = await view(page);
  assert.deepEqual(v.favs, ['sub*']);
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('trelvix-folders'))), ['/m/sub']);
  assert.deepEqual(page.errors, []);
});

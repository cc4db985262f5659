'use strict';
// Slide decks in the real program: PDF pages rendered by the vendored PDF.js
// in the web view and written to the deck folder through slide_path and
// write_bytes; a presentation exported by pptx_export through LibreOffice
// Impress; the images load back through the local-file URLs.
const test = require('./lib/runner');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { launch, tempDir } = require('./lib/program');
const { makePdf, flatOdp } = require('../browser/lib/pdf');

const TOP = path.join(__dirname, '..', '..');

let app;
let dir;
test.before(async () => {
  app = await launch();
  dir = tempDir('trelvix-decks-');
});
test.after(async () => {
  await app.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

// Natural sizes of images loaded through the page's local-file URLs.
const sizes = (paths) => app.session.evaluate((list) => Promise.all(list.map((p) => new Promise((ok) => {
  const img = new Image();
  img.onload = () => ok([img.naturalWidth, img.naturalHeight]);
  img.onerror = () => ok('error');
  img.src = QZB.src(p);
}))), paths);

test('PDF pages go from the file through PDF.js to the deck folder as numbered JPEGs', async () => {
  const file = path.join(dir, 'Tour.2025.pdf');
  fs.writeFileSync(file, makePdf([
    { w: 960, h: 540, text: ['Uno'] }, { w: 720, h: 540, text: ['Dos'] }, { w: 595.28, h: 841.89, text: ['Tres'] },
  ]));
  const r = await app.session.evaluate(async (p) => {
    const decks = QZMedia.decks({ model: {} }, QZB);
    const bytes = new Uint8Array(await (await fetch(QZB.src(p))).arrayBuffer());
    const pages = [];
    const res = await QZMedia.pdfPages(bytes, async (blob, n, total) => {
      pages.push(Object.assign(await decks.savePage('k3x9q0ab', n, blob), { total }));
    });
    return { res, pages };
  }, file);
  assert.equal(r.ok, true, JSON.stringify(r));
  const folder = path.join(app.dataHome, 'com.trelvix.app', 'pdf', 'k3x9q0ab');
  assert.deepEqual(r.value.res, { total: 3, cut: false });
  assert.deepEqual(r.value.pages.map((p) => p.path), ['001.jpg', '002.jpg', '003.jpg'].map((f) => path.join(folder, f)));
  assert.deepEqual(fs.readdirSync(folder).sort(), ['001.jpg', '002.jpg', '003.jpg']);
  for (const f of fs.readdirSync(folder)) {
    assert.deepEqual([...fs.readFileSync(path.join(folder, f)).subarray(0, 3)], [0xff, 0xd8, 0xff], f);
  }
  const got = await sizes(r.value.pages.map((p) => p.path));
  assert.deepEqual(got, { ok: true, value: [[1920, 1080], [1440, 1080], [764, 1080]] });
});

test('slide_path names the page file and refuses bad deck names', async () => {
  const base = path.join(app.dataHome, 'com.trelvix.app', 'pdf');
  assert.deepEqual(await app.invoke('slide_path', { deck: 'abc', page: 7 }), { ok: true, value: path.join(base, 'abc', '007.jpg') });
  assert.deepEqual(await app.invoke('slide_path', { deck: 'abc', page: 1000 }), { ok: true, value: path.join(base, 'abc', '1000.jpg') });
  for (const deck of ['abcdefghij0123456789x', 'k3x9-q0a', '../x', '']) {
    assert.deepEqual(await app.invoke('slide_path', { deck, page: 1 }), { ok: false, error: 'nombre no válido' }, deck);
  }
});

test('pptx_export turns a presentation into its visible slides in the deck folder', async () => {
  // The office program is found by the program itself (resources/office); the
  // fixture is made with the same copy.
  const soffice = path.join(TOP, 'resources', 'office', 'soffice');
  const fodp = path.join(dir, 'deck.fodp');
  fs.writeFileSync(fodp, flatOdp([{ text: 'Uno' }, { text: 'Oculta', hidden: true }, { text: 'Tres' }]));
  execFileSync(soffice, [`-env:UserInstallation=file://${dir}/profile`, '--headless', '--convert-to', 'pptx',
    '--outdir', dir, fodp], { stdio: 'ignore' });
  const source = path.join(dir, 'deck.pptx');
  assert.ok(fs.existsSync(source));
  // An export starts the office program afresh and takes several seconds.
  await app.session.setTimeouts({ script: 180000 });
  const good = await app.invoke('pptx_export', { source, deck: 'deck1', width: 1280 });
  await app.session.setTimeouts({ script: 90000 });
  const folder = path.join(app.dataHome, 'com.trelvix.app', 'pdf', 'deck1');
  assert.deepEqual(good, { ok: true, value: [path.join(folder, '001.png'), path.join(folder, '002.png')] });
  assert.deepEqual(await sizes(good.value), { ok: true, value: [[1280, 960], [1280, 960]] });
  assert.deepEqual(await app.invoke('pptx_export', { source: path.join(dir, 'deck.pps'), deck: 'deck2', width: 1280 }),
    { ok: false, error: 'no_se_pudo_abrir' });
});

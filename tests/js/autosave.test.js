'use strict';
// The autosave when the web storage refuses the show: a file copy through
// write_bytes, taken at the next start, one message per run, and an open
// that reports success only once the show is kept somewhere.
const test = require('node:test');
const assert = require('node:assert/strict');
const { control, MemoryStorage } = require('./lib/control');

const KEY = 'trelvix-v7';
const DATA = '/home/op/.local/share/com.trelvix.app';
const FILE = DATA + '/autoguardado.trelvix';
const MOVED = 'El show ya no cabe en el almacenamiento de la ventana: el autoguardado sigue en un archivo.';

// Web storage with a quota on the characters it holds, as a browser's.
class SmallStorage extends MemoryStorage {
  constructor(init, limit) {
    super(init);
    this.limit = limit;
  }
  setItem(k, v) {
    let total = String(v).length;
    for (const [key, val] of this.map) if (key !== k) total += val.length;
    if (total > this.limit) throw new Error('QuotaExceededError');
    super.setItem(k, v);
  }
}

// write_bytes on a file system in memory (path -> text): replace or append,
// the gathered pieces of x-from first, that file removed afterwards.
function writeBytes(disk, bytes, headers) {
  const at = (h) => decodeURIComponent(headers[h]);
  let text = Buffer.from(bytes).toString('utf8');
  if (headers['x-from']) {
    if (!disk.has(at('x-from'))) throw 'No such file or directory (os error 2)';
    text = disk.get(at('x-from')) + text;
    disk.delete(at('x-from'));
  }
  const path = at('x-path');
  disk.set(path, (headers['x-append'] === '1' ? disk.get(path) || '' : '') + text);
}

// A started desktop control window with a file system in memory behind
// read_text and write_bytes; `fail` makes the next writes fail with its text.
function desk(t, { storage = {}, limit = 1e9, files = {}, copy } = {}) {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const disk = new Map(Object.entries(files));
  const io = { fail: null, writes: [] };
  const store = new SmallStorage(storage, limit);
  const w = control({ ids: ['toast', 'missModal', 'missTxt'], env: { storage: store, savedCopy: copy } });
  w.QZB.T = {
    path: { dirname: (p) => p.slice(0, p.lastIndexOf('/')), join: (...a) => a.join('/'), appDataDir: () => DATA },
    dialog: {},
  };
  w.QZB.invoke = async (cmd, args, options) => {
    if (cmd === 'write_bytes') {
      io.writes.push(args.length);
      if (io.fail) throw io.fail;
      writeBytes(disk, args, options.headers);
      return null;
    }
    if (cmd === 'read_text') {
      if (!disk.has(args.path)) throw 'No such file or directory (os error 2)';
      return disk.get(args.path);
    }
    if (cmd === 'files_exist') return args.files.map(() => true);
    return null;
  };
  w.app.start();
  const toasts = [];
  const el = w.doc.getElementById('toast');
  Object.defineProperty(el, 'textContent', { get: () => toasts[toasts.length - 1] || '', set: (v) => { if (v) toasts.push(v); } });
  return Object.assign(w, { disk, io, store, toasts });
}

const settle = () => new Promise(setImmediate);
const big = (n) => Array.from({ length: n }, (_, i) => 'clip con un nombre largo ' + i).join('|');

test('a show the storage refuses goes to a file, once reported; the storage takes it back when it fits', async (t) => {
  const w = desk(t, { limit: 20000 });
  const { app, disk, io, store, toasts } = w;
  app.commit();
  t.mock.timers.tick(300);
  assert.ok(store.map.get(KEY), 'a small show stays in the storage');
  assert.equal(io.writes.length, 0, 'no file while the storage takes it');

  app.state().L[0].name = big(1000);
  app.commit();
  t.mock.timers.tick(300);
  await settle();
  assert.equal(JSON.parse(disk.get(FILE)).L[0].name, big(1000));
  assert.equal(store.map.has(KEY), false, 'the stale storage copy is dropped');
  assert.deepEqual(toasts, [MOVED]);

  // Further refusals: the file follows every change, no further message.
  app.state().L[0].name = big(1001);
  app.commit();
  t.mock.timers.tick(300);
  await settle();
  assert.equal(JSON.parse(disk.get(FILE)).L[0].name, big(1001));
  assert.deepEqual(toasts, [MOVED]);

  // Small again: the storage holds it, the file is emptied.
  app.state().L[0].name = 'Corto';
  app.commit();
  t.mock.timers.tick(300);
  await settle();
  assert.equal(JSON.parse(store.map.get(KEY)).L[0].name, 'Corto');
  assert.equal(disk.get(FILE), '');
  const before = io.writes.length;
  app.commit();
  t.mock.timers.tick(300);
  await settle();
  assert.equal(io.writes.length, before, 'back to the storage alone');
});

test('at start a file copy that holds a show wins; an empty or broken one does not', () => {
  const show = (name) => JSON.stringify({ L: [{ name }] });
  const cases = [
    [{ [KEY]: show('Almacén') }, show('Archivo'), 'Archivo'],
    [{}, show('Archivo'), 'Archivo'],
    [{ [KEY]: show('Almacén') }, '', 'Almacén'],
    [{ [KEY]: show('Almacén') }, 'roto', 'Almacén'],
    [{ [KEY]: show('Almacén') }, undefined, 'Almacén'],
  ];
  for (const [storage, copy, want] of cases) {
    const w = control({ env: { storage: new MemoryStorage(storage), savedCopy: copy } });
    w.app.start();
    assert.equal(w.app.state().L[0].name, want, JSON.stringify([storage, copy]));
  }
});

test('the file copy is read from the data folder, and nothing outside the desktop', async () => {
  const { ctx } = control();
  const asked = [];
  const QZB = { desk: true, T: { path: { join: (...a) => a.join('/'), appDataDir: () => DATA } },
    invoke: async (cmd, args) => { asked.push([cmd, args.path]); return 'texto'; } };
  assert.equal(await ctx.QZAutosave.readCopy(QZB), 'texto');
  assert.deepEqual(asked, [['read_text', FILE]]);
  QZB.invoke = async () => { throw 'No such file or directory (os error 2)'; };
  assert.equal(await ctx.QZAutosave.readCopy(QZB), '');
  assert.equal(await ctx.QZAutosave.readCopy({ desk: false }), '');
});

test('a copy found at start keeps being the newest until the storage takes the show', async (t) => {
  const copy = JSON.stringify({ L: [{ name: big(1000) }] });
  const w = desk(t, { limit: 20000, storage: { [KEY]: JSON.stringify({ L: [{ name: 'Viejo' }] }) }, files: { [FILE]: copy }, copy });
  const { app, disk, toasts } = w;
  assert.equal(app.state().L[0].name, big(1000));
  app.state().L[0].name = big(999);
  app.commit();
  t.mock.timers.tick(300);
  await settle();
  assert.equal(JSON.parse(disk.get(FILE)).L[0].name, big(999));
  assert.deepEqual(toasts, []);
});

test('when neither takes the show: one message per run of failures, the old storage copy stays', async (t) => {
  const w = desk(t, { limit: 20000 });
  const { app, io, store, toasts } = w;
  app.commit();
  t.mock.timers.tick(300);
  const old = store.map.get(KEY);
  io.fail = 'No space left on device (os error 28)';
  for (let i = 0; i < 2; i++) {
    app.state().L[0].name = big(1000 + i);
    app.commit();
    t.mock.timers.tick(300);
    await settle();
  }
  assert.deepEqual(toasts, ['No se pudo hacer el autoguardado del show: No space left on device (os error 28)']);
  assert.equal(store.map.get(KEY), old);
});

test('an open says "Proyecto abierto." only once the show is kept; a byte-order mark is no obstacle', async (t) => {
  const w = desk(t, { limit: 20000 });
  const { app, disk, io, store, toasts } = w;
  const text = JSON.stringify({ L: [{ name: big(1000) }] });
  await app.applyProject(text, '/shows/grande.trelvix');
  assert.deepEqual(toasts.slice(-2), [MOVED, 'Proyecto abierto.']);
  assert.equal(JSON.parse(disk.get(FILE)).L[0].name, big(1000));

  io.fail = 'Read-only file system (os error 30)';
  await app.applyProject(JSON.stringify({ L: [{ name: big(1001) }] }), '/shows/otro.trelvix');
  assert.equal(toasts[toasts.length - 1], 'Proyecto abierto, pero no se pudo hacer el autoguardado del show.');

  io.fail = null;
  await app.applyProject('\uFEFF' + JSON.stringify({ L: [{ name: 'Con marca' }] }), '/shows/marca.trelvix');
  assert.equal(toasts[toasts.length - 1], 'Proyecto abierto.');
  assert.equal(app.state().L[0].name, 'Con marca');
  assert.equal(JSON.parse(store.map.get(KEY)).L[0].name, 'Con marca');
});

test('a long text goes in pieces between frames and lands whole; a failed piece leaves the file as it was', async () => {
  const { ctx } = control();
  const SLICE = 1 << 18;
  const disk = new Map([['/shows/x.trelvix', 'antes']]);
  const sent = [];
  let fail = null;
  const QZB = {
    desk: true,
    T: { path: { join: (...a) => a.join('/'), appDataDir: () => DATA } },
    invoke: async (cmd, body, { headers }) => {
      assert.equal(cmd, 'write_bytes');
      sent.push({ ...headers, bytes: body.length });
      if (fail && sent.length === fail.at) throw fail.text;
      writeBytes(disk, body, headers);
      return null;
    },
  };
  // A surrogate pair across the first piece's end, accents and plain text around it.
  const text = 'a'.repeat(SLICE - 1) + '🎛' + 'ñandú · '.repeat(70000) + '🎛';
  let pauses = 0;
  await ctx.QZAutosave.putText(QZB, '/shows/x.trelvix', text, async () => { pauses++; });
  assert.deepEqual(Buffer.from(disk.get('/shows/x.trelvix')), Buffer.from(text, 'utf8'));
  const gather = encodeURIComponent(DATA + '/guardando.parte');
  const pieces = Math.ceil(text.length / SLICE);
  assert.deepEqual(sent.map((h) => [h['x-path'], h['x-append'], h['x-from']]),
    [[gather, '0', undefined], ...Array(pieces - 2).fill([gather, '1', undefined]), ['%2Fshows%2Fx.trelvix', '0', gather]]);
  assert.ok(sent.every((h) => h.bytes <= 3 * (SLICE + 1)));
  assert.equal(pauses, pieces - 1);
  assert.equal(disk.has(DATA + '/guardando.parte'), false, 'the pieces are gone');

  for (const at of [1, 2, pieces]) {
    disk.set('/shows/x.trelvix', 'antes');
    sent.length = 0;
    fail = { at, text: 'No space left on device (os error 28)' };
    await assert.rejects(ctx.QZAutosave.putText(QZB, '/shows/x.trelvix', text, async () => {}), (e) => e === fail.text);
    assert.equal(disk.get('/shows/x.trelvix'), 'antes', `piece ${at} failed`);
  }
  // The next text goes through after a failed one; a short one in one request.
  fail = null;
  sent.length = 0;
  await ctx.QZAutosave.putText(QZB, '/shows/x.trelvix', 'corto ñ', () => assert.fail('no pause'));
  assert.equal(disk.get('/shows/x.trelvix'), 'corto ñ');
  assert.deepEqual(sent.map((h) => h['x-path']), ['%2Fshows%2Fx.trelvix']);
});

test('saving a large show: the file holds exactly its saved text', async (t) => {
  const w = desk(t, { files: { '/shows/grande.trelvix': 'antes' } });
  const { app, disk } = w;
  app.state().L[0].name = big(30000) + ' 🎛';
  w.QZB.T.dialog.save = async () => '/shows/grande.trelvix';
  const saving = app.saveProject();
  for (let i = 0; i < 20; i++) { await settle(); t.mock.timers.tick(0); }
  await saving;
  assert.ok(w.io.writes.length > 1, 'sent in pieces');
  assert.equal(disk.get('/shows/grande.trelvix'), app.serialize());
  assert.equal(w.toasts.at(-1), 'Proyecto guardado.');
});

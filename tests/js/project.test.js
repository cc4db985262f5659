'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { control } = require('./lib/control');
const { plain } = require('./lib/scripts');

const BAD = 'Ese archivo no es un proyecto de Trelvix válido.';
const IDS = ['toast', 'missModal', 'missTxt', 'bpm', 'master', 'masterO', 'xfade'];

// A started desktop control window whose shell answers from `answers`
// (command -> function of the arguments) and records every call.
function started(t, answers = {}, env = undefined) {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const w = control({ ids: IDS, env });
  const calls = [];
  const dialogs = { open: [], save: [] };
  w.QZB.T = {
    path: {
      dirname: (p) => p.slice(0, p.lastIndexOf('/')) || '/',
      join: (...a) => a.join('/').replace(/\/+/g, '/'),
    },
    dialog: {
      open: async (o) => { calls.push(['open', plain(o)]); return dialogs.open.shift() ?? null; },
      save: async (o) => { calls.push(['save', plain(o)]); return dialogs.save.shift() ?? null; },
    },
  };
  w.QZB.invoke = async (cmd, args) => {
    calls.push([cmd, plain(args)]);
    if (!answers[cmd]) throw new Error('no ' + cmd);
    return answers[cmd](args);
  };
  w.app.start();
  calls.length = 0;  // the converter check at start
  w.calls = calls;
  w.dialogs = dialogs;
  w.toast = w.doc.getElementById('toast');
  w.saves = () => w.storage.writes.filter(([k]) => k === 'trelvix-v7');
  return w;
}

const media = (id, k, path, extra) => Object.assign({ id, k, path, name: path.split('/').pop() }, extra);
function packedShow() {
  return {
    L: [{ id: 'l1', name: 'Layer 1', act: 'v1', banks: [[media('v1', 'video', 'medios/a.mp4'), media('i1', 'image', '/abs/b.png'),
      { id: 'g', k: 'gen', g: 'plasma' }, media('v2', 'video', 'medios/c.mp4')]] }],
    cols: 4, logo: { path: 'medios/logo.png', name: 'logo.png', pos: 1 },
    kit: { over: [{ id: 'o', kind: 'frame', path: 'medios/marco.png', name: 'marco.png' }] },
    grade: { k: 'file', path: 'medios/calido.cube', name: 'calido.cube', amt: 1 },
  };
}

test('mediaOf: clips bottom layer first, bank by bank, then logo, overlay items and a grade file', () => {
  const { ctx } = control();
  const d = packedShow();
  d.L.push({ clips: [media('o1', 'image', '/x/old.png'), null, { k: 'video' }] });
  assert.deepEqual(plain(ctx.QZModel.mediaOf(d).map((r) => r.path)), ['medios/a.mp4', '/abs/b.png', 'medios/c.mp4', '/x/old.png',
    'medios/logo.png', 'medios/marco.png', 'medios/calido.cube']);
  for (const bad of [null, 5, { L: 'x' }, { L: [null, { banks: [null, 'x', [5]] }] }]) assert.deepEqual(plain(ctx.QZModel.mediaOf(bad)), []);
});

test('opening a packed show joins its relative paths to its folder, then checks what is missing', async (t) => {
  const w = started(t, { files_exist: ({ files }) => files.map((f) => !f.endsWith('c.mp4') && !f.endsWith('.cube')) });
  const { app, toast, calls, doc } = w;
  app.state().snap = 4;
  app.queue(app.state().L[0], app.state().L[0].banks[0][1].id);
  app.mods.edit.record();
  app.mods.edit.flush();
  app.state().L[0].name = 'x';
  app.commit();
  await app.applyProject(JSON.stringify(packedShow()), '/shows/fiesta/Show.trelvix');
  const S = app.state();
  assert.equal(toast.textContent, 'Proyecto abierto.');
  assert.deepEqual([S.L[0].banks[0][0].path, S.L[0].banks[0][0].src, S.L[0].banks[0][1].path, S.logo.path, S.kit.over[0].path,
    S.grade.path], ['/shows/fiesta/medios/a.mp4', 'asset:///shows/fiesta/medios/a.mp4', '/abs/b.png',
    '/shows/fiesta/medios/logo.png', '/shows/fiesta/medios/marco.png', '/shows/fiesta/medios/calido.cube']);
  assert.equal(app.pending.size, 0);
  assert.deepEqual(plain(app.mods.edit.depth()), { past: 0, future: 0 }, 'the undo history is forgotten');
  assert.equal(calls.filter(([c]) => c === 'files_exist').length, 1);
  assert.equal(doc.getElementById('missModal').hidden, false);
  assert.equal(doc.getElementById('missTxt').textContent, 'Faltan 2 archivo(s): c.mp4, calido.cube');
  t.mock.timers.tick(300);
  assert.equal(JSON.parse(w.saves().at(-1)[1]).L[0].banks[0][0].path, '/shows/fiesta/medios/a.mp4', 'the autosave holds it');
});

test('the folder search tries the folder, then its medios folder, in one question', async (t) => {
  const there = new Set(['/nuevo/c.mp4', '/nuevo/medios/calido.cube']);
  const w = started(t, { files_exist: ({ files }) => files.map((f) => there.has(f) || f.startsWith('/shows/')) });
  const { app, toast, calls, dialogs, doc } = w;
  const d = packedShow();
  d.L[0].banks[0].push(media('v3', 'video', '/perdido/d.mp4'));
  d.cols = 5;
  there.delete('/shows/x');
  await app.applyProject(JSON.stringify(d), '/shows/x/Show.trelvix');
  // Everything under /shows/ exists except what the check is told is missing.
  calls.length = 0;
  w.QZB.invoke = async (cmd, args) => { calls.push([cmd, plain(args)]); return args.files.map((f) => there.has(f)); };
  await app.checkMissing();
  dialogs.open.push('/nuevo');
  await app.findMissing();
  const tries = calls.filter(([c]) => c === 'files_exist').at(-1)[1].files;
  assert.equal(tries.length, 2 * 7);
  assert.deepEqual(tries.slice(0, 2), ['/nuevo/a.mp4', '/nuevo/medios/a.mp4']);
  assert.equal(toast.textContent, '2 de 7 archivo(s) encontrados.');
  const S = app.state();
  assert.deepEqual([S.L[0].banks[0][3].path, S.L[0].banks[0][3].src, S.grade.path, S.grade.src],
    ['/nuevo/c.mp4', 'asset:///nuevo/c.mp4', '/nuevo/medios/calido.cube', undefined]);
  assert.equal(doc.getElementById('missModal').hidden, true);
  dialogs.open.push(null);
  await app.findMissing();
  assert.equal(toast.textContent, '2 de 7 archivo(s) encontrados.', 'a cancelled dialog ends silently');
});

test('open reads the file through the file server; what the server cannot give goes to read_text, which says why', async (t) => {
  const enc = new TextEncoder();
  const show = (name) => JSON.stringify({ L: [{ id: 'l1', name, banks: [[null]] }], cols: 1 });
  // What the file server answers per file: bytes, a refusal, or no answer.
  const served = {
    '/p/a.trelvix': { ok: true, bytes: enc.encode('\uFEFF' + show('Servido')) },
    '/p/latin.trelvix': { ok: true, bytes: Uint8Array.of(0x7b, 0xe9, 0x7d) },
    '/p/gone.trelvix': { ok: false, bytes: enc.encode('Not Found') },
    '/p/down.trelvix': null,
  };
  const fetch = async (url) => {
    const a = served[url.replace('asset://', '')];
    if (!a) throw new TypeError('Load failed');
    return { ok: a.ok, arrayBuffer: async () => a.bytes.buffer.slice(a.bytes.byteOffset, a.bytes.byteOffset + a.bytes.length) };
  };
  const readText = ({ path }) => {
    if (path === '/p/down.trelvix') return show('Leído');
    if (path === '/p/latin.trelvix') throw new Error('stream did not contain valid UTF-8');
    throw new Error('No such file or directory');
  };
  const w = started(t, { read_text: readText, files_exist: ({ files }) => files.map(() => true) }, { fetch });
  const { app, toast, calls, dialogs } = w;
  for (const [file, says, name, read] of [
    ['/p/a.trelvix', 'Proyecto abierto.', 'Servido', false],
    ['/p/down.trelvix', 'Proyecto abierto.', 'Leído', true],
    ['/p/latin.trelvix', 'No se pudo abrir: stream did not contain valid UTF-8', 'Leído', true],
    ['/p/gone.trelvix', 'No se pudo abrir: No such file or directory', 'Leído', true],
  ]) {
    toast.textContent = '';
    calls.length = 0;
    dialogs.open.push(file);
    await app.openProject();
    for (let i = 0; i < 100 && !toast.textContent; i++) await new Promise(setImmediate);
    assert.equal(toast.textContent, says, file);
    assert.equal(app.state().L[0].name, name, file);
    assert.equal(calls.some(([c]) => c === 'read_text'), read, file);
  }
});

test('a file that is not a show leaves the show and its autosave untouched', async (t) => {
  const w = started(t, { files_exist: ({ files }) => files.map(() => true) });
  const { app, toast } = w;
  app.state().L[0].name = 'Mío';
  app.commit();
  t.mock.timers.tick(300);
  const before = app.serialize();
  const shown = app.state();
  const writes = w.saves().length;
  const big = JSON.stringify({ L: Array.from({ length: 100000 }, () => ({})) });
  const cases = ['', '{', '{"L":[{"name":"<b>x</b>",', 'null', '[]', '{"L":5}', big, '{"L":[{"banks":[' + '['.repeat(100000),
    '{"L":[{}],"cues":' + '['.repeat(100000) + ']'.repeat(100000) + '}', JSON.stringify({ L: [{ clips: 7, act: 'x' }] }).replace('7', '"7"').replace('"L":[', '"L":[1,')];
  for (const text of cases) {
    toast.textContent = '';
    await app.applyProject(text, '/p/Show.trelvix');
    assert.equal(toast.textContent, BAD, text.slice(0, 40));
    assert.equal(app.state(), shown);
    assert.equal(app.serialize(), before);
  }
  t.mock.timers.tick(1000);
  assert.equal(w.saves().length, writes, 'the autosave was not touched');
});

test('save: the dialog, the saved text as bytes, and each message', async (t) => {
  let fail = false;
  const w = started(t, { write_bytes: () => { if (fail) throw 'Permiso denegado (os error 13)'; return null; } });
  const { app, toast, calls, dialogs } = w;
  const sent = [];
  const record = w.QZB.invoke;
  w.QZB.invoke = (cmd, args, o) => {
    if (cmd === 'write_bytes') sent.push([Buffer.from(args).toString('utf8'), plain(o.headers)]);
    return record(cmd, args, o);
  };
  app.state().L[0].name = 'Año 🎛 «uno»';
  dialogs.save.push('/shows/Mi show.trelvix');
  await app.saveProject();
  assert.deepEqual(calls[0], ['save', { defaultPath: 'Mi show.trelvix', filters: [{ name: 'Proyecto Trelvix', extensions: ['trelvix'] }] }]);
  assert.deepEqual(sent, [[app.serialize(), { 'x-path': '%2Fshows%2FMi%20show.trelvix', 'x-append': '0' }]]);
  assert.equal(toast.textContent, 'Proyecto guardado.');
  fail = true;
  dialogs.save.push('/ro/x.trelvix');
  await app.saveProject();
  assert.equal(toast.textContent, 'No se pudo guardar: Permiso denegado (os error 13)');
  toast.textContent = '';
  await app.saveProject();
  assert.equal(toast.textContent, '', 'a cancelled dialog is silent');
});

test('pack: a rewritten copy with its media, the live show unchanged, and the messages', async (t) => {
  let fail = null;
  const w = started(t, {
    files_exist: ({ files }) => files.map(() => true),
    pack_media: ({ files }) => { if (fail) throw fail; return files.map((f) => (f.includes('gone') ? '' : 'medios/' + f.split('/').pop())); },
    write_bytes: () => null,
  });
  const { app, toast, calls, dialogs } = w;
  const sent = [];
  const record = w.QZB.invoke;
  w.QZB.invoke = (cmd, args, o) => {
    if (cmd === 'write_bytes') sent.push([Buffer.from(args).toString('utf8'), plain(o.headers)]);
    return record(cmd, args, o);
  };
  const d = packedShow();
  d.L[0].banks[0][1].path = '/abs/gone.png';
  d.L[0].banks[0][2] = media('v9', 'video', 'medios/a.mp4'); // the same file twice
  await app.applyProject(JSON.stringify(d), '/s/Show.trelvix');
  const live = app.serialize();
  calls.length = 0;
  dialogs.open.push('/dest');
  await app.packProject();
  assert.deepEqual(calls[0], ['open', { directory: true, title: 'Carpeta para el show empaquetado' }]);
  assert.deepEqual(calls[1], ['pack_media', { dest: '/dest', files: ['/s/medios/a.mp4', '/abs/gone.png', '/s/medios/c.mp4',
    '/s/medios/logo.png', '/s/medios/marco.png', '/s/medios/calido.cube'] }]);
  assert.equal(calls[2][0], 'write_bytes');
  assert.deepEqual(sent.map(([, h]) => h), [{ 'x-path': '%2Fdest%2FShow.trelvix', 'x-append': '0' }]);
  const packed = JSON.parse(sent[0][0]);
  assert.deepEqual(packed.L[0].banks[0].map((c) => c && c.path), ['medios/a.mp4', '/abs/gone.png', 'medios/a.mp4', 'medios/c.mp4']);
  assert.equal(packed.grade.path, 'medios/calido.cube');
  assert.equal(toast.textContent, 'Show empaquetado: 5 archivo(s) y Show.trelvix. No se encontraron 1.');
  assert.equal(app.serialize(), live, 'the live show keeps its paths');
  fail = 'Disco lleno (os error 28)';
  calls.length = 0;
  dialogs.open.push('/dest');
  await app.packProject();
  assert.equal(toast.textContent, 'No se pudo empaquetar: Disco lleno (os error 28)');
  assert.equal(calls.some(([c]) => c === 'write_bytes'), false, 'Show.trelvix is not written');
});

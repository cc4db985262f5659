'use strict';
// Media import of the control window: file types, clips from paths and page
// files, conversion before import, and placing into a layer's row.
const test = require('node:test');
const assert = require('node:assert/strict');
const { control } = require('./lib/control');
const { loadScripts, plain } = require('./lib/scripts');

const { QZLibrary } = loadScripts(['library.js']);

// A started control window on a new show, with the ctx calls that media
// import makes recorded in order.
function started(opts = {}) {
  const w = control(Object.assign({ env: { QZLibrary } }, opts));
  w.app.start();
  w.S = w.app.state();
  const c = w.app.ctx;
  w.log = [];
  w.toasts = [];
  for (const name of ['commit', 'renderAll', 'toast']) {
    const real = c[name];
    c[name] = (...a) => {
      w.log.push(name === 'toast' ? 'toast: ' + a[0] : name);
      if (name === 'toast') w.toasts.push(a[0]);
      return real(...a);
    };
  }
  w.row = (li) => w.S.L[li].banks[w.S.bank];
  return w;
}

test('extOf: the text after the last dot, lower-cased; no dot gives the whole name', () => {
  const cases = [
    ['clip.MP4', 'mp4'], ['Foto.JpEg', 'jpeg'], ['show.final.webm', 'webm'], ['archive.tar.gz', 'gz'],
    ['sin-extension', 'sin-extension'], ['MKV', 'mkv'], ['.bashrc', 'bashrc'], ['.png', 'png'],
    ['nombre.', ''], ['', ''],
  ];
  for (const [name, want] of cases) assert.equal(QZLibrary.extOf(name), want, name);
});

test('mediaFromPath: kind, name and source by extension; refusals with their message', () => {
  const w = started();
  const m = w.app.ctx;
  const cases = [
    // path, kind or null, clip name, toast
    ['/v/Clip.MP4', 'video', 'Clip.MP4'],
    ['C:\\videos\\intro.mov', 'video', 'intro.mov'],
    ['/v/a.b.webm', 'video', 'a.b.webm'],
    ['/v/x.m4v', 'video', 'x.m4v'],
    ['/v/x.OGV', 'video', 'x.OGV'],
    ['/i/foto.JPG', 'image', 'foto.JPG'],
    ['/i/logo.png', 'image', 'logo.png'],
    ['/i/p.gif', 'image', 'p.gif'],
    ['/i/p.webp', 'image', 'p.webp'],
    ['/i/p.bmp', 'image', 'p.bmp'],
    ['/i/.png', 'image', '.png'],
    ['/v/clip.MKV', null, null, '"clip.MKV" no se abre directamente. Conviértelo a MP4 o WebM.'],
    ['/v/old.avi', null, null, '"old.avi" no se abre directamente. Conviértelo a MP4 o WebM.'],
    ['/d/notes.txt', null, null, '"notes.txt" no es un video o imagen compatible.'],
    ['/d/video.mp4.txt', null, null, '"video.mp4.txt" no es un video o imagen compatible.'],
    ['/d/mp4', 'video', 'mp4'],
    ['/d/README', null, null, '"README" no es un video o imagen compatible.'],
    ['/d/.hidden', null, null, '".hidden" no es un video o imagen compatible.'],
    ['/d/carpeta/', null, null, '"carpeta" no es un video o imagen compatible.'],
    ['/d/vector.svg', null, null, '"vector.svg" no es un video o imagen compatible.'],
    ['/d/<img src=x onerror=alert(1)>.txt', null, null, '"<img src=x onerror=alert(1)>.txt" no es un video o imagen compatible.'],
    ['/d/<b>.png', 'image', '<b>.png'],
    ['/d/mal\uFFFDnombre.mp4', 'video', 'mal\uFFFDnombre.mp4'],
  ];
  for (const [p, k, name, msg] of cases) {
    w.toasts.length = 0;
    const c = m.mediaFromPath(p);
    if (!k) {
      assert.equal(c, null, p);
      assert.deepEqual(w.toasts, [msg], p);
      continue;
    }
    assert.deepEqual(w.toasts, [], p);
    assert.equal(c.k, k, p);
    assert.equal(c.name, name, p);
    assert.equal(c.path, p, p);
    assert.equal(c.src, 'asset://' + p, p);
    assert.match(c.id, /^[0-9a-z]{1,8}$/);
    assert.equal(c.sp, 1);
    assert.equal(c.vol, k === 'video' ? 1 : 0, p);
  }
});

test('a new video takes its volume from the mixer setting; images keep the default', () => {
  const w = started();
  w.app.mods.mixer = { cfg: { newVol: false } };
  assert.equal(w.app.ctx.mediaFromPath('/v/a.mp4').vol, 0);
  assert.equal(w.app.ctx.mediaFromPath('/v/a.png').vol, 0);
  w.app.mods.mixer = { cfg: { newVol: true } };
  assert.equal(w.app.ctx.mediaFromPath('/v/a.mp4').vol, 1);
});

test('mediaFromFile: kind by MIME type, an object URL and no path', () => {
  const w = started();
  const made = [];
  w.env.win.URL = { createObjectURL: (f) => { made.push(f.name); return 'blob:' + f.name; } };
  const v = w.app.ctx.mediaFromFile({ name: 'a.bin', type: 'video/quicktime' });
  assert.deepEqual([v.k, v.src, v.name, v.path, v.vol], ['video', 'blob:a.bin', 'a.bin', undefined, 1]);
  const i = w.app.ctx.mediaFromFile({ name: 'b', type: 'image/png' });
  assert.deepEqual([i.k, i.src], ['image', 'blob:b']);
  assert.equal(w.app.ctx.mediaFromFile({ name: 'c.pdf', type: 'application/pdf' }), null);
  assert.equal(w.app.ctx.mediaFromFile({ name: 'd.mp4', type: '' }), null);
  assert.deepEqual(w.toasts, ['"c.pdf" no es un video o imagen.', '"d.mp4" no es un video o imagen.']);
  assert.deepEqual(made, ['a.bin', 'b']);
});

test('readyPaths converts convertible videos in order while a converter is there, dropping failures', async () => {
  const w = started();
  const c = w.app.ctx;
  const asked = [];
  c.convertVideo = async (p) => { asked.push(p); await new Promise((r) => setImmediate(r)); return p.includes('bad') ? null : p + '.mp4'; };
  c.canConvert = () => true;
  const got = await c.readyPaths(['/a.mp4', '/b.MKV', '/bad.avi', '/c.png', '/d.ts', '/e.txt']);
  assert.deepEqual(plain(got), ['/a.mp4', '/b.MKV.mp4', '/c.png', '/d.ts.mp4', '/e.txt']);
  assert.deepEqual(asked, ['/b.MKV', '/bad.avi', '/d.ts']);
  c.canConvert = () => false;
  asked.length = 0;
  assert.deepEqual(plain(await c.readyPaths(['/b.mkv', '/a.mp4'])), ['/b.mkv', '/a.mp4']);
  assert.deepEqual(asked, []);
});

test('putMedia at a column: first into that cell and launched, the rest into free cells, no count', () => {
  const w = started();
  const { app } = w;
  const c = app.ctx;
  const row = w.row(0);
  row.fill(null);
  for (const i of [1, 2, 3, 4, 6, 7]) row[i] = app.gen('plasma');
  const old = row[2];
  w.S.L[0].act = old.id;
  const items = ['/a.mp4', '/b.png', '/x.txt', '/c.jpg'].map(c.mediaFromPath);
  w.toasts.length = 0;
  c.putMedia(items, 0, 2);
  assert.deepEqual([row[2].name, row[0].name, row[5].name], ['a.mp4', 'b.png', 'c.jpg']);
  assert.equal(w.S.sel.li, 0);
  assert.equal(w.S.sel.ci, 2);
  assert.equal(w.S.L[0].act, row[2].id, 'the new clip is on air, the old one forgotten');
  assert.deepEqual(w.toasts, []);
  assert.ok(app.isDirty());
});

test('a layer that fills part-way: what fits is placed, drawn and committed, then the full message', () => {
  const w = started();
  const { app } = w;
  const c = app.ctx;
  const row = w.row(1);
  row.fill(null);
  for (let i = 0; i < row.length; i++) if (i !== 3 && i !== 6) row[i] = app.gen('flash');
  w.log.length = 0;
  c.putMedia(['/1.png', '/2.png', '/3.png', '/4.png', '/5.png'].map(c.mediaFromPath), 1, null);
  assert.deepEqual([row[3].name, row[6].name], ['1.png', '2.png']);
  assert.equal(row.filter((x) => x && x.k === 'image').length, 2);
  assert.deepEqual(w.log, ['renderAll', 'commit', 'toast: Layer 2 está lleno; quita clips para agregar más.']);
  // Not full: a count.
  row[3] = null;
  w.log.length = 0;
  c.putMedia([null, c.mediaFromPath('/6.png')], 1, null);
  assert.equal(row[3].name, '6.png');
  assert.deepEqual(w.log, ['renderAll', 'commit', 'toast: 1 archivo(s) agregado(s) a Layer 2.']);
  // Nothing placed: no other effect.
  w.log.length = 0;
  c.putMedia([null, null], 1, null);
  c.putMedia([c.mediaFromPath('/7.png')], 1, null);
  assert.deepEqual(w.log, ['toast: Layer 2 está lleno; quita clips para agregar más.']);
  // Full with a column: the clip at the column launches, the message comes last.
  w.log.length = 0;
  c.putMedia(['/8.png', '/9.png'].map(c.mediaFromPath), 1, 0);
  assert.equal(row[0].name, '8.png');
  assert.equal(w.S.L[1].act, row[0].id);
  assert.equal(w.log[w.log.length - 1], 'toast: Layer 2 está lleno; quita clips para agregar más.');
});

test('placeFile converts a convertible file first and stops when that fails', async () => {
  const w = started();
  const c = w.app.ctx;
  c.canConvert = () => true;
  c.convertVideo = async (p) => (p.includes('bad') ? null : '/conv/out.mp4');
  const row = w.row(0);
  row.fill(null);
  await c.placeFile(0, 4, '/in/clip.MKV');
  assert.equal(row[4].name, 'out.mp4');
  assert.equal(w.S.L[0].act, row[4].id);
  await c.placeFile(0, 5, '/in/bad.mkv');
  assert.equal(row[5], null);
  await c.placeFile(0, null, '/in/pic.png');
  assert.equal(row[0].name, 'pic.png');
  c.canConvert = () => false;
  await c.placeFile(0, 6, '/in/raw.mkv');
  assert.equal(row[6], null);
  assert.equal(w.toasts[w.toasts.length - 1], '"raw.mkv" no se abre directamente. Conviértelo a MP4 o WebM.');
});

test('pickMedia on the desktop: one filter, convertible types only with a converter, a cancel does nothing', async () => {
  const w = started();
  const c = w.app.ctx;
  const asked = [];
  let answer = null;
  w.QZB.T = { dialog: { open: async (o) => { asked.push(plain(o)); return answer; } } };
  w.row(2).fill(null);
  await c.pickMedia(2, null);
  assert.equal(asked[0].multiple, true);
  assert.deepEqual(asked[0].filters, [{ name: 'Videos e imágenes', extensions: ['mp4', 'webm', 'mov', 'm4v', 'ogv', 'png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp'] }]);
  assert.ok(w.row(2).every((x) => !x));
  c.canConvert = () => true;
  c.convertVideo = async () => '/out/x.mp4';
  answer = '/one/a.mkv';
  await c.pickMedia(2, 3);
  assert.equal(asked[1].filters[0].extensions.length, 23);
  assert.equal(w.row(2)[3].name, 'x.mp4');
});

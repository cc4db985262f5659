'use strict';
// Project files in the real program with real files and commands: save and
// open, a packed show moved to another folder, media found again through the
// folder search, a corrupt file, and the media browser on a folder of 300
// files. Only the shell's file dialogs are answered by the test.
const test = require('./lib/runner');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { launch, tempDir, gridDrawn } = require('./lib/program');
const { waitFor } = require('./lib/net');

const BAD = 'Ese archivo no es un proyecto de Trelvix válido.';

test('save, open, pack, missing files, a corrupt file and the media browser', async () => {
  const dir = tempDir('trelvix-project-');
  const media = path.join(dir, 'media');
  fs.mkdirSync(media);
  for (const name of ['a.mp4', 'b.mp4']) {
    execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc=size=64x48:rate=10', '-t', '1',
      '-pix_fmt', 'yuv420p', '-c:v', 'libx264', '-y', path.join(media, name)]);
  }
  execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'color=c=red:size=32x32', '-frames:v', '1', '-y',
    path.join(media, 'c.png')]);
  const clip = (id, k, name) => ({ id, k, path: path.join(media, name), name });
  const show = {
    L: [{ id: 'l1', name: 'Layer 1', act: 'v1', banks: [[clip('v1', 'video', 'a.mp4'), clip('v2', 'video', 'b.mp4'),
      clip('i1', 'image', 'c.png'), null]] }, { id: 'l2', name: 'Layer 2', banks: [[]] }],
    cols: 4,
  };
  const first = path.join(dir, 'first.trelvix');
  fs.writeFileSync(first, JSON.stringify(show));

  const app = await launch();
  const { session } = app;
  const toast = async (want, what) => {
    let got;
    try {
      await waitFor(async () => (got = await session.execute(() => document.getElementById('toast').textContent)) === want, 8000);
    } catch (e) {
      assert.fail(`${what}: ${got}`);
    }
  };
  // The next open or save dialog answers `p`, then the button is clicked.
  const answer = (kind, p, button) => session.execute((k, v, b) => {
    QZB.T.dialog[k] = async () => v;
    document.getElementById('toast').textContent = '';
    document.getElementById(b).click();
  }, kind, p, button);
  const autosave = () => session.execute(() => localStorage.getItem('trelvix-v7'));
  const paths = (text) => JSON.parse(text).L[0].banks[0].filter((c) => c).map((c) => c.path);
  // A show's text without the times a load sets.
  const timeless = (text) => JSON.stringify(JSON.parse(text), (k, v) => (k === 't0' || k === 'start' ? undefined : v));
  try {
    await gridDrawn(session);

    await answer('open', first, 'openBtn');
    await toast('Proyecto abierto.', 'open');
    assert.equal(await session.execute(() => document.getElementById('missModal').hidden), true, 'nothing is missing');

    const saved = path.join(dir, 'out', 'Mi show.trelvix');
    fs.mkdirSync(path.dirname(saved));
    await answer('save', saved, 'saveBtn');
    await toast('Proyecto guardado.', 'save');
    const text = fs.readFileSync(saved, 'utf8');
    await answer('open', saved, 'openBtn');
    await toast('Proyecto abierto.', 'open again');
    try {
      await waitFor(async () => timeless(await autosave()) === timeless(text), 8000);
    } catch (e) {
      assert.equal(timeless(await autosave()), timeless(text), 'save and open round-trip');
    }

    // A failing save says so and leaves the earlier file as it was (a folder
    // without write access; root writes anywhere, so there a missing folder).
    const root = process.getuid && process.getuid() === 0;
    const target = root ? path.join(dir, 'no-existe', 'Mi show.trelvix') : saved;
    if (!root) fs.chmodSync(path.dirname(saved), 0o500);
    await answer('save', target, 'saveBtn');
    await waitFor(async () => /^No se pudo guardar: ./.test(await session.execute(() => document.getElementById('toast').textContent)), 8000, 'no message for a failing save');
    if (!root) fs.chmodSync(path.dirname(saved), 0o700);
    assert.equal(fs.readFileSync(saved, 'utf8'), text);

    const packed = path.join(dir, 'pack');
    fs.mkdirSync(packed);
    await answer('open', packed, 'packBtn');
    await toast('Show empaquetado: 3 archivo(s) y Show.trelvix.', 'pack');
    assert.deepEqual(fs.readdirSync(path.join(packed, 'medios')).sort(), ['a.mp4', 'b.mp4', 'c.png']);
    const moved = path.join(dir, 'otro disco', 'show');
    fs.cpSync(packed, moved, { recursive: true });
    await answer('open', path.join(moved, 'Show.trelvix'), 'openBtn');
    await toast('Proyecto abierto.', 'open the packed show');
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await session.execute(() => document.getElementById('missModal').hidden), true, 'every medium found');
    const packedPaths = ['a.mp4', 'b.mp4', 'c.png'].map((n) => path.join(moved, 'medios', n));
    await waitFor(async () => JSON.stringify(paths(await autosave())) === JSON.stringify(packedPaths), 5000).catch(() => {});
    assert.deepEqual(paths(await autosave()), packedPaths);

    // Media moved away: the dialog, then the folder search.
    fs.renameSync(media, path.join(dir, 'nuevo'));
    await answer('open', saved, 'openBtn');
    await waitFor(() => session.execute(() => !document.getElementById('missModal').hidden), 5000, 'no missing-files dialog');
    assert.equal(await session.execute(() => document.getElementById('missTxt').textContent), 'Faltan 3 archivo(s): a.mp4, b.mp4, c.png');
    await answer('open', path.join(dir, 'nuevo'), 'missFind');
    await toast('3 de 3 archivo(s) encontrados.', 'folder search');
    await waitFor(async () => paths(await autosave())[0] === path.join(dir, 'nuevo', 'a.mp4'), 8000, 'found paths not saved');

    // A corrupt file changes nothing.
    const before = await autosave();
    for (const [name, body] of [['vacío', ''], ['cortado', text.slice(0, text.length / 2)], ['hostil', '{"L":[{"banks":"<b>x</b>"}],"cols":"x","banks":[null]}'.replace('"banks":[null]', '"banks":5') + 'x']]) {
      const f = path.join(dir, name + '.trelvix');
      fs.writeFileSync(f, body);
      await answer('open', f, 'openBtn');
      await toast(BAD, name);
    }
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await autosave(), before);

    // The media browser over a real folder of 300 files.
    const many = path.join(dir, 'muchos');
    fs.mkdirSync(path.join(many, 'sub'), { recursive: true });
    for (let i = 0; i < 300; i++) fs.writeFileSync(path.join(many, `foto${String(i).padStart(3, '0')}.png`), '');
    fs.writeFileSync(path.join(many, 'notas.txt'), '');
    const shown = await session.evaluate(async (folder) => {
      localStorage.setItem('trelvix-folders', JSON.stringify([folder]));
      const host = document.createElement('div');
      document.body.appendChild(host);
      const esc = (t) => String(t).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
      const br = QZBrowser({ esc, toast: () => {}, pick: () => {} });
      await br.mount(host);
      const all = host.querySelectorAll('.br-file').length;
      const dirs = host.querySelectorAll('.br-dir').length;
      const input = host.querySelector('.br-q');
      input.value = 'foto29';
      input.dispatchEvent(new Event('input', { bubbles: true }));
      const out = { all, dirs, filtered: host.querySelectorAll('.br-file').length,
        note: host.querySelector('.br-list .note').textContent };
      host.remove();
      return out;
    }, many);
    assert.deepEqual(shown, { ok: true, value: { all: 150, dirs: 1, filtered: 10, note: 'Clic para ponerlo en la celda seleccionada, o arrástralo a una celda.' } });
  } finally {
    await app.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launch, tempDir } = require('./lib/program');

let app;
let dir;
test.before(async () => {
  app = await launch();
  dir = tempDir('trelvix-cmd-');
});
test.after(async () => {
  await app.close();
});

test('write_text then read_text returns exactly the text written', async () => {
  const file = path.join(dir, 'show ñ.trelvix');
  const text = '\uFEFF{"v":7}\r\nlínea 2 — ünïcode 🎛\n';
  assert.deepEqual(await app.invoke('write_text', { path: file, contents: text }), { ok: true, value: null });
  assert.equal(fs.readFileSync(file, 'utf8'), text);
  assert.deepEqual(await app.invoke('read_text', { path: file }), { ok: true, value: text });
});

test('read_text and the dispatcher reject with the exact texts', async () => {
  const bad = path.join(dir, 'latin1.txt');
  fs.writeFileSync(bad, Buffer.from([0x63, 0x61, 0x66, 0xe9, 0x0a]));
  const cases = [
    [['read_text', { path: bad }], 'stream did not contain valid UTF-8'],
    [['read_text', {}], 'invalid args `path` for command `read_text`: command read_text missing required key path'],
    [['Read_text', { path: bad }], 'Command Read_text not found'],
    [['no such thing'], 'Command no such thing not found'],
  ];
  for (const [[cmd, args], text] of cases) {
    assert.deepEqual(await app.invoke(cmd, args), { ok: false, error: text }, cmd);
  }
  const missing = await app.invoke('read_text', { path: path.join(dir, 'nope.txt') });
  assert.equal(missing.ok, false);
  assert.match(missing.error, /\(os error 2\)$/);
  // Extra keys are ignored.
  assert.equal((await app.invoke('read_text', { path: bad + 'x', extra: 1 })).error.endsWith('(os error 2)'), true);
});

test('a raw-body call reaches the command with its bytes and headers intact', async () => {
  const file = path.join(dir, 'grabación 1.mp4');
  const r = await app.session.evaluate(async (target) => {
    const first = new Uint8Array(256 * 1024);
    for (let i = 0; i < first.length; i++) first[i] = (i * 7 + 3) & 255;
    const second = new Uint8Array([0, 255, 10, 13, 0]);
    const headers = (append) => ({ headers: { 'x-path': encodeURIComponent(target), 'x-append': append } });
    await QZB.invoke('write_bytes', first, headers('0'));
    await QZB.invoke('write_bytes', second.buffer, headers('1'));
    return first.length + second.length;
  }, file);
  assert.equal(r.ok, true, JSON.stringify(r));
  const got = fs.readFileSync(file);
  assert.equal(got.length, r.value);
  for (let i = 0; i < 256 * 1024; i++) if (got[i] !== ((i * 7 + 3) & 255)) assert.fail(`byte ${i} differs`);
  assert.deepEqual([...got.subarray(256 * 1024)], [0, 255, 10, 13, 0]);
});

test('a task command answers from the task pool through the main loop', async () => {
  const media = path.join(dir, 'medios');
  fs.mkdirSync(path.join(media, 'sub'), { recursive: true });
  fs.writeFileSync(path.join(media, 'a.mp4'), 'x');
  // Several at once: each settles its own call.
  // (Key order is read in the page: the driver's own JSON does not keep it.)
  const r = await app.session.evaluate((d) => Promise.all([1, 2, 3].map(() => QZB.invoke('list_media', { dir: d })))
    .then((all) => all.map((v) => [Object.keys(v), v.folders.length, v.files.length])), media);
  assert.deepEqual(r, { ok: true, value: Array(3).fill([['folders', 'files'], 1, 1]) });
});

'use strict';
const test = require('./lib/runner');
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
    [[''], 'Command  not found'],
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

test('payloads nested too deep are refused with a text; the program lives on', async () => {
  const r = await app.session.evaluate(async () => {
    // Deeper than the page's own JSON writer goes: sent as text, with the
    // page's key, the way any script of the page could.
    let key = null;
    const real = window.fetch;
    window.fetch = (url, init) => { key = init.headers['x-trelvix-key']; return real(url, init); };
    try { await QZB.invoke('read_text', {}).catch(() => {}); } finally { window.fetch = real; }
    const deep = '['.repeat(200000) + ']'.repeat(200000);
    const out = [];
    for (const [path, body] of [['__cmd/read_text', '{"path":' + deep + '}'],
      ['__shell/event/emit', '{"event":"qz-deep","payload":' + deep + '}']]) {
      const res = await fetch('trelvix://app/' + path, { method: 'POST', body,
        headers: { 'x-trelvix-key': key, 'x-trelvix-body': 'json' } });
      out.push(JSON.parse(await res.text()));
    }
    return out;
  });
  assert.deepEqual(r, { ok: true, value: Array(2).fill('los datos están anidados a más de 512 niveles') });
  // Nesting of ordinary depth still goes through.
  assert.equal((await app.session.evaluate(() => QZB.emit('qz-shallow', { a: [[[{ b: [1] }]]] }))).ok, true);
  assert.equal(app.proc.exitCode, null);
});

test('assets carry a real Content-Type: the vendored WebAssembly compiles and instantiates streaming', async () => {
  const r = await app.session.evaluate(async () => {
    const types = {};
    for (const p of ['index.html', 'app.js', 'style.css', 'vendor/pdfjs/pdf.min.mjs', 'vendor/pdfjs/wasm/qcms_bg.wasm']) {
      const res = await fetch(p);
      types[p] = [res.headers.get('content-type'), (await res.blob()).type];
    }
    const wasm = ['vendor/pdfjs/wasm/openjpeg.wasm', 'vendor/pdfjs/wasm/qcms_bg.wasm', 'vendor/pdfjs/wasm/jbig2.wasm',
      'vendor/selfie/selfie_segmentation_solution_simd_wasm_bin.wasm'];
    const compiled = [];
    let instantiated = 0;
    for (const p of wasm) {
      const mod = await WebAssembly.compileStreaming(fetch(p));
      compiled.push(p);
      // Modules that import only functions can be instantiated with stubs.
      const imports = {};
      const wanted = WebAssembly.Module.imports(mod);
      if (wanted.some((i) => i.kind !== 'function')) continue;
      for (const i of wanted) (imports[i.module] = imports[i.module] || {})[i.name] = () => 0;
      const { instance } = await WebAssembly.instantiateStreaming(fetch(p), imports);
      if (instance instanceof WebAssembly.Instance) instantiated++;
    }
    return { types, compiled: compiled.length, instantiated };
  });
  assert.equal(r.ok, true, JSON.stringify(r));
  const t = r.value.types;
  assert.deepEqual(t['index.html'], ['text/html; charset=utf-8', 'text/html']);
  assert.match(t['app.js'][0], /^text\/javascript/);
  assert.match(t['style.css'][0], /^text\/css/);
  assert.match(t['vendor/pdfjs/pdf.min.mjs'][0], /^text\/javascript/);
  assert.deepEqual(t['vendor/pdfjs/wasm/qcms_bg.wasm'], ['application/wasm', 'application/wasm']);
  assert.equal(r.value.compiled, 4);
  assert.ok(r.value.instantiated >= 1, JSON.stringify(r.value));
});

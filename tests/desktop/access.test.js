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
  dir = tempDir('trelvix-access-');
});
test.after(async () => {
  await app.close();
});

// The page's own key, read the way any script of the page could.
function stealKey(session) {
  return session.evaluate(async () => {
    let key = null;
    const real = window.fetch;
    window.fetch = (url, init) => { key = init.headers['x-trelvix-key']; return real(url, init); };
    try { await QZB.invoke('read_text', {}).catch(() => {}); } finally { window.fetch = real; }
    return key;
  });
}

test('a call with a wrong key is refused and does nothing', async () => {
  const file = path.join(dir, 'wrong-key.txt');
  const r = await app.session.evaluate(async (p) => {
    const res = await fetch('trelvix://app/__cmd/write_text', {
      method: 'POST',
      headers: { 'x-trelvix-key': '0123456789abcdef0123456789abcdef', 'x-trelvix-body': 'json' },
      body: JSON.stringify({ path: p, contents: 'x' }),
    });
    return [res.status, await res.text()];
  }, file);
  assert.deepEqual(r, { ok: true, value: [403, '"llamada rechazada"'] });
  const none = await app.session.evaluate(async () => (await fetch('trelvix://app/__cmd/read_text', { method: 'POST', body: '{}' })).status);
  assert.deepEqual(none, { ok: true, value: 403 });
  assert.equal(fs.existsSync(file), false);
});

test('a call from a document of another origin is refused even with the key', async () => {
  const key = await stealKey(app.session);
  assert.match(key.value, /^[0-9a-f]{32}$/);
  const file = path.join(dir, 'foreign.txt');
  const r = await app.session.evaluate((k, p) => new Promise((resolve) => {
    // A sandboxed frame has an opaque origin of its own.
    const f = document.createElement('iframe');
    f.sandbox = 'allow-scripts';
    f.srcdoc = `<script>fetch('trelvix://app/__cmd/write_text', {method: 'POST',
      headers: {'x-trelvix-key': ${JSON.stringify(k)}, 'x-trelvix-body': 'json'},
      body: ${JSON.stringify(JSON.stringify({ path: p, contents: 'x' }))}})
      .then((r) => parent.postMessage('answered ' + r.status, '*'), (e) => parent.postMessage('failed', '*'));<\/script>`;
    addEventListener('message', (e) => { f.remove(); resolve(e.data); }, { once: true });
    document.body.appendChild(f);
  }), key.value, file);
  assert.deepEqual(r, { ok: true, value: 'failed' });
  assert.equal(fs.existsSync(file), false);
  // The same call from the page itself goes through.
  assert.deepEqual(await app.invoke('write_text', { path: file, contents: 'x' }), { ok: true, value: null });
});

test('the page object is not given to frames', async () => {
  const r = await app.session.evaluate(() => new Promise((resolve) => {
    const f = document.createElement('iframe');
    f.srcdoc = '<p>frame</p>';
    f.onload = () => { resolve(typeof f.contentWindow.__TRELVIX_SHELL__); f.remove(); };
    document.body.appendChild(f);
  }));
  assert.deepEqual(r, { ok: true, value: 'undefined' });
});

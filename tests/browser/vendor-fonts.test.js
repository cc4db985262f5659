// The bundled font faces load in a real browser for every weight the pages use.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const SRC = path.resolve(__dirname, '../../src');
const TYPES = { '.css': 'text/css', '.woff2': 'font/woff2', '.html': 'text/html' };

function serve() {
  const server = http.createServer((req, res) => {
    if (req.url === '/') {
      res.writeHead(200, { 'content-type': 'text/html' });
      res.end('<!doctype html><link rel="stylesheet" href="/vendor/fonts/fonts.css"><p>Añadir ñ</p>');
      return;
    }
    const file = path.join(SRC, decodeURIComponent(new URL(req.url, 'http://x').pathname));
    if (!file.startsWith(SRC + path.sep) || !fs.existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': TYPES[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

test('Inter 400-700 and Sora 600, 800 load from the vendor fonts', async () => {
  const server = await serve();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'trelvix-chromium-'));
  let browser;
  try {
    browser = await chromium.launchPersistentContext(dir, {
      executablePath: '/usr/bin/chromium',
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic'],
    });
    const page = await browser.newPage();
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    // Every face of the style sheet, forced to load: each URL must resolve to a usable font.
    const faces = await page.evaluate(async () => {
      const all = [...document.fonts];
      await Promise.allSettled(all.map((f) => f.load()));
      return all.map((f) => ({ name: `${f.family} ${f.weight}`, status: f.status }));
    });
    assert.strictEqual(faces.length, 12);
    for (const f of faces) assert.strictEqual(f.status, 'loaded', f.name);
    const names = [...new Set(faces.map((f) => f.name.replace(/"/g, '')))].sort();
    assert.deepStrictEqual(names, ['Inter 400', 'Inter 500', 'Inter 600', 'Inter 700', 'Sora 600', 'Sora 800']);
  } finally {
    if (browser) await browser.close();
    server.closeAllConnections();
    server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

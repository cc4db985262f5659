// Browser-test harness: a small static server on 127.0.0.1 for the front-end
// folder, and Debian's Chromium driven by playwright-core with a fresh
// profile. Tests open a page, load our plain scripts into it and evaluate.
'use strict';
const fs = require('node:fs');
const fsp = require('node:fs/promises');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const TOP = path.join(__dirname, '..', '..', '..');
const SRC = path.join(TOP, 'src');

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.json': 'application/json', '.png': 'image/png', '.jpg': 'image/jpeg',
  '.svg': 'image/svg+xml', '.wasm': 'application/wasm', '.woff2': 'font/woff2',
  '.mp4': 'video/mp4', '.webm': 'video/webm', '.wav': 'audio/wav', '.tflite': 'application/octet-stream',
};

// Serves `mounts` (URL prefix -> folder; default: "/" -> src/) and `pages`
// (exact URL path -> text, served as HTML). Resolves to {url, close}.
async function serve({ mounts = { '/': SRC }, pages = {} } = {}) {
  const prefixes = Object.keys(mounts).sort((a, b) => b.length - a.length);
  const server = http.createServer(async (req, res) => {
    const p = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const send = (code, type, body) => {
      res.writeHead(code, { 'Content-Type': type, 'Cache-Control': 'no-store' });
      res.end(body);
    };
    if (Object.prototype.hasOwnProperty.call(pages, p)) return send(200, TYPES['.html'], pages[p]);
    const pre = prefixes.find((x) => p.startsWith(x));
    if (!pre) return send(404, 'text/plain', 'not found');
    const root = path.resolve(mounts[pre]);
    const file = path.resolve(root, '.' + path.sep + p.slice(pre.length));
    if (file !== root && !file.startsWith(root + path.sep)) return send(403, 'text/plain', 'forbidden');
    try {
      const body = await fsp.readFile(file);
      const type = TYPES[path.extname(file)] || 'application/octet-stream';
      // Byte ranges, so that media elements can seek.
      const m = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range || '');
      if (!m || (!m[1] && !m[2])) {
        res.setHeader('Accept-Ranges', 'bytes');
        return send(200, type, body);
      }
      const a = m[1] ? Number(m[1]) : Math.max(0, body.length - Number(m[2]));
      const z = m[1] && m[2] ? Math.min(body.length - 1, Number(m[2])) : body.length - 1;
      if (a > z) return send(416, 'text/plain', 'range');
      res.writeHead(206, { 'Content-Type': type, 'Cache-Control': 'no-store', 'Accept-Ranges': 'bytes',
        'Content-Range': `bytes ${a}-${z}/${body.length}` });
      res.end(body.subarray(a, z + 1));
    } catch {
      send(404, 'text/plain', 'not found');
    }
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const url = `http://127.0.0.1:${server.address().port}`;
  return { url, close: () => new Promise((ok) => { server.closeAllConnections(); server.close(ok); }) };
}

const FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic'];

// Starts Chromium with a fresh profile folder; resolves to {context, close}.
async function launch({ args = [] } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'trelvix-chromium-'));
  const context = await chromium.launchPersistentContext(dir, {
    executablePath: '/usr/bin/chromium', headless: true, args: [...FLAGS, ...args],
  });
  return {
    context,
    close: async () => {
      await context.close();
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

// A blank page with the given scripts loaded, in order: a name is a file of
// src/, an object {content} is script text. Page errors
// are collected in `page.errors` so tests can assert there were none.
async function pageWith(context, base, scripts = [], { html = '' } = {}) {
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  await page.goto(`${base}/__blank.html`);
  if (html) await page.setContent(html);
  for (const s of scripts) {
    await page.addScriptTag(typeof s === 'string' ? { url: `${base}/${s}` } : s);
  }
  return page;
}

// One server and one browser for a whole test file.
async function session(opts = {}) {
  const srv = await serve({ pages: { '/__blank.html': '<!doctype html><meta charset="utf-8"><body></body>' }, ...opts.serve });
  const br = await launch(opts.launch);
  return {
    url: srv.url,
    context: br.context,
    page: (scripts, o) => pageWith(br.context, srv.url, scripts, o),
    close: async () => { await br.close(); await srv.close(); },
  };
}

module.exports = { serve, launch, pageWith, session, SRC, TOP };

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

const LOADED_MACHINE_MS = 90000;

const FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic'];

// Starts Chromium with a fresh profile folder; resolves to {context, close}.
async function launch({ args = [] } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'trelvix-chromium-'));
  const context = await chromium.launchPersistentContext(dir, {
    executablePath: '/usr/bin/chromium', headless: true, args: [...FLAGS, ...args],
  });
  // Loads and waits get the time a busy two-core machine needs; a condition
  // that holds returns at once, so this costs nothing when all is well.
  context.setDefaultTimeout(LOADED_MACHINE_MS);
  context.setDefaultNavigationTimeout(LOADED_MACHINE_MS);
  return {
    context,
    close: async () => {
      await context.close();
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

// A new page whose uncaught errors are collected in `page.errors`, so tests
// can assert there were none; sized to `viewport` when one is given.
async function watchedPage(context, viewport = null) {
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  if (viewport) await page.setViewportSize(viewport);
  return page;
}

// A blank page with the given scripts loaded, in order: a name is a file of
// src/, an object {content} is script text.
async function pageWith(context, base, scripts = [], { html = '' } = {}) {
  const page = await watchedPage(context);
  await page.goto(`${base}/__blank.html`);
  if (html) await page.setContent(html);
  for (const s of scripts) {
    await page.addScriptTag(typeof s === 'string' ? { url: `${base}/${s}` } : s);
  }
  return page;
}

// The control window at the size an operator's screen gives it.
const DESK = { width: 1440, height: 900 };
const GRID = () => document.querySelectorAll('#grid .cell').length === 32;

// Loads the control window on `page` from an empty local storage and waits
// until `ready` holds in it (by default: the default show's grid drawn).
async function freshControl(page, base, ready = GRID) {
  await page.goto(`${base}/index.html`);
  await page.evaluate(() => localStorage.clear());
  await page.reload();
  await page.waitForFunction(ready);
}

// A stand-in for the desktop bridge that records what the page emits in
// `__emits` and keeps its listeners in `__on`, for the test to call.
const RECORDING_BRIDGE = `
window.__emits = [];
window.__on = {};
window.QZB = {
  desk: false,
  emit(name, payload) { __emits.push([name, JSON.parse(JSON.stringify(payload))]); return Promise.resolve(); },
  listen(name, fn) { __on[name] = fn; return Promise.resolve(() => {}); },
  src: (p) => p,
  label: () => 'main',
};`;

// How far before `start` a paused page clock is installed.
const CLOCK_LEAD_MS = 3600 * 1000;

// `file` of src/ (with its query or fragment) on a watched page whose
// bridge.js is `bridge`. Before the load: `saved` becomes the autosave, or
// `clear` empties local storage; with `start` the page's clock is paused at
// that time and run 50 ms past the load.
async function bridgedPage(context, base, { bridge, file = 'index.html', viewport = null, saved = null, clear = false, start = null }) {
  const page = await watchedPage(context, viewport);
  await page.route('**/bridge.js', (r) => r.fulfill({ contentType: 'text/javascript', body: bridge }));
  if (saved) await page.addInitScript((text) => localStorage.setItem('trelvix-v7', text), JSON.stringify(saved));
  if (clear) await page.addInitScript(() => localStorage.clear());
  if (start !== null) {
    // Installed well before `start`, so that however long the browser takes
    // between the two calls the pause still lies ahead of the running clock.
    await page.clock.install({ time: start - CLOCK_LEAD_MS });
    await page.clock.pauseAt(start);
  }
  await page.goto(`${base}/${file}`);
  if (start !== null) await page.clock.runFor(50);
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
    bridged: (o) => bridgedPage(br.context, srv.url, o),
    // An empty watched page, `viewport` sized.
    open: (viewport) => watchedPage(br.context, viewport),
    // The control window loaded fresh on `page`, or on a new DESK-sized page.
    fresh: (page, ready) => freshControl(page, srv.url, ready),
    control: async (ready) => {
      const page = await watchedPage(br.context, DESK);
      await freshControl(page, srv.url, ready);
      return page;
    },
    close: async () => { await br.close(); await srv.close(); },
  };
}

module.exports = {
  LOADED_MACHINE_MS, serve, launch, watchedPage, pageWith, bridgedPage, freshControl, session, DESK, RECORDING_BRIDGE, SRC, TOP,
};

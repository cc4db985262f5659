// The phone-remote page on a phone-sized screen against the real remote server.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');
const { spawn } = require('node:child_process');
const { launch, TOP } = require('./lib/harness');

const BIN = path.join(TOP, process.env.TRELVIX_BUILD || 'build', 'tests/native/pageserve/page_serve');
const have = fs.existsSync(BIN);

// Starts page_serve; resolves to {first line, lines seen later, send(line), stop()}.
function server(args) {
  const p = spawn(BIN, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  const rl = readline.createInterface({ input: p.stdout });
  return new Promise((ok, bad) => {
    let first = null;
    rl.on('line', (l) => {
      if (first === null) { first = l; ok({ first, lines, send: (s) => p.stdin.write(s + '\n'), stop: () => { p.stdin.end(); return new Promise((z) => p.on('exit', z)); } }); } else lines.push(l);
    });
    p.on('error', bad);
  });
}

const PIN = '246810';
const VIEW = {
  bank: 0, banks: ['Uno', 'Dos'], cols: 2, bpm: 124, master: 1, black: false, xfade: 0.5, sided: false, linked: false,
  knobs: [{ name: 'K1', v: 0 }], logo: null,
  layers: [
    { name: 'Fondo <b>', op: 1, act: 0, wait: -1, clips: [{ id: 'c1', n: 'Azul', hold: false }, null] },
    { name: 'Arriba', op: 0.5, act: -1, wait: 1, clips: [null, { id: 'c2', n: 'Flash', hold: true }] },
  ],
};
const DOT = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

const wait = async (fn, ms = 4000) => {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) return v;
    await new Promise((z) => setTimeout(z, 50));
  }
};

test('phone remote page against the server', { skip: !have && 'page_serve not built' }, async (t) => {
  const srv = await server(['remote', PIN]);
  srv.send('publish ' + JSON.stringify({ show: VIEW, thumbs: { c1: DOT } }));
  const base = `http://127.0.0.1:${srv.first}/`;
  const br = await launch();
  const phone = { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true };
  t.after(async () => { await br.close(); await srv.stop(); });
  const ctx = await br.context.browser()?.newContext?.(phone) ?? br.context;
  const page = await ctx.newPage();
  await page.setViewportSize(phone.viewport);
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));

  await t.test('logs in from the fragment, removes it and keeps the PIN for the session', async () => {
    await page.goto(base + '#' + PIN);
    await page.waitForSelector('#surface', { state: 'visible' });
    assert.equal(await page.evaluate(() => location.hash), '');
    assert.equal(await page.evaluate(() => sessionStorage.getItem('qzPin')), PIN);
    await wait(() => page.evaluate(() => /124 BPM · conectado/.test(document.getElementById('status').textContent)));
    const s = await page.evaluate(() => ({
      layers: [...document.querySelectorAll('.layer .head b')].map((b) => b.textContent),
      cols: [...document.querySelectorAll('#cols button')].map((b) => b.textContent),
      banks: getComputedStyle(document.getElementById('banks')).display,
      on: [...document.querySelectorAll('.clip.on')].map((b) => b.dataset.id),
      wait: [...document.querySelectorAll('.clip.wait')].map((b) => b.dataset.id),
      empty: document.querySelectorAll('.clip:disabled').length,
      xf: getComputedStyle(document.getElementById('xf')).display,
      knobs: getComputedStyle(document.getElementById('knobs')).display,
      logo: getComputedStyle(document.getElementById('logo')).display,
      width: document.documentElement.scrollWidth,
    }));
    assert.deepEqual(s.layers, ['Arriba', 'Fondo <b>'], 'top layer first, names escaped');
    assert.deepEqual(s.cols, ['Columna 1', 'Columna 2']);
    assert.equal(s.banks, 'flex');
    assert.deepEqual(s.on, ['layer/1/clip/1']);
    assert.deepEqual(s.wait, ['layer/2/clip/2']);
    assert.equal(s.empty, 2);
    assert.deepEqual([s.xf, s.knobs, s.logo], ['none', 'none', 'none']);
    assert.ok(s.width <= 390, 'no sideways scroll of the page');
    const bg = await wait(() => page.evaluate(() => document.querySelector('[data-clip="c1"]').style.backgroundImage));
    assert.match(bg, /^url\("data:image\/png/);
    await page.reload();
    await page.waitForSelector('#surface', { state: 'visible' });
  });

  await t.test('a tap sends 1; a held clip sends 1 then 0; sliders are throttled', async () => {
    const n = srv.lines.length;
    await page.click('[data-id="layer/1/clip/1"]');
    const hold = page.locator('[data-id="layer/2/clip/2"]');
    const box = await hold.boundingBox();
    await page.mouse.move(box.x + 10, box.y + 10);
    await page.mouse.down();
    await new Promise((z) => setTimeout(z, 150));
    await page.mouse.up();
    await page.evaluate(() => {
      const r = document.querySelector('[data-id="layer/1/opacity"]');
      for (const v of [0.1, 0.2, 0.3]) { r.value = v; r.dispatchEvent(new Event('input', { bubbles: true })); }
    });
    await wait(() => srv.lines.length >= n + 4);
    await new Promise((z) => setTimeout(z, 200));
    // Each event carries its arrival stamp from the server; the rest is the page's.
    const ev = srv.lines.slice(n).map((l) => {
      const { t, ...rest } = JSON.parse(l.slice(3));
      assert.ok(Number.isFinite(t) && t > 0, `stamp ${t}`);
      return rest;
    });
    assert.deepEqual(ev, [
      { id: 'layer/1/clip/1', v: 1 }, { id: 'layer/2/clip/2', v: 1 }, { id: 'layer/2/clip/2', v: 0 },
      { id: 'layer/1/opacity', v: 0.3 },
    ]);
  });

  await t.test('a wrong PIN shows its text and stops polling', async () => {
    await page.evaluate(() => sessionStorage.clear());
    await page.goto(base + '?w#111111');
    await wait(() => page.evaluate(() => document.getElementById('msg').textContent === 'PIN incorrecto.'));
    assert.equal(await page.evaluate(() => document.getElementById('msg').textContent), 'PIN incorrecto.');
    assert.equal(await page.isVisible('#surface'), false);
    let states = 0;
    page.on('request', (r) => { if (r.url().endsWith('/state')) states++; });
    await new Promise((z) => setTimeout(z, 1200));
    assert.equal(states, 0, 'no polling after 401');
  });

  await t.test('the lock-out shows its text and stops polling', async () => {
    // Seven more wrong PINs lock the server (one was counted above).
    for (let i = 0; i < 7; i++) {
      await page.evaluate(() => fetch('state', { headers: { 'X-Pin': '000000' } }));
    }
    await page.fill('#pin', ` ${PIN} `);
    await page.click('#go');
    const want = 'Demasiados intentos. Espera un minuto y vuelve a entrar.';
    await wait(() => page.evaluate((w) => document.getElementById('msg').textContent === w, want));
    assert.equal(await page.evaluate(() => document.getElementById('msg').textContent), want);
    let states = 0;
    page.on('request', (r) => { if (r.url().endsWith('/state')) states++; });
    await new Promise((z) => setTimeout(z, 1200));
    assert.equal(states, 0, 'no polling after 429');
    assert.deepEqual(errors, []);
  });
});

test('graphics page: a notice over a transparent background', { skip: !have && 'page_serve not built' }, async (t) => {
  const srv = await server(['webout', '0123456789abcdef']);
  const br = await launch();
  t.after(async () => { await br.close(); await srv.stop(); });
  const page = await br.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.route((u) => !u.href.startsWith('http://127.0.0.1:'), (r) => r.abort());
  await page.setViewportSize({ width: 640, height: 360 });
  const kit = { over: [], title: {}, notice: { text: 'Aviso', mode: 'franja', bg: '#ff2e88', ink: '#ffffff', secs: 0, on: true, at: Date.now() - 2000 } };
  srv.send('state ' + JSON.stringify({ res: [640, 360], kit }));
  await page.goto(srv.first);
  await new Promise((z) => setTimeout(z, 600));
  const png = await page.screenshot({ omitBackground: true });
  const px = await page.evaluate(async (src) => {
    const img = new Image();
    img.src = src;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.width; c.height = img.height;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const d = g.getImageData(0, 0, c.width, c.height).data;
    let clear = 0, pink = 0;
    for (let i = 0; i < d.length; i += 4) {
      if (d[i + 3] === 0) clear++;
      else if (d[i + 3] === 255 && d[i] > 200 && d[i + 1] < 90 && d[i + 2] > 100) pink++;
    }
    return { clear, pink, total: d.length / 4, corner: d[3] };
  }, 'data:image/png;base64,' + png.toString('base64'));
  assert.equal(px.corner, 0, 'transparent away from the notice');
  assert.ok(px.clear > px.total / 2, `mostly transparent: ${px.clear}/${px.total}`);
  assert.ok(px.pink > 500, `the notice band is drawn: ${px.pink}`);
  assert.equal(await page.title(), 'Trelvix · Gráficos');
  // Everything off: nothing drawn.
  srv.send('state ' + JSON.stringify({ res: [640, 360], kit: { over: [], title: {}, notice: {} } }));
  await new Promise((z) => setTimeout(z, 500));
  const empty = await page.screenshot({ omitBackground: true });
  const n = await page.evaluate(async (src) => {
    const img = new Image(); img.src = src; await img.decode();
    const c = document.createElement('canvas'); c.width = img.width; c.height = img.height;
    const g = c.getContext('2d'); g.drawImage(img, 0, 0);
    const d = g.getImageData(0, 0, c.width, c.height).data;
    let solid = 0; for (let i = 3; i < d.length; i += 4) if (d[i]) solid++;
    return solid;
  }, 'data:image/png;base64,' + empty.toString('base64'));
  assert.equal(n, 0);
  assert.deepEqual(errors, []);
});

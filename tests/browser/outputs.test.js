'use strict';
// Output dialogs and controls of the control window, and the stage and
// identify pages, in Chromium with a bridge that plays the desktop shell: a
// fake monitor list, windows recorded instead of opened, events delivered by
// the test.
const test = require('node:test');
const assert = require('node:assert/strict');
const { session } = require('./lib/harness');

const BRIDGE = `
window.__emits = [];
window.__on = {};
window.__made = [];
window.__closed = [];
window.__mons = [{ name: 'HDMI-1', position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 }, scaleFactor: 1 }];
const handle = (label) => ({
  label,
  close() { __closed.push(label); return Promise.resolve(); },
  setFullscreen() { return Promise.resolve(); },
  isFullscreen() { return Promise.resolve(false); },
  once() { return Promise.resolve(() => {}); },
});
window.QZB = {
  desk: true,
  T: { label: new URLSearchParams(location.search).get('label') || 'main', window: {
    monitors: async () => __mons,
    currentMonitor: async () => __mons[0],
    get: async () => null,
    current: () => handle('self'),
    create(label, o) { __made.push([label, o]); return handle(label); },
  } },
  emit(name, payload) { __emits.push([name, JSON.parse(JSON.stringify(payload))]); return Promise.resolve(); },
  listen(name, fn) { __on[name] = fn; return Promise.resolve(() => {}); },
  src: (p) => p,
  invoke: () => Promise.reject('no'),
  label: () => QZB.T.label,
};`;

const START = Date.UTC(2026, 0, 1, 20, 0, 0);

let s;
test.before(async () => { s = await session(); });
test.after(async () => { await s.close(); });

const open = (file) => s.bridged({ bridge: BRIDGE, file, start: START });

const text = (page, css) => page.locator(css).first().textContent();

test('blackout, master, crossfader kinds and the composition size', async () => {
  const page = await open('index.html');
  try {
    assert.equal(await page.locator('#xtype option').count(), 15);
    assert.equal(await page.locator('#xtype option').first().getAttribute('value'), '1');
    await page.click('#blk');
    assert.match(await page.getAttribute('#blk', 'class'), /\bon\b/);
    await page.click('#blk');
    assert.doesNotMatch(await page.getAttribute('#blk', 'class') || '', /\bon\b/);
    await page.locator('#master').fill('0.42');
    assert.equal(await text(page, '#masterO'), '42%');

    // Custom size: clamped and even; a size the list lacks is added.
    await page.selectOption('#res', 'custom');
    await page.fill('#resW', '7000');
    await page.fill('#resH', '9000');
    await page.click('#resGo');
    assert.equal(await page.inputValue('#res'), '7000x7680');
    assert.equal(await text(page, '#outInfo'), '7000 × 7680');
    assert.equal(await page.locator('#resBox').isHidden(), true);
    await page.selectOption('#res', 'custom');
    await page.fill('#resW', '1366');
    await page.fill('#resH', '20');
    await page.click('#resGo');
    assert.equal(await text(page, '#toast'), 'Escribe un ancho y alto de al menos 64.');
    await page.fill('#resH', '768');
    await page.click('#resGo');
    assert.equal(await page.locator('#res option[value="1366x768"]').textContent(), '1366 × 768');
    await page.selectOption('#res', 'monitor');
    await page.click('#resBox [data-res="0"]');
    assert.equal(await page.inputValue('#res'), '1920x1080');
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
  }
});

test('routing dialog: displays, settings, destinations, looks and identify', async () => {
  const page = await open('index.html');
  try {
    await page.evaluate(() => {
      __mons.push({ name: 'DP-1', position: { x: 1920, y: 0 }, size: { width: 1280, height: 1024 }, scaleFactor: 1.5 });
    });
    await page.click('#outBtn');
    await page.waitForSelector('#routeModal .disp');
    assert.deepEqual(await page.locator('#routeModal .disp-head').allTextContents(), [
      'Display 11920 × 1080 · aquí está el programaProyectar', 'Display 21280 × 1024Proyectar']);
    // Custom size of display 2, stored even.
    await page.selectOption('#routeModal .disp[data-n="2"] select[data-f="res"]', 'custom');
    await page.fill('#routeModal .disp[data-n="2"] input[data-f="w"]', '1001');
    await page.fill('#routeModal .disp[data-n="2"] input[data-f="h"]', '333');
    await page.locator('#routeModal .disp[data-n="2"] input[data-f="h"]').dispatchEvent('change');
    await page.uncheck('#routeModal .disp[data-n="2"] input[data-f="clean"]');
    const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('trelvix-outputs')));
    assert.deepEqual(stored['2'], { res: 'custom', w: 1002, h: 334, shape: 'keep', clean: true, screen: '' });
    // Top layer first; unticking display 2 of the top layer leaves display 1.
    const rows = await page.locator('#routeTable tr').count();
    assert.ok(rows >= 3);
    await page.uncheck('#routeTable tr:nth-child(2) input[data-d="2"]');
    assert.equal(await page.isChecked('#routeTable tr:nth-child(2) input[data-all]'), false);
    assert.equal(await page.isChecked('#routeTable tr:nth-child(2) input[data-d="1"]'), true);
    await page.check('#routeTable tr:nth-child(2) input[data-d="2"]');
    assert.equal(await page.isChecked('#routeTable tr:nth-child(2) input[data-all]'), true);
    // A look saved without a name, then "Proyectar" on display 2 at its
    // monitor's logical place.
    await page.click('#lookSave');
    assert.equal(await text(page, '#routeLooks .look button[data-exec="look/1"]'), '1 Preajuste 1');
    await page.click('#routeModal .disp[data-n="2"] [data-act="open"]');
    await page.click('#routeId');
    await page.waitForFunction(() => __made.length >= 3);
    const made = await page.evaluate(() => __made.map(([l, o]) => [l, o.url, o.x, o.y, o.width, o.height, !!o.decorations, !!o.focus]));
    assert.deepEqual(made, [
      ['output-disp-2', 'output.html', 1280, 0, 853, 683, false, false],
      ['output-id-1', 'identify.html?n=1', 40, 40, 360, 300, false, false],
      ['output-id-2', 'identify.html?n=2', 1320, 40, 360, 300, false, false],
    ]);
    // Routes go only to announced projector windows.
    await page.evaluate(() => { __on['qz-hello']({ label: 'output-disp-2' }); __on['qz-hello']({ label: 'stage' }); });
    await page.clock.runFor(100);
    const st = await page.evaluate(() => __emits.filter((e) => e[0] === 'qz-state').at(-1)[1].routes);
    assert.deepEqual(st, { 'output-disp-2': { hide: [], clean: true, size: [1002, 334], shape: 'keep', screen: '' } });
    await page.click('#routeX');
    assert.equal(await page.locator('#routeModal').isHidden(), true);
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
  }
});

test('stage page: texts as text, clock and the timer on a fake clock', async () => {
  const page = await open('stage.html?label=stage');
  try {
    assert.deepEqual(await page.evaluate(() => __emits), [['qz-hello', { label: 'stage' }]]);
    assert.equal(await page.locator('#timerBox').isHidden(), true);
    assert.equal(await text(page, '#clock'), '--:--');
    const show = {
      v: 7, bpm: 120, t0: 0, res: [640, 360], bank: 0, sel: { li: 0, ci: 0 }, selL: 0, master: 1, black: true, fx: [], groups: [],
      L: [{ id: 'a', name: 'A', op: 1, bl: 0, act: 'c', banks: [[{ id: 'c', k: 'text', txt: '<b>Hola</b>', an: {}, fx: [] }]], an: {}, fx: [] }],
      kit: { moments: [], moment: -1, stage: { msg: '<img src=x onerror=alert(1)>\nsegunda', endAt: START + 11000 } },
    };
    await page.evaluate((s) => __on['qz-state'](s), show);
    assert.equal(await text(page, '#now'), '<b>Hola</b>');
    assert.equal(await text(page, '#next'), '—');
    assert.equal(await text(page, '#msg'), '<img src=x onerror=alert(1)>\nsegunda');
    assert.equal(await page.locator('#msg img').count(), 0);
    const timer = async () => [await text(page, '#timer'), /late/.test(await page.getAttribute('#timer', 'class') || '')];
    assert.deepEqual(await timer(), ['00:11', false]);
    assert.equal(await page.locator('#timerBox').isHidden(), false);
    assert.match(await text(page, '#clock'), /^\d\d:\d\d/);
    await page.clock.runFor(1000);
    assert.deepEqual(await timer(), ['00:10', true]);
    await page.clock.runFor(15000);
    assert.deepEqual(await timer(), ['-00:05', true]);
    show.kit.stage.endAt = 0;
    await page.evaluate((s) => __on['qz-state'](s), show);
    assert.equal(await page.locator('#timerBox').isHidden(), true);
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
  }
});

test('identify page: the number as text, closes itself after 3.5 s', async () => {
  const cases = [['3', '3'], ['1-2', '1-2'], ['<b>7</b>', '']];
  for (const [n, shown] of cases) {
    const page = await open('identify.html?n=' + encodeURIComponent(n));
    try {
      assert.equal(await text(page, '#n'), shown);
      await page.clock.runFor(3400);
      assert.deepEqual(await page.evaluate(() => __closed), []);
      await page.clock.runFor(200);
      assert.deepEqual(await page.evaluate(() => __closed), ['self']);
    } finally {
      await page.close();
    }
  }
});

test('output dialog of kind stage and dual on the monitors the shell lists', async () => {
  const page = await open('identify.html?n=1');
  try {
    await page.addScriptTag({ url: s.url + '/outputs.js' });
    await page.evaluate(() => {
      __mons.push({ name: '', position: { x: 1920, y: 0 }, size: { width: 3840, height: 2160 }, scaleFactor: 2 });
      document.body.insertAdjacentHTML('beforeend', '<div id="outModal" hidden></div>');
      window.__toasts = [];
      window.__duals = [];
      window.__w = QZOutputs.windows({ QZB, QZ: null, doc: document, state: () => ({ res: [1280, 720], xfade: 0, xtype: 1, master: 1 }),
        commit() {}, toast: (m) => __toasts.push(m), esc: (t) => String(t).replace(/</g, '&lt;'), outs: new Set(), view: {},
        redraw() {}, stopAll() {}, setTimeout: (fn, ms) => setTimeout(fn, ms), startDual: (m) => __duals.push(m.position.x) });
    });
    const read = () => page.evaluate(() => {
      const box = document.getElementById('outModal');
      return { hidden: box.hidden, title: box.querySelector('#omt').textContent, text: box.querySelector('#oms').textContent,
        rows: [...box.querySelectorAll('.mon-row')].map((r) => r.textContent) };
    });
    await page.evaluate(() => __w.openOutModal('stage'));
    assert.deepEqual(await read(), { hidden: false, title: 'Pantalla de escenario', text: 'Elige el monitor que ve quien está en el escenario.',
      rows: ['HDMI-11920 × 1080 · esta ventana está aquíEscenario aquí', 'Monitor 23840 × 2160Escenario aquí'] });
    await page.click('#outModal .mon-row:nth-child(2) button');
    await page.clock.runFor(10);
    assert.deepEqual(await page.evaluate(() => __made.map(([l, o]) => [l, o.url, o.title, o.x, o.y, o.width, o.height])),
      [['stage', 'stage.html', 'Trelvix · Escenario', 960, 0, 1920, 1080]]);
    assert.deepEqual(await page.evaluate(() => __toasts), ['Escenario abierto. Doble clic en él para salir de pantalla completa.']);
    assert.equal((await read()).hidden, true);
    await page.evaluate(() => __w.openOutModal('dual'));
    const dual = await read();
    assert.equal(dual.title, 'Modo 2 pantallas táctiles');
    assert.match(dual.rows[0], /Usar arriba$/);
    await page.click('#outModal .mon-row:nth-child(1) button');
    assert.deepEqual(await page.evaluate(() => __duals), [0]);
    await page.evaluate(() => { __mons.length = 0; return __w.openOutModal('stage'); });
    assert.equal(await text(page, '#outModal .empty'), 'No se detectaron monitores.');
    await page.click('#omX');
    assert.equal((await read()).hidden, true);
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
  }
});

test('monitor page: names and clips as text, beat dots', async () => {
  const page = await open('monitor.html?label=monitor');
  try {
    const show = {
      v: 7, bpm: 120, t0: START - 2500, res: [640, 360], bank: 0, sel: { li: 1, ci: 0 }, selL: 0, master: 1, black: true, fx: [], groups: [],
      L: [
        { id: 'a', name: 'Fondo', op: 1, bl: 0, act: 'c', banks: [[{ id: 'c', k: 'gen', g: 'plasma', an: {}, fx: [] }]], an: {}, fx: [] },
        { id: 'b', name: '<i>Letras</i>', op: 0.5, bl: 0, act: null, banks: [[{ id: 'd', k: 'text', txt: 'x\ny', an: {}, fx: [] }]], an: {}, fx: [] },
      ],
      kit: {},
    };
    await page.evaluate((s) => __on['qz-state'](s), show);
    assert.equal(await text(page, '#pvName'), '<i>Letras</i> › x y');
    assert.equal(await text(page, '#lvName'), 'Plasma');
    assert.deepEqual(await page.locator('#dLst > div').allTextContents(), ['<i>Letras</i> 50% Apagada', 'Fondo 100% Plasma']);
    assert.equal(await page.locator('#dLst i').count(), 0);
    assert.deepEqual(await page.locator('#dLst > div').evaluateAll((d) => d.map((x) => x.className)), ['', 'on']);
    await page.clock.runFor(100);
    // 2.6 s at 120 BPM: beat 5, the second dot.
    assert.deepEqual(await page.locator('#bdots i').evaluateAll((d) => d.map((x) => x.className)), ['', 'on', '', '']);
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
  }
});

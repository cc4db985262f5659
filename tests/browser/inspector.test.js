// The inspector on the real control window in a plain browser: a range drag
// is one undo step and survives show changes under it, animation rows,
// effect lists up to their limit, the grade file's messages (through a
// stand-in shell) and the knob names in the animation choices.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { session, DESK } = require('./lib/harness');

let s;
let page;
test.before(async () => { s = await session(); page = await s.open(DESK); });
test.after(async () => { await s.close(); });

const fresh = (p = page) => s.fresh(p, () => document.querySelectorAll('#grid .cell').length === 32 && document.querySelector('#props [data-p]'));

const toast = (p = page) => p.$eval('#toast', (e) => e.textContent);
const rowOf = (label) => page.evaluate((l) => {
  const r = [...document.querySelectorAll('#props .f')].find((f) => f.querySelector('label').textContent === l && f.querySelector('[data-p]'));
  return r ? Number(r.querySelector('[data-p]').dataset.p) : -1;
}, label);
const saved = () => page.evaluate(() => JSON.parse(localStorage.getItem('trelvix-v7')));
const waitSaved = (fn, arg = null) => page.waitForFunction(fn, arg);

test('a slow range drag held while the show changes stays live and is one undo step', async () => {
  await fresh();
  const n = await rowOf('Escala');
  const sel = `#props [data-p="${n}"]`;
  await page.evaluate((q) => { window.__held = document.querySelector(q); }, sel);
  const box = await page.$eval(sel, (e) => { const r = e.getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height }; });
  const y = box.y + box.h / 2;
  await page.mouse.move(box.x + box.w * 0.25, y);
  await page.mouse.down();
  // Pauses longer than the undo merge time, and launches and stops around it.
  const changes = [
    () => page.evaluate(() => document.querySelector('#grid .cell[data-l="0"][data-c="0"]').click()),
    () => page.evaluate(() => document.querySelector('#grid [data-stop="1"]').click()),
    () => page.evaluate(() => document.querySelector('#grid .cell[data-l="1"][data-c="2"]').click()),
  ];
  for (let i = 0; i < 3; i++) {
    await page.mouse.move(box.x + box.w * (0.35 + 0.1 * i), y, { steps: 3 });
    await changes[i]();
    await page.waitForTimeout(520);
  }
  await page.mouse.move(box.x + box.w * 0.75, y, { steps: 3 });
  const during = await page.evaluate((q) => ({
    same: window.__held === document.querySelector(q) && window.__held.isConnected,
    v: Number(window.__held.value),
    out: document.querySelector('#props [data-o="p' + window.__held.dataset.p + '"]').textContent,
  }), sel);
  assert.ok(during.same, 'the held range was replaced');
  await page.mouse.up();
  assert.ok(during.v > 2.5, String(during.v));
  assert.equal(during.out, during.v.toFixed(2) + '×');
  // The last click selected a clip of layer 1; the drag went to the clip it started on.
  await waitSaved((v) => JSON.parse(localStorage.getItem('trelvix-v7')).L[0].banks[0][0].s === v, during.v);
  assert.equal(await page.$eval('#props h4 b:last-of-type', (e) => e.textContent).catch(() => ''), 'Layer 2');
  await page.click('#undoBtn');
  await waitSaved(() => JSON.parse(localStorage.getItem('trelvix-v7')).L[0].banks[0][0].s === 1);
  assert.equal(await page.$eval('#undoBtn', (e) => e.disabled), true, 'more than one step');
  assert.deepEqual(page.errors, []);
});

test('read-out formats', async () => {
  const got = await page.evaluate(() => {
    const F = QZInspector.FMT;
    return [F.pct(0.456), F.x(1.5), F.deg(-37.6), F.hue(0.25), F.pct(0), F.x(4), F.deg(180), F.hue(1)];
  });
  assert.deepEqual(got, ['46%', '1.50×', '−38°'.replace('−', '-'), '90°', '0%', '4.00×', '180°', '360°']);
});

test('animation rows: add, change mode, knob names, remove', async () => {
  await fresh();
  const n = await rowOf('Escala');
  await page.click(`#props [data-an="${n}"]`);
  const rows = () => page.evaluate((i) => {
    const sub = [...document.querySelectorAll(`#props [data-pi="${i}"]`)];
    return Object.fromEntries(sub.map((e) => [e.dataset.ak, e.value]));
  }, n);
  assert.deepEqual(await rows(), { m: '3', b: '4', to: '2' });
  assert.equal(await page.$eval(`#props [data-o="t${n}"]`, (e) => e.textContent), '2.00×');
  assert.equal(await page.$eval(`#props [data-an="${n}"]`, (e) => e.getAttribute('aria-pressed')), 'true');
  await waitSaved(() => JSON.stringify(JSON.parse(localStorage.getItem('trelvix-v7')).L[0].banks[0][0].an) === '{"s":{"m":3,"b":4,"to":2}}');
  // From "Con los graves" on there is no period.
  await page.selectOption(`#props [data-pi="${n}"][data-ak="m"]`, '6');
  assert.deepEqual(await rows(), { m: '6', to: '2' });
  await page.selectOption(`#props [data-pi="${n}"][data-ak="m"]`, '5');
  assert.deepEqual(await rows(), { m: '5', b: '4', to: '2' });
  // A knob renamed on its tab shows by its name in every mode choice.
  await page.click('#inspTabs [data-itab="knob"]');
  await page.fill('#props [data-kname="2"]', 'Luces');
  await page.fill('#props [data-kname="3"]', '');
  await page.click('#inspTabs [data-itab="sel"]');
  const names = await page.$$eval(`#props [data-pi="${n}"][data-ak="m"] option`, (o) => o.map((e) => e.value + ':' + e.textContent));
  assert.equal(names.length, 16);
  assert.equal(names[10], '11:Luces');
  assert.equal(names[11], '12:Perilla 4');
  assert.equal(names[5], '6:Con los graves');
  await page.selectOption(`#props [data-pi="${n}"][data-ak="m"]`, '11');
  await page.click('#inspTabs [data-itab="knob"]');
  assert.equal(await page.$eval('#props .knob:nth-child(3) small', (e) => e.textContent), '1 enlazado(s)');
  assert.equal(await page.$eval('#props .knob:nth-child(1) small', (e) => e.textContent), 'sin enlaces');
  await page.click('#inspTabs [data-itab="sel"]');
  await page.click(`#props [data-an="${n}"]`);
  assert.equal(await page.$$eval(`#props [data-pi="${n}"]`, (e) => e.length), 0);
  await waitSaved(() => JSON.stringify(JSON.parse(localStorage.getItem('trelvix-v7')).L[0].banks[0][0].an) === '{}');
  assert.deepEqual(page.errors, []);
});

test('effects: add up to the limit, reorder, switch off, remove', async () => {
  await fresh();
  // Off air, so that the software renderer does not draw twelve effects a frame.
  await page.click('#grid [data-stop="0"]');
  const keys = ['hue', 'kal', 'mir', 'pix', 'rgb', 'inv', 'strobe', 'zoom', 'wave', 'glow', 'bn', 'bri', 'con'];
  for (const k of keys) await page.selectOption('#props [data-fxadd="c"]', k);
  assert.equal(await toast(), 'Máximo 12 efectos en el mismo lugar.');
  const names = () => page.$$eval('#props [data-fa="del"][data-sc="c"]', (b) => b.map((e) => e.closest('.fx').querySelector('b').textContent));
  const first = await names();
  assert.equal(first.length, 12);
  assert.equal(first[0], 'Cambio de color');
  assert.equal(await page.$eval('#props [data-fa="up"][data-sc="c"][data-i="0"]', (e) => e.disabled), true);
  assert.equal(await page.$eval('#props [data-fa="dn"][data-sc="c"][data-i="11"]', (e) => e.disabled), true);
  await page.click('#props [data-fa="dn"][data-sc="c"][data-i="0"]');
  assert.deepEqual((await names()).slice(0, 2), ['Caleidoscopio', 'Cambio de color']);
  await page.click('#props [data-fa="up"][data-sc="c"][data-i="11"]');
  assert.deepEqual((await names()).slice(10), ['Brillo', 'Blanco y negro']);
  await page.click('#props [data-fa="off"][data-sc="c"][data-i="1"]');
  assert.deepEqual(await page.$eval('#props [data-fa="off"][data-sc="c"][data-i="1"]', (e) => [e.textContent, e.getAttribute('aria-pressed'),
    e.closest('.fx').classList.contains('off')]), ['OFF', 'false', true]);
  await page.click('#props [data-fa="del"][data-sc="c"][data-i="0"]');
  assert.equal((await names()).length, 11);
  await waitSaved(() => {
    const fx = JSON.parse(localStorage.getItem('trelvix-v7')).L[0].banks[0][0].fx;
    return fx.length === 11 && fx[0].t === 'hue' && fx[0].off === true && fx[10].t === 'bn';
  });
  // The layer's list is its own; the composition's lives on its tab.
  await page.selectOption('#props [data-fxadd="l"]', 'con');
  assert.equal(await page.$$eval('#props [data-fa="del"][data-sc="l"]', (b) => b.length), 1);
  await page.click('#inspTabs [data-itab="comp"]');
  await page.selectOption('#props [data-fxadd="g"]', 'vin');
  assert.equal(await page.$$eval('#props [data-fa="del"][data-sc="g"]', (b) => b.length), 1);
  assert.equal(await page.$eval('#props [data-fxadd="g"]', (e) => e.getAttribute('aria-label')), 'Agregar efecto a efectos de toda la composición');
  assert.deepEqual(await page.$$eval('#props [data-fxadd="g"] optgroup', (g) => g.map((e) => e.label)),
    ['Color', 'Distorsión', 'Estilo', 'Ritmo', 'Recorte']);
  assert.deepEqual(page.errors, []);
});

// A stand-in shell: file dialogs answer a chosen path, read_text serves texts by path.
const SHELL = `(() => {
  const files = { '/g/ok.cube': 'LUT_3D_SIZE 2\\n' + '0 0 0\\n1 0 0\\n0 1 0\\n1 1 0\\n0 0 1\\n1 0 1\\n0 1 1\\n1 1 1\\n',
    '/g/bad.cube': 'TITLE "x"\\nLUT_3D_SIZE 3\\n0 0 0\\n' };
  window.__pick = null;
  window.__TRELVIX_SHELL__ = {
    label: 'main',
    invoke: (cmd, a) => cmd === 'read_text'
      ? (a.path in files ? Promise.resolve(files[a.path]) : Promise.reject('No existe el archivo'))
      : Promise.reject('no'),
    src: (p) => 'data:,' + encodeURIComponent(p),
    event: { emit: () => Promise.resolve(), listen: () => Promise.resolve(() => {}) },
    path: { dirname: (p) => p.replace(/\\/[^/]*$/, ''), join: (...a) => a.join('/') },
    dialog: { open: () => Promise.resolve(window.__pick), save: () => Promise.resolve(null) },
  };
})();`;

async function deskPage() {
  const p = await s.open(DESK);
  await p.addInitScript(SHELL);
  await fresh(p);
  return p;
}

test('clip settings: entry and exit stay apart, countdown time, text rows by mode', async () => {
  const page = await deskPage();
  const saved = () => page.evaluate(() => JSON.parse(localStorage.getItem('trelvix-v7')));
  const waitSaved = (fn) => page.waitForFunction(fn);
  await page.click('#grid .cell[data-l="1"][data-c="1"]');
  await waitSaved(() => localStorage.getItem('trelvix-v7'));
  // A video clip and a countdown put into the show, then shown.
  await page.evaluate(() => {
    const d = JSON.parse(localStorage.getItem('trelvix-v7'));
    d.L[2].banks[0][0] = { id: 'vid00001', k: 'video', name: 'a.mp4', path: '/m/a.mp4', vol: 0, out: 0.5, sync: 8, fx: [], an: {} };
    d.L[2].banks[0][1] = { id: 'txt00001', k: 'text', txt: 'Hola', mode: 'count', cmode: 'dur', secs: 300, fx: [], an: {} };
    localStorage.setItem('trelvix-v7', JSON.stringify(d));
  });
  await page.reload();
  await page.waitForFunction(() => document.querySelectorAll('#grid .cell').length === 32);
  await page.click('#grid .cell[data-l="2"][data-c="0"]');
  assert.equal(await page.$eval('#psp', (e) => e.disabled), true);
  await page.$eval('#pin', (e) => { e.value = '0.99'; e.dispatchEvent(new Event('input', { bubbles: true })); });
  assert.deepEqual(await page.$eval('#pin', (e) => [e.value, document.querySelector('#props [data-o="in"]').textContent]), ['0.48', '48%']);
  await page.click('#props [data-a="fit"][data-v="2"]');
  assert.equal(await page.$eval('#props .fits [aria-pressed="true"]', (e) => e.textContent), 'Estirar');
  await page.click('#grid .cell[data-l="2"][data-c="1"]');
  for (const [m, sec, want] of [['0', '0', 1], ['1', '30', 90], ['x', '75', 59]]) {
    await page.fill('#pmin', m === 'x' ? '' : m);
    await page.fill('#psec', sec);
    await waitSaved(`JSON.parse(localStorage.getItem('trelvix-v7')).L[2].banks[0][1].secs === ${want}`);
  }
  assert.equal(await page.$('#pan'), null, 'a countdown has no entry choice');
  await page.selectOption('#pmo', 'text');
  assert.notEqual(await page.$('#pan'), null);
  assert.equal(await page.$('#pmin'), null);
  const saved0 = await saved();
  assert.equal(saved0.L[2].banks[0][0].in, 0.48);
  assert.equal(saved0.L[2].banks[0][0].fit, 2);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('grade files: the browser variant declines; on the desktop bad and unreadable files keep the style', async () => {
  await fresh();
  await page.click('#inspTabs [data-itab="comp"]');
  await page.selectOption('#pgd', 'file');
  assert.equal(await toast(), 'Los filtros de archivo funcionan en la versión de escritorio.');
  assert.equal(await page.$eval('#pgd', (e) => e.value), 'none');

  const desk = await deskPage();
  await desk.click('#inspTabs [data-itab="comp"]');
  await desk.selectOption('#pgd', 'cine');
  for (const [path, msg] of [['/g/bad.cube', 'Ese archivo no sirve: debe ser un .cube de tabla 3D.'],
    ['/g/gone.cube', 'No se pudo abrir el archivo.']]) {
    await desk.evaluate((p) => { window.__pick = p; }, path);
    await desk.selectOption('#pgd', 'file');
    await desk.waitForFunction((m) => document.getElementById('toast').textContent === m, msg);
    assert.equal(await desk.$eval('#pgd', (e) => e.value), 'cine', path);
  }
  // A cancelled dialog changes nothing; a good table becomes the grade with its name.
  await desk.evaluate(() => { window.__pick = null; });
  await desk.selectOption('#pgd', 'file');
  await desk.waitForFunction(() => document.getElementById('pgd').value === 'cine');
  await desk.$eval('#pga', (e) => { e.value = '0.4'; e.dispatchEvent(new Event('input', { bubbles: true })); });
  await desk.evaluate(() => { window.__pick = '/g/ok.cube'; });
  await desk.selectOption('#pgd', 'file');
  await desk.waitForFunction(() => document.getElementById('pgd').value === 'file');
  assert.equal(await desk.$eval('#pgd option[value="file"]', (e) => e.textContent), 'Archivo: ok.cube');
  assert.equal(await desk.$$eval('#props [data-a="gradefile"]', (b) => b.length), 1);
  await desk.waitForFunction(() => {
    const g = JSON.parse(localStorage.getItem('trelvix-v7')).grade;
    return g && g.k === 'file' && g.path === '/g/ok.cube' && g.name === 'ok.cube' && g.amt === 0.4;
  });
  // The first logo: top right, 18 %, 4 % margin, opaque and visible.
  await desk.evaluate(() => { window.__pick = '/g/logo.png'; });
  await desk.click('#props [data-a="logopick"]');
  await desk.waitForSelector('#lgp');
  assert.deepEqual(await desk.evaluate(() => ['lgp', 'lgs', 'lgm', 'lgo'].map((id) => document.getElementById(id).value)),
    ['1', '0.18', '0.04', '1']);
  assert.equal(await desk.$eval('#props [data-a="logot"]', (e) => e.textContent + ':' + e.getAttribute('aria-pressed')), 'Visible:true');
  await desk.evaluate(() => { window.__pick = '/g/notes.txt'; });
  await desk.click('#props [data-a="logopick"]');
  await desk.waitForFunction(() => document.getElementById('toast').textContent.startsWith('El logo debe ser una imagen'));
  await desk.click('#props [data-a="logot"]');
  assert.equal(await desk.$eval('#props [data-a="logot"]', (e) => e.textContent), 'Oculto');
  assert.deepEqual(desk.errors, []);
  await desk.close();
});

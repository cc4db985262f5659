// The library pane and the add-clip dialog on the real control window in a
// plain browser: generator tiles, effect targets, the files tab and its drop
// zone, the dialog's entries (texts, cameras, screen capture) and where a
// drop from another program lands at device-pixel ratios 1 and 1.5.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { session, DESK } = require('./lib/harness');

let s;
let page;
test.before(async () => { s = await session(); page = await s.open(DESK); });
test.after(async () => { await s.close(); });

const fresh = () => s.fresh(page, () => document.querySelectorAll('#grid .cell').length === 32 && document.querySelector('#lib [data-g]'));

const toast = () => page.$eval('#toast', (e) => e.textContent);
const cellOf = (li, ci) => page.$eval(`#grid .cell[data-l="${li}"][data-c="${ci}"]`, (e) => ({
  name: e.textContent, empty: e.classList.contains('emp'), act: e.classList.contains('act'),
}));
// Grid cells are clicked through the page: the grid may be redrawn under a
// pointer that waits for it to settle.
const clickCell = (li, ci) => page.evaluate(([l, c]) => document.querySelector(`#grid .cell[data-l="${l}"][data-c="${c}"]`).click(), [li, ci]);
const libTab = (t) => page.click(`.pane.lib [data-tab="${t}"]`);

test('generator tiles: every generator in order, a click replaces the selected clip and puts it on air', async () => {
  await fresh();
  // Tile pictures are drawn by the engine after the page is up.
  await page.waitForFunction(() => [...document.querySelectorAll('#lib .lib-g [data-g]')].every((b) => b.style.backgroundImage));
  const tiles = await page.$$eval('#lib .lib-g [data-g]', (b) => b.map((x) => [x.dataset.g, x.textContent, x.title, !!x.style.backgroundImage]));
  const keys = await page.evaluate(() => Object.keys(QZ.GENS).map((k) => [k, QZ.GENS[k].n]));
  assert.deepEqual(tiles.map((t) => [t[0], t[1]]), keys);
  assert.ok(tiles.every((t) => t[2] === 'Arrastra a una celda o haz clic para ponerlo en la celda seleccionada' && t[3]));
  assert.equal(await page.$$eval('#gens [data-g]', (b) => b.length), keys.length);
  assert.match(await page.$eval('#lib', (e) => e.textContent), /Arrastra un generador a cualquier celda, o haz clic para colocarlo en la celda seleccionada\.$/);
  await clickCell(0, 2);
  await page.click('#lib [data-g="plasma"]');
  assert.deepEqual(await cellOf(0, 2), { name: 'Plasma', empty: false, act: true });
  assert.equal(await page.$eval('.pane.lib [data-tab="g"]', (e) => e.getAttribute('aria-selected')), 'true');
});

test('an undo leaves the generator tiles as they are; the files tab is written again', async () => {
  await fresh();
  await page.waitForFunction(() => [...document.querySelectorAll('#lib .lib-g [data-g]')].every((b) => b.style.backgroundImage));
  // A mark on the tile and the drop zone tells whether the pane was written again.
  const marked = (sel) => page.evaluate((q) => document.querySelector(q).dataset.mark === '1', sel);
  const mark = (sel) => page.evaluate((q) => { document.querySelector(q).dataset.mark = '1'; }, sel);
  for (const [tab, sel, kept] of [['g', '#lib [data-g]', true], ['f', '#dz', false]]) {
    await libTab(tab);
    await mark(sel);
    await clickCell(0, 1);
    await page.keyboard.press('Delete');
    assert.equal((await cellOf(0, 1)).empty, true, tab);
    await page.keyboard.press('Control+z');
    assert.equal((await cellOf(0, 1)).empty, false, tab);
    assert.equal(await marked(sel), kept, tab);
  }
  // A changed list is written: back to the generators after the files tab.
  await libTab('g');
  assert.equal(await page.$$eval('#lib .lib-g [data-g]', (b) => b.length), await page.evaluate(() => Object.keys(QZ.GENS).length));
});

test('effects: the target row, an effect on the layer, and on no clip the model\'s message', async () => {
  await fresh();
  await libTab('fx');
  assert.equal(await page.$eval('.pane.lib [data-tab="fx"]', (e) => e.getAttribute('aria-selected')), 'true');
  assert.equal(await page.$eval('.pane.lib [data-tab="g"]', (e) => e.getAttribute('aria-selected')), 'false');
  const to = () => page.$$eval('#lib .fxto [data-to]', (b) => b.map((x) => x.textContent + ':' + x.getAttribute('aria-pressed')));
  assert.deepEqual(await to(), ['Clip:false', 'Layer:true', 'Composición:false']);
  assert.equal(await page.$eval('#lib .fxto', (e) => e.getAttribute('aria-label') + '|' + e.getAttribute('role')), 'Agregar efecto a|group');
  const fx = await page.$$eval('#lib .lib-l [data-fx]', (b) => b.map((x) => x.dataset.fx));
  assert.deepEqual(fx, await page.evaluate(() => Object.keys(QZ.FX).filter((k) => k !== 'none')));
  await page.click(`#lib [data-fx="${fx[0]}"]`);
  assert.match(await toast(), / agregado a Layer 1\.$/);
  // Clip target, the selected cell emptied.
  await clickCell(0, 1);
  await page.keyboard.press('Delete');
  await page.waitForFunction(() => document.querySelector('#grid .cell[data-l="0"][data-c="1"]').classList.contains('emp'));
  await page.click('#lib [data-to="c"]');
  assert.deepEqual(await to(), ['Clip:true', 'Layer:false', 'Composición:false']);
  await page.click(`#lib [data-fx="${fx[1]}"]`);
  assert.equal(await toast(), 'Primero selecciona un clip.');
});

test('files tab: the drop zone names the top layer and places dropped page files in its free cells', async () => {
  await fresh();
  await libTab('f');
  const dz = () => page.$eval('#dz', (e) => e.textContent);
  assert.equal(await dz(), 'Suelta aquí tus archivos. Se acomodan en "Layer 4" en las celdas libres.');
  assert.equal(await page.$eval('#lib .note', (e) => e.textContent),
    'En la versión web los videos no se guardan al cerrar. En la versión de escritorio sí. Formatos: MP4 (H.264) o WebM, PNG y JPG.');
  assert.equal(await page.$eval('#impBtn', (e) => e.className + ':' + e.textContent), 'pri:Importar videos o imágenes');
  const over = await page.evaluate(async () => {
    const c = document.createElement('canvas');
    const png = await new Promise((ok) => c.toBlob(ok, 'image/png'));
    const dt = new DataTransfer();
    dt.items.add(new File([png], '<b>a</b>.png', { type: 'image/png' }));
    dt.items.add(new File([new Uint8Array([1])], 'notas.txt', { type: 'text/plain' }));
    dt.items.add(new File([png], 'b.gif', { type: 'image/gif' }));
    const z = document.getElementById('dz');
    const e = new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true });
    z.dispatchEvent(e);
    z.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    return e.defaultPrevented;
  });
  assert.equal(over, true);
  assert.deepEqual(await cellOf(3, 0), { name: '<b>a</b>.png', empty: false, act: false });
  assert.deepEqual(await cellOf(3, 1), { name: 'b.gif', empty: false, act: false });
  assert.equal(await toast(), '2 archivo(s) agregado(s) a Layer 4.');
  // A renamed top layer shows when the tab is drawn again; markup stays text.
  await page.evaluate(() => { document.querySelector('#grid .lc[data-lh="3"]'); });
  await page.dblclick('#grid [data-sl="3"]').catch(() => {});
  const input = await page.$('#grid .lc input');
  if (input) {
    await input.fill('<i>Arriba</i>');
    await input.press('Enter');
    await libTab('g');
    await libTab('f');
    assert.equal(await dz(), 'Suelta aquí tus archivos. Se acomodan en "<i>Arriba</i>" en las celdas libres.');
  }
  assert.deepEqual(page.errors, []);
});

test('add-clip dialog: opening on an empty cell, texts, a generator, and its ways of closing', async () => {
  await fresh();
  const open = () => page.$eval('#modal', (e) => !e.hidden);
  await clickCell(2, 3);
  assert.equal(await open(), true);
  assert.equal(await page.$eval('#ms', (e) => e.textContent), 'Layer 3 · columna 4. Elige un generador, un texto o carga tu propio archivo.');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'addFile');
  await page.click('#addText');
  assert.equal(await open(), false);
  assert.deepEqual(await cellOf(2, 3), { name: 'TEXTO', empty: false, act: true });
  await clickCell(2, 4);
  await page.click('#addCount');
  assert.deepEqual(await cellOf(2, 4), { name: 'Cuenta regresiva', empty: false, act: true });
  await clickCell(2, 5);
  await page.click('#gens [data-g="tunel"]');
  assert.deepEqual(await cellOf(2, 5), { name: 'Túnel', empty: false, act: true });
  // Closing: button, Escape, backdrop; a click inside the box keeps it open.
  await clickCell(2, 6);
  await page.click('#mClose');
  assert.equal(await open(), false);
  await clickCell(2, 6);
  await page.keyboard.press('Escape');
  assert.equal(await open(), false);
  await clickCell(2, 6);
  await page.click('#ms');
  assert.equal(await open(), true);
  await page.mouse.click(5, 5);
  assert.equal(await open(), false);
  assert.deepEqual(await cellOf(2, 6), { name: '+', empty: true, act: false });
  assert.deepEqual(page.errors, []);
});

test('cameras: listed by name or number, failures told; a pick becomes a camera clip', async () => {
  await fresh();
  await page.evaluate(() => {
    const md = navigator.mediaDevices;
    window.__cams = [{ kind: 'videoinput', deviceId: 'usb-1', label: 'USB <Cam>' }, { kind: 'audioinput', deviceId: 'm', label: 'Mic' },
      { kind: 'videoinput', deviceId: 'dev-2', label: '' }];
    window.__stopped = 0;
    md.getUserMedia = async () => {
      if (window.__camFail) throw new DOMException('no', 'NotReadableError');
      const c = document.createElement('canvas');
      const st = c.captureStream(5);
      for (const t of st.getTracks()) { const stop = t.stop.bind(t); t.stop = () => { window.__stopped++; stop(); }; }
      return st;
    };
    md.enumerateDevices = async () => window.__cams;
  });
  await clickCell(1, 5);
  await page.click('#addCam');
  await page.waitForSelector('#camList [data-cam]');
  assert.deepEqual(await page.$$eval('#camList [data-cam]', (b) => b.map((x) => [x.dataset.cam, x.textContent])),
    [['usb-1', 'USB <Cam>'], ['dev-2', 'Cámara 2']]);
  assert.equal(await page.evaluate(() => window.__stopped), 1);
  assert.equal(await page.$eval('#modal', (e) => !e.hidden), true);
  await page.click('#camList [data-cam="dev-2"]');
  assert.equal(await page.$eval('#modal', (e) => e.hidden), true);
  assert.deepEqual(await cellOf(1, 5), { name: 'Cámara 2', empty: false, act: true });
  assert.equal(await page.$$eval('#camList button', (b) => b.length), 0);
  await clickCell(1, 6);
  await page.evaluate(() => { window.__cams = []; });
  await page.click('#addCam');
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'No se encontró ninguna cámara.');
  await page.evaluate(() => { window.__camFail = true; });
  await page.click('#addCam');
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'No se pudo usar la cámara. Revisa que esté conectada y los permisos.');
});

test('screen capture: names from track labels, a cancelled picker and a failure add nothing', async () => {
  await fresh();
  const names = await page.evaluate(() => [
    'Presentación final', 'window:1234:0', 'WINDOW:9', 'Screen:0:0', 'web-contents://4', 'Ventana '.repeat(7) + 'abcd', 'Ventana '.repeat(7) + 'abc',
    'abcdefghijklmnopqrstuvwxyz0123+/=', 'abc def ghi jkl mno pqr stu vwx yz0', '', undefined, 'Ab3'.repeat(10), 'Ab3'.repeat(10).slice(1),
  ].map(QZLibrary.screenName));
  assert.deepEqual(names, ['Presentación final', 'Pantalla', 'Pantalla', 'Pantalla', 'Pantalla', 'Pantalla', 'Ventana '.repeat(7) + 'abc',
    'Pantalla', 'abc def ghi jkl mno pqr stu vwx yz0', 'Pantalla', 'Pantalla', 'Pantalla', 'Ab3'.repeat(10).slice(1)]);
  await page.evaluate(() => {
    navigator.mediaDevices.getDisplayMedia = async (o) => {
      window.__asked = o;
      if (window.__deny) throw new DOMException('no', window.__deny);
      const st = document.createElement('canvas').captureStream(5);
      Object.defineProperty(st.getVideoTracks()[0], 'label', { value: window.__label });
      return st;
    };
  });
  const capture = async (ci) => {
    await clickCell(1, ci);
    await page.click('#addScreen');
    assert.equal(await page.$eval('#modal', (e) => e.hidden), true);
  };
  await page.evaluate(() => { window.__deny = 'NotAllowedError'; });
  await capture(5);
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'No se eligió qué capturar.');
  assert.deepEqual(await page.evaluate(() => window.__asked), { video: { frameRate: 30 }, audio: false });
  await page.evaluate(() => { window.__deny = 'NotSupportedError'; });
  await capture(5);
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'No se pudo capturar la pantalla en este equipo.');
  assert.deepEqual(await cellOf(1, 5), { name: '+', empty: true, act: false });
  await page.evaluate(() => { window.__deny = null; window.__label = 'Mi ventana'; });
  await capture(5);
  await page.waitForFunction(() => document.querySelector('#grid .cell[data-l="1"][data-c="5"]').textContent === 'Mi ventana');
  await page.evaluate(() => { window.__label = 'Window:77'; });
  await capture(6);
  await page.waitForFunction(() => document.querySelector('#grid .cell[data-l="1"][data-c="6"]').textContent === 'Pantalla');
  assert.deepEqual(page.errors, []);
});

test('a drop in physical pixels lands on the cell, header or pad under it at ratios 1 and 1.5', async () => {
  await fresh();
  const got = await page.evaluate(() => {
    const mid = (el) => { const r = el.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; };
    const pad = document.createElement('button');
    pad.className = 'pad';
    pad.dataset.dl = '2';
    pad.dataset.dc = '7';
    pad.style.cssText = 'position:fixed;left:40px;top:40px;width:30px;height:30px;z-index:99';
    document.body.appendChild(pad);
    const out = [];
    for (const r of [1, 1.5]) {
      for (const el of [document.querySelector('#grid .cell[data-l="1"][data-c="3"]'), document.querySelector('#grid .lc[data-lh="2"]'),
        pad, document.getElementById('cv')]) {
        const p = mid(el);
        out.push(QZLibrary.dropTarget(document, { x: p.x * r, y: p.y * r }, r));
      }
    }
    // No ratio reported counts as 1; a position beyond the page finds nothing.
    const p = mid(document.querySelector('#grid .cell[data-l="0"][data-c="0"]'));
    out.push(QZLibrary.dropTarget(document, p, undefined));
    out.push(QZLibrary.dropTarget(document, { x: 1e6, y: 1e6 }, 1));
    out.push(QZLibrary.dropTarget(document, { x: NaN, y: 3 }, 1));
    pad.remove();
    return out;
  });
  const one = [{ li: 1, ci: 3 }, { li: 2, ci: null }, { li: 2, ci: 7 }, null];
  assert.deepEqual(got, [...one, ...one, { li: 0, ci: 0 }, null, null]);
  // 150 %: physical (300, 600) is the page point (200, 400).
  const same = await page.evaluate(() => {
    const probe = document.createElement('div');
    probe.className = 'cell';
    probe.dataset.l = '9';
    probe.dataset.c = '9';
    probe.style.cssText = 'position:fixed;left:199px;top:399px;width:2px;height:2px;z-index:99';
    document.getElementById('grid').appendChild(probe);
    const r = QZLibrary.dropTarget(document, { x: 300, y: 600 }, 1.5);
    probe.remove();
    return r;
  });
  assert.deepEqual(same, { li: 9, ci: 9 });
});

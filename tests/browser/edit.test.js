// Editing gestures on the real control window in a plain browser: keys with
// and without a dialog or a text field, the right-click menus, pointer drag
// with its threshold, undo and redo through the header buttons.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { session, DESK } = require('./lib/harness');

let s;
let page;
test.before(async () => { s = await session(); page = await s.open(DESK); });
test.after(async () => { await s.close(); });

const fresh = () => s.fresh(page);

// The grid as text: g key or name per cell, "." for empty; layer 0 first.
const cells = () => page.evaluate(() => [0, 1, 2, 3].map((l) => [...Array(8).keys()]
  .map((c) => (document.querySelector(`#grid .cell[data-l="${l}"][data-c="${c}"]`).classList.contains('emp') ? '.' : 'x'))
  .join('')));
const toast = () => page.$eval('#toast', (e) => e.textContent);
const center = async (sel) => {
  const b = await page.$eval(sel, (e) => { const r = e.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; });
  return b;
};

// One page load for the file (loads are slow): the tests run in order on it.
test('menus: entries, enabled states, colours, Escape and outside presses close', async () => {
  await fresh();
  await page.click('#grid .cell[data-l="0"][data-c="0"]', { button: 'right' });
  const items = await page.$$eval('#ctx [role="menuitem"]', (b) => b.map((e) => e.textContent + (e.disabled ? ' (no)' : '')));
  assert.deepEqual(items, ['Copiar (Ctrl+C)', 'Cortar (Ctrl+X)', 'Pegar (Ctrl+V) (no)', 'Duplicar', 'Renombrar',
    'Copiar efectos (no)', 'Pegar efectos (no)', 'Quitar (Supr)']);
  assert.equal(await page.$$eval('#ctx [data-color]', (b) => b.length), 8);
  await page.click('#ctx [data-color="#4bd08a"]');
  assert.equal(await page.$eval('#ctx', (e) => e.hidden), true);
  await page.click('.lc[data-lh="3"]', { button: 'right' });
  const head = await page.$$eval('#ctx [role="menuitem"]', (b) => b.map((e) => e.textContent + (e.disabled ? ' (no)' : '')));
  assert.deepEqual(head, ['Renombrar', 'Subir (no)', 'Bajar', 'Nuevo layer encima', 'Duplicar layer', 'Eliminar layer',
    'Crossfader: lado A', 'Crossfader: lado B', 'Crossfader: no participa (no)', 'Copiar efectos de la capa (no)',
    'Pegar efectos en la capa (no)']);
  await page.keyboard.press('Escape');
  assert.equal(await page.$eval('#ctx', (e) => e.hidden), true);
  // Near the bottom-right corner the menu stays 6 px inside.
  const vp = page.viewportSize();
  await page.evaluate(([w, h]) => {
    document.querySelector('#grid .cell[data-l="0"][data-c="0"]').dispatchEvent(new MouseEvent('contextmenu',
      { bubbles: true, cancelable: true, clientX: w - 2, clientY: h - 2 }));
  }, [vp.width, vp.height]);
  const box = await page.$eval('#ctx', (e) => { const r = e.getBoundingClientRect(); return [r.right, r.bottom]; });
  assert.ok(box[0] <= vp.width - 6 + 0.5 && box[1] <= vp.height - 6 + 0.5, String(box));
  await page.mouse.click(5, 5);
  assert.equal(await page.$eval('#ctx', (e) => e.hidden), true);
  assert.deepEqual(page.errors, []);
});

test('keys act only with no dialog open and no text field focused', async () => {
  await page.click('#grid .cell[data-l="0"][data-c="1"]'); // selects and launches tunel
  const field = (type) => page.evaluate((t) => {
    const i = document.createElement('input'); i.type = t; i.className = 'tmpField'; document.body.appendChild(i); i.focus();
  }, type);
  const undo = () => page.evaluate(() => {
    for (const id of ['modal', 'missModal', 'ctlModal']) document.getElementById(id).hidden = true;
    for (const f of document.querySelectorAll('.tmpField')) f.remove();
    document.documentElement.classList.remove('learning');
  });
  // state, how to get there, whether keys act there
  const states = [
    ['add-clip dialog open', () => page.evaluate(() => { document.getElementById('modal').hidden = false; }), false],
    ['missing-files dialog open', () => page.evaluate(() => { document.getElementById('missModal').hidden = false; }), false],
    ['control dialog open', () => page.evaluate(() => { document.getElementById('ctlModal').hidden = false; }), false],
    ['typing in a text field', () => field('text'), false],
    ['learn mode', () => page.evaluate(() => document.documentElement.classList.add('learning')), false],
    ['a check box focused', () => field('checkbox'), true],
    ['a slider focused', () => field('range'), true],
  ];
  for (const [name, setup, acts] of states) {
    await setup();
    await page.keyboard.press('Delete');
    assert.equal((await cells())[0], acts ? 'x.xxx...' : 'xxxxx...', name + ': Delete');
    await page.keyboard.press('Control+z');
    await undo();
    if (acts) {
      assert.equal((await cells())[0], 'xxxxx...', name + ': Ctrl+Z');
      await page.keyboard.press('Control+y');
      assert.equal((await cells())[0], 'x.xxx...', name + ': Ctrl+Y');
      await page.keyboard.press('Control+Shift+z');
      assert.equal(await toast(), 'No hay nada que rehacer.');
      await page.keyboard.press('Control+z');
      assert.equal((await cells())[0], 'xxxxx...');
    }
  }
  await page.click('#grid .cell[data-l="0"][data-c="2"]');
  await page.keyboard.press('Control+c');
  await page.click('#grid .cell[data-l="2"][data-c="0"]', { button: 'right' }); // empty: the paste menu
  await page.click('#ctx [role="menuitem"]');
  assert.equal((await cells())[2], 'x.......', 'pasted from the menu');
  await page.keyboard.press('Control+x');
  assert.equal((await cells())[2], '........', 'cut');
  await page.keyboard.press('Control+v');
  assert.equal((await cells())[2], 'x.......', 'pasted');
  assert.deepEqual(page.errors, []);
});

test('drag: 6 px is a click, 7 px a drag whose click is swallowed; Ctrl copies', async () => {
  const [x, y] = await center('#grid .cell[data-l="0"][data-c="2"]');
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + 6, y);
  await page.mouse.up();
  assert.equal(await page.$eval('#grid .cell[data-l="0"][data-c="2"]', (e) => e.classList.contains('act')), true, 'a click launched');
  const [tx, ty] = await center('#grid .cell[data-l="0"][data-c="6"]');
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + 7, y);
  assert.equal(await page.$$eval('.ghost', (g) => g.length), 1);
  await page.mouse.move(tx, ty, { steps: 4 });
  assert.equal(await page.$eval('#grid .cell[data-l="0"][data-c="6"]', (e) => e.classList.contains('drag')), true);
  await page.mouse.up();
  assert.equal(await page.$$eval('.ghost, #grid .drag', (g) => g.length), 0);
  assert.equal((await cells())[0], 'xx.xx.x.');
  assert.equal(await page.$eval('#grid .cell[data-l="0"][data-c="6"]', (e) => e.classList.contains('act')), true,
    'moved within its layer it stays on air; the click after the drop did not launch it again');
  const [ux, uy] = await center('#grid .cell[data-l="3"][data-c="0"]');
  await page.keyboard.down('Control');
  await page.mouse.move(tx, ty);
  await page.mouse.down();
  await page.mouse.move(ux, uy, { steps: 5 });
  await page.mouse.up();
  await page.keyboard.up('Control');
  assert.deepEqual((await cells()).filter((_, i) => i === 0 || i === 3), ['xx.xx.x.', 'x.......']);
  await page.click('#undoBtn');
  assert.equal((await cells())[3], '........');
  await page.click('#redoBtn');
  assert.equal((await cells())[3], 'x.......');
  assert.deepEqual(page.errors, []);
});

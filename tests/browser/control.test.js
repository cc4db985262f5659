// The Control dialog and learn mode on the real control window in a plain
// browser: the bindings list, the original keys, learn-mode clicks that pick
// a control id instead of acting, binding a key and using it, Escape.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { session } = require('./lib/harness');

let s;
let page;
test.before(async () => { s = await session(); page = await s.control(); });
test.after(async () => { await s.close(); });

const text = (sel) => page.$eval(sel, (e) => e.textContent);
const hidden = (sel) => page.$eval(sel, (e) => e.hidden);
const rows = () => page.$$eval('#ctlList .mon-row b', (b) => b.map((e) => e.textContent));
const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem('trelvix-control') || 'null'));
const show = () => page.evaluate(() => JSON.parse(localStorage.getItem('trelvix-v7')));

test('the Control dialog: bindings, removing a digit with its keypad twin, the original keys, Escape', async () => {
  await page.click('#ctlBtn');
  assert.equal(await hidden('#ctlModal'), false);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'ctlLearn');
  assert.equal(await text('#ctlMidi'), 'Sin buscar todavía.');
  assert.equal(await text('#ctlLast'), 'ninguno');
  assert.deepEqual([await hidden('#oscWeb'), await hidden('#oscBox')], [false, true]);
  assert.deepEqual(await rows(), ['Tecla T', 'Tecla B', 'Tecla F', 'Tecla 1', 'Tecla 2', 'Tecla 3', 'Tecla 4',
    'Tecla 5', 'Tecla 6', 'Tecla 7', 'Tecla 8']);
  await page.click('#ctlList [aria-label="Quitar Tecla 1"]');
  const keys = (await stored()).keys;
  assert.equal('Digit1' in keys || 'Numpad1' in keys, false);
  assert.equal(keys.Numpad2, 'column/2');
  assert.equal((await rows()).length, 10);
  await page.click('#ctlReset');
  assert.equal((await rows()).length, 11);
  assert.equal(await text('#toast'), 'Atajos de teclado originales.');
  await page.keyboard.press('Escape');
  assert.equal(await hidden('#ctlModal'), true);
  await page.click('#ctlBtn');
  await page.mouse.click(5, 5); // the backdrop
  assert.equal(await hidden('#ctlModal'), true);
});

test('learn mode: a click names the control instead of acting; keys bind to buttons, not to faders', async () => {
  await page.click('#ctlBtn');
  await page.click('#ctlLearn');
  const marks = await page.evaluate(() => [document.documentElement.classList.contains('learning'),
    document.getElementById('learnBar').hidden, document.getElementById('ctlBtn').classList.contains('on'),
    document.getElementById('ctlModal').hidden]);
  assert.deepEqual(marks, [true, false, true, true]);
  assert.equal(await text('#learnTxt'), 'Modo asignar: haz clic en un clip, botón o fader.');
  const before = await show();
  const picks = [
    ['#grid .cell[data-l="1"][data-c="2"]', 'Layer 2 · clip 3', 'button'],
    ['#grid .cell[data-l="3"][data-c="0"]', 'Layer 4 · clip 1', 'button'],
    ['[data-col="3"]', 'Columna 4', 'button'],
    ['[data-stop="0"]', 'Layer 1 · apagar', 'button'],
    ['[data-solo="2"]', 'Layer 3 · Solo', 'button'],
    ['#grid [data-op="1"]', 'Layer 2 · opacidad', 'fader'],
    ['[data-av="0"]', 'Layer 1 · volumen', 'fader'],
    ['[data-mute="0"]', 'Layer 1 · silenciar audio', 'button'],
    ['[data-bank="0"]', 'Banco 1', 'button'],
    ['#master', 'Master', 'fader'],
    ['#xfade', 'Crossfader A/B', 'fader'],
    ['#blk', 'Blackout', 'button'],
    ['#clrAll', 'Apagar todo', 'button'],
  ];
  for (const [sel, label, kind] of picks) {
    await page.click(sel);
    const tail = kind === 'fader' ? ': mueve un control MIDI. Supr borra sus asignaciones.'
      : ': pulsa una tecla o un botón MIDI. Supr borra sus asignaciones.';
    assert.equal(await text('#learnTxt'), label + tail, sel);
    assert.equal(await page.$eval(sel, (e) => e.classList.contains('learn')), true, sel);
  }
  assert.equal(await page.$$eval('.learn', (e) => e.length), 1, 'one marked target');
  assert.equal(await hidden('#modal'), true, 'an empty cell opened no dialog');
  await page.waitForTimeout(400);
  const after = await show();
  assert.deepEqual([after.L.map((l) => [l.act, l.solo]), after.master], [before.L.map((l) => [l.act, l.solo]), before.master],
    'nothing acted');
  // The inspector's opacity row of the selected layer.
  const op = await page.$('#props input[data-p][aria-label="Opacidad"]');
  if (op) {
    await op.click();
    assert.match(await text('#learnTxt'), /^Layer \d+ · opacidad: /);
  }
  // A fader wants MIDI; a button takes the key.
  await page.click('#master');
  await page.keyboard.press('KeyM');
  assert.equal(await text('#toast'), 'Un fader necesita un control MIDI, no una tecla.');
  await page.click('#grid .cell[data-l="1"][data-c="2"]');
  await page.keyboard.press('KeyQ');
  assert.equal(await text('#toast'), 'Tecla Q → Layer 2 · clip 3');
  assert.equal((await stored()).keys.KeyQ, 'layer/2/clip/3');
  assert.equal('KeyM' in (await stored()).keys, false);
  await page.click('#learnDone');
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('learning')), false);
  assert.equal(await hidden('#learnBar'), true);
  // Outside learn mode the key launches the clip, but not from a text field.
  await page.keyboard.press('KeyQ');
  await page.waitForFunction(() => {
    const c = document.querySelector('#grid .cell[data-l="1"][data-c="2"]');
    return c.classList.contains('act') || c.classList.contains('que');
  });
  assert.deepEqual(page.errors, []);
});

test('Escape closes the add-clip dialog first, then the output dialog', async () => {
  await page.click('#grid .cell.emp[data-l="3"][data-c="0"]');
  assert.equal(await hidden('#modal'), false);
  await page.evaluate(() => { document.getElementById('outModal').hidden = false; });
  await page.keyboard.press('Escape');
  assert.deepEqual([await hidden('#modal'), await hidden('#outModal')], [true, false]);
  await page.keyboard.press('Escape');
  assert.equal(await hidden('#outModal'), true);
});

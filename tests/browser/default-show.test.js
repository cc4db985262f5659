// The whole control window in a plain browser with a fresh machine's default
// show and the real clock: what reaches the output canvas when cells are
// clicked, and the bank, layer and column buttons.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { session, LOADED_MACHINE_MS } = require('./lib/harness');
const { outputLevel } = require('./lib/output');

let s;
test.before(async () => { s = await session(); });
test.after(async () => { await s.close(); });

const open = () => s.control();

const picture = (page) => page.evaluate(outputLevel);
// The output's level once `ok` holds for it (fades run at the machine's
// pace), or the last one read when it never does.
async function pictureWhen(page, ok) {
  const end = Date.now() + LOADED_MACHINE_MS;
  for (;;) {
    const level = await picture(page);
    if (ok(level) || Date.now() > end) return level;
  }
}
const marked = (page, cls) => page.$$eval(`#grid .cell.${cls}`, (c) => c.map((e) => `${e.dataset.l}/${e.dataset.c}`));
const info = (page) => page.$eval('#compInfo', (e) => e.textContent);

test('the default show plays and a clicked cell goes on air', async () => {
  const page = await open();
  assert.equal(await info(page), '4 layers · 8 columnas · 2 al aire');
  assert.deepEqual(await marked(page, 'act'), ['1/0', '0/0']);
  assert.deepEqual(await marked(page, 'sel'), ['0/0']);
  assert.ok((await picture(page)).mean > 10, 'the generators play in the output pane');
  const shown = await page.evaluate(() => ['packBtn', 'midiClk', 'outBtn', 'winBtn', 'fsBtn']
    .map((id) => getComputedStyle(document.getElementById(id)).display !== 'none'));
  assert.deepEqual(shown, [false, false, false, true, true], 'a plain browser hides the desktop-only controls');

  await page.click('[data-stop="1"]');
  await page.click('[data-stop="0"]');
  assert.equal(await info(page), '4 layers · 8 columnas · 0 al aire');
  assert.ok((await pictureWhen(page, (l) => l.max < 8)).max < 8, 'nothing on air: black');

  await page.click('[data-l="0"][data-c="1"]');
  assert.deepEqual(await marked(page, 'act'), ['0/1']);
  assert.deepEqual(await marked(page, 'sel'), ['0/1']);
  assert.ok((await pictureWhen(page, (l) => l.mean > 10)).mean > 10, 'the launched clip shows');

  assert.deepEqual(page.errors, []);
  await page.close();
});

test('bank, layer and column buttons change the grid', async () => {
  const page = await open();
  const shape = () => page.evaluate(() => ({
    tabs: [...document.querySelectorAll('[data-bank]')].map((b) => b.textContent + (b.getAttribute('aria-selected') === 'true' ? '*' : '')),
    heads: document.querySelectorAll('#grid .lc').length,
    cols: document.querySelectorAll('#grid .colh').length,
    clips: document.querySelectorAll('#grid .cell:not(.emp)').length,
  }));
  await page.click('[data-ladd]');
  await page.click('[data-cadd]');
  assert.deepEqual(await shape(), { tabs: ['Banco 1*'], heads: 5, cols: 9, clips: 8 });
  await page.click('[data-cdel]');
  await page.click('[data-badd]');
  assert.deepEqual(await shape(), { tabs: ['Banco 1', 'Banco 2*'], heads: 5, cols: 8, clips: 0 });
  assert.deepEqual(await page.$$eval('[data-bank]', (b) => b.map((e) => e.classList.contains('onair'))), [true, false]);
  await page.click('[data-bank="0"]');
  assert.deepEqual((await shape()).tabs, ['Banco 1*', 'Banco 2']);
  await page.click('[data-bank="1"]');
  // The button acts on a second click within 3 s of the first. This page runs
  // on the real clock, so both clicks are given in one task: a slow machine
  // cannot let the time run out between them.
  const asked = await page.evaluate(() => {
    const b = document.querySelector('[data-bdel]');
    b.click();
    const seen = { text: b.textContent, tabs: document.querySelectorAll('[data-bank]').length };
    b.click();
    return seen;
  });
  assert.deepEqual(asked, { text: '¿Seguro?', tabs: 2 }, 'the first click only asks');
  assert.deepEqual(await shape(), { tabs: ['Banco 1*'], heads: 5, cols: 8, clips: 8 });
  // A column launch takes layers with an empty cell in that column off air.
  await page.click('[data-col="2"]');
  assert.deepEqual(await marked(page, 'act'), ['1/2', '0/2']);
  assert.equal(await info(page), '5 layers · 8 columnas · 2 al aire');
  assert.deepEqual(page.errors, []);
  await page.close();
});

'use strict';
// The control window's page (index.html with the real engine and grid) under
// a controlled clock: launching from the grid, holds, broadcasts to other
// windows and the autosave. The bridge is replaced by one that records what
// the page emits and lets the test deliver events.
const test = require('node:test');
const assert = require('node:assert/strict');
const { session, launch, bridgedPage, RECORDING_BRIDGE } = require('./lib/harness');

const START = Date.UTC(2026, 0, 1, 20, 0, 0);

let s;
test.before(async () => { s = await session(); });
test.after(async () => { await s.close(); });

// The control window with an optional autosave, its clock paused at START.
const controlWindow = (browser = s, saved = null) => bridgedPage(browser.context, s.url, { bridge: RECORDING_BRIDGE, saved, start: START });

const emits = (page, name) => page.evaluate((n) => __emits.filter((e) => e[0] === n).map((e) => e[1]), name);
const hello = (page, label) => page.evaluate((l) => __on['qz-hello']({ label: l }), label);
const cellClass = (page, li, ci) => page.getAttribute(`#grid .cell[data-l="${li}"][data-c="${ci}"]`, 'class');

test('the page starts: grid drawn, two layers on air, nothing sent while alone', async () => {
  const page = await controlWindow();
  assert.deepEqual(page.errors, []);
  assert.equal(await page.locator('#grid .cell').count(), 32);
  assert.equal(await page.locator('#grid .cell.act').count(), 2);
  assert.equal(await page.textContent('#compInfo'), '4 layers · 8 columnas · 2 al aire');
  await page.clock.runFor(600);
  assert.match(await page.textContent('#actInfo'), /^120 BPM · compás [1-4]\/4$/);
  assert.equal(await page.locator('.err').count(), 0);
  assert.deepEqual(await page.evaluate(() => __emits), []);
  await page.close();
});

test('a window announcing itself gets the whole show next frame, then ticks; nothing after it leaves', async () => {
  const page = await controlWindow();
  await hello(page, 'output-disp-1');
  await page.clock.runFor(20);
  const states = await emits(page, 'qz-state');
  assert.equal(states.length, 1);
  assert.equal(states[0].L.length, 4);
  assert.equal(states[0].L[0].banks[0][0].g, 'plasma');
  const ticks = (await emits(page, 'qz-tick')).length;
  assert.ok(ticks >= 1);
  assert.equal((await emits(page, 'qz-tick'))[0].spec.length, 32);
  await page.evaluate(() => __on['qz-bye']({ label: 'output-disp-1' }));
  await page.clock.runFor(20);
  const after = (await emits(page, 'qz-tick')).length;
  await page.clock.runFor(200);
  assert.equal((await emits(page, 'qz-tick')).length, after);
  assert.equal((await emits(page, 'qz-state')).length, 1);
  await page.close();
});

test('at 120 BPM with snap 4 a clicked clip goes on air on the bar line, start exactly on it', async () => {
  const page = await controlWindow();
  await hello(page, 'output-disp-1');
  await page.clock.runFor(20);
  const t0 = (await emits(page, 'qz-state'))[0].t0;
  await page.selectOption('#snap', '4');
  await page.clock.pauseAt(t0 + 10000 + 1900);
  await page.click('#grid .cell[data-l="0"][data-c="2"]');
  assert.match(await cellClass(page, 0, 2), /\bque\b/);
  await page.clock.runFor(80);
  assert.doesNotMatch(await cellClass(page, 0, 2), /\bact\b/, 'still waiting 20 ms before the bar');
  await page.clock.runFor(60);
  assert.match(await cellClass(page, 0, 2), /\bact\b/);
  const last = (await emits(page, 'qz-state')).at(-1);
  const l = last.L[0];
  assert.deepEqual([l.act, l.start, l.prev], [l.banks[0][2].id, t0 + 12000, l.banks[0][0].id]);
  await page.clock.runFor(300);
  const saved = JSON.parse(await page.evaluate(() => localStorage.getItem('trelvix-v7')));
  assert.equal(saved.L[0].act, l.act, 'autosaved');
  assert.equal(saved.snap, 4);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('hold mode: on air at once while the button is down, off on release or on losing focus', async () => {
  const saved = {
    snap: 8,
    L: [{ name: 'Layer 1', banks: [[{ k: 'gen', g: 'plasma', trg: 2 }, { k: 'gen', g: 'tunel' }, null, null]] }],
  };
  const page = await controlWindow(s, saved);
  await hello(page, 'monitor');
  const cell = page.locator('#grid .cell[data-l="0"][data-c="0"]');
  await cell.hover();
  await page.mouse.down();
  await page.clock.runFor(20);
  assert.match(await cellClass(page, 0, 0), /\bact\b/);
  const on = (await emits(page, 'qz-state')).at(-1).L[0];
  assert.equal(on.act, on.banks[0][0].id, 'not quantised even with snap 8');
  await page.mouse.up();
  await page.clock.runFor(20);
  assert.equal((await emits(page, 'qz-state')).at(-1).L[0].act, null);
  assert.doesNotMatch(await cellClass(page, 0, 0), /\bact\b/);

  await cell.hover();
  await page.mouse.down();
  await page.clock.runFor(20);
  await page.evaluate(() => window.dispatchEvent(new Event('blur')));
  await page.clock.runFor(20);
  assert.equal((await emits(page, 'qz-state')).at(-1).L[0].act, null);
  await page.mouse.up();
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('messages from other windows are shown as text, never markup, for 4.5 s', async () => {
  const page = await controlWindow();
  await page.evaluate(() => __on['qz-error']('<img src=x onerror="window.hit=1">Sin WebGL2'));
  const toast = await page.evaluate(() => {
    const t = document.getElementById('toast');
    return { text: t.textContent, kids: t.children.length, hidden: t.hidden };
  });
  assert.deepEqual(toast, { text: '<img src=x onerror="window.hit=1">Sin WebGL2', kids: 0, hidden: false });
  await page.clock.runFor(4600);
  assert.equal(await page.evaluate(() => document.getElementById('toast').hidden), true);
  assert.equal(await page.evaluate(() => window.hit), undefined);
  await page.close();
});

test('without WebGL2 the stage says so and nothing else starts', async () => {
  const nogl = await launch({ args: ['--disable-webgl'] });
  try {
    const page = await controlWindow(nogl);
    await page.clock.runFor(600);
    assert.equal(await page.textContent('#stage .err'),
      'Tu equipo no soporta WebGL2. Actualiza el navegador o los drivers de video.');
    assert.equal(await page.locator('#grid .cell').count(), 0);
    assert.equal(await page.textContent('#actInfo'), '');
    assert.deepEqual(page.errors, []);
  } finally {
    await nogl.close();
  }
});

'use strict';
// The control window of the real program with a fresh machine's default show:
// desktop variant, bundled fonts, the picture in the output pane, and a cell
// clicked through WebDriver going on air. Leaves a screenshot of the window
// in tests/artifacts/ for a look by eye.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launch } = require('./lib/program');
const { waitFor } = require('./lib/net');
const { outputLevel: picture } = require('../browser/lib/output');

const ARTIFACTS = path.join(__dirname, '..', 'artifacts');
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf'; // W3C web element reference

test('the control window plays the default show and launches a clicked cell', async () => {
  const app = await launch();
  const { session } = app;
  const run = async (fn, ...args) => {
    const r = await session.evaluate(fn, ...args);
    assert.ok(r.ok, r.error);
    return r.value;
  };
  // A real pointer click through the automation session.
  const click = async (css) => {
    const el = await session.cmd('POST', '/element', { using: 'css selector', value: css });
    await session.cmd('POST', `/element/${el[ELEMENT]}/click`, {});
  };
  const marks = (cls) => session.execute((c) => [...document.querySelectorAll(`#grid .cell.${c}`)]
    .map((e) => `${e.dataset.l}/${e.dataset.c}`), cls);
  try {
    await waitFor(() => session.execute(() => document.querySelectorAll('#grid .cell').length === 32), 15000, 'no grid');
    const page = await run(async () => {
      await document.fonts.ready;
      const shown = (id) => getComputedStyle(document.getElementById(id)).display !== 'none';
      return {
        desk: document.documentElement.classList.contains('is-desk'),
        deskOnly: ['packBtn', 'midiClk', 'outBtn'].map(shown),
        webOnly: ['winBtn', 'fsBtn'].map(shown),
        fonts: [document.fonts.check('600 12px Inter'), document.fonts.check('800 14px Sora')],
        info: document.getElementById('compInfo').textContent,
        size: [innerWidth, innerHeight],
      };
    });
    assert.deepEqual(page, {
      desk: true, deskOnly: [true, true, true], webOnly: [false, false], fonts: [true, true],
      info: '4 layers · 8 columnas · 2 al aire', size: [1440, 900],
    });
    await waitFor(async () => (await run(picture)).mean > 10, 10000, 'the default show does not reach the output pane');

    fs.mkdirSync(ARTIFACTS, { recursive: true });
    fs.writeFileSync(path.join(ARTIFACTS, 'control-window-1440x900.png'), await session.screenshot());

    await click('[data-stop="1"]');
    await click('[data-stop="0"]');
    assert.deepEqual(await marks('act'), []);
    await waitFor(async () => (await run(picture)).max < 8, 5000, 'the output did not go black with nothing on air');

    await click('#grid .cell[data-l="0"][data-c="3"]');
    assert.deepEqual(await marks('act'), ['0/3']);
    assert.deepEqual(await marks('sel'), ['0/3']);
    await waitFor(async () => (await run(picture)).mean > 10, 5000, 'the launched clip does not show');
    assert.equal(await session.execute(() => document.getElementById('compInfo').textContent),
      '4 layers · 8 columnas · 1 al aire');
  } finally {
    await app.close();
  }
});

'use strict';
// The control window of the real program with a fresh machine's default show:
// desktop variant, bundled fonts, the picture in the output pane, and a cell
// clicked through WebDriver going on air. Leaves a screenshot of the window
// in tests/artifacts/ for a look by eye.
const test = require('./lib/runner');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launch, gridDrawn } = require('./lib/program');
const { waitFor } = require('./lib/net');
const { execFileSync } = require('node:child_process');
const { outputLevel: picture } = require('../browser/lib/output');
const x11 = require('./lib/x11');

const ARTIFACTS = path.join(__dirname, '..', 'artifacts');

test('the control window plays the default show and launches a clicked cell', async () => {
  const app = await launch();
  const { session } = app;
  const run = (fn, ...args) => session.run(fn, ...args);
  // A real pointer click through the automation session.
  const click = (css) => session.click(css);
  const marks = (cls) => session.execute((c) => [...document.querySelectorAll(`#grid .cell.${c}`)]
    .map((e) => `${e.dataset.l}/${e.dataset.c}`), cls);
  try {
    await gridDrawn(session, { cells: 32 });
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

// Runs in the page: what an operator would see go wrong with the layout.
// Every cell inside its column (the column button's box) and the cells of a
// row of one width; the picture 16:9 and wholly in view, the crossfader and
// Master in view (inside the output pane's visible box and the window); the
// horizontal bar on the seam under the first row.
function layoutFaults() {
  const r = (el) => el.getBoundingClientRect();
  const faults = [];
  const cols = new Map([...document.querySelectorAll('#grid .colh')].map((b) => [b.dataset.col, r(b)]));
  const widths = new Map();
  for (const c of document.querySelectorAll('#grid .cell')) {
    const b = r(c), col = cols.get(c.dataset.c);
    if (b.left < col.left - 0.5 || b.right > col.right + 0.5) faults.push(`cell ${c.dataset.l}/${c.dataset.c} outside its column`);
    const w = widths.get(c.dataset.l) || [];
    w.push(b.width);
    widths.set(c.dataset.l, w);
  }
  for (const [l, w] of widths) if (Math.max(...w) - Math.min(...w) > 0.5) faults.push(`row ${l} of unequal widths`);
  const inView = (name, el) => {
    const b = r(el), pane = r(document.querySelector('.out'));
    const top = Math.max(0, pane.top), bottom = Math.min(innerHeight, pane.bottom);
    if (b.top < top - 0.5 || b.bottom > bottom + 0.5 || b.left < -0.5 || b.right > innerWidth + 0.5) faults.push(`${name} not in view (${Math.round(b.top)}–${Math.round(b.bottom)} of ${Math.round(top)}–${Math.round(bottom)})`);
  };
  const stage = document.getElementById('stage');
  // Stacked panes scroll with the page, but the output needs no scrolling.
  scrollTo(0, 0);
  inView('picture', stage);
  if (Math.abs(r(stage).width * 9 / 16 - r(stage).height) > 1) faults.push(`picture not 16:9 (${r(stage).width}×${r(stage).height})`);
  if (r(stage).height < 90) faults.push(`picture ${Math.round(r(stage).height)} px high`);
  inView('crossfader', document.getElementById('xfade'));
  inView('Master', document.getElementById('master'));
  // The preview block, above or beside the picture, ends above the crossfader.
  if (!document.getElementById('pvWrap').hidden) {
    inView('preview', document.querySelector('#pvWrap .pvscr'));
    if (r(document.querySelector('#pvWrap .pvbtns')).bottom > r(document.querySelector('.xfader')).top + 0.5) faults.push('preview block over the crossfader');
  }
  const h = document.querySelector('.split.h');
  if (getComputedStyle(h).display !== 'none' && Math.abs(r(h).top - (r(document.querySelector('.deck')).bottom - 3)) > 1) faults.push('horizontal bar off the seam');
  return faults;
}

test('the layout holds at four window sizes, with and without the preview block, after every preset; a rename ends without losing the click', async () => {
  const app = await launch();
  const { session } = app;
  const frames = () => session.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
  const click = (css) => session.click(css);
  try {
    await gridDrawn(session, { cells: 32 });
    await session.evaluate(() => document.fonts.ready.then(() => true));
    const win = x11.windows().find((w) => w.title === 'Trelvix' && w.width === 1440);
    // [width, height, preview block shown]; a fresh machine shows it.
    for (const [w, h, preview] of [[1024, 640, false], [1024, 640, true], [1100, 700, true], [1920, 1080, true], [1440, 900, true]]) {
      execFileSync('xdotool', ['windowsize', '--sync', String(win.id), String(w), String(h)]);
      await waitFor(async () => String(await session.execute(() => [innerWidth, innerHeight])) === `${w},${h}`, 5000, `no ${w}×${h}`);
      await session.execute((on) => { document.getElementById('pvWrap').hidden = !on; }, preview);
      for (const preset of ['std', 'big', 'clips', 'edit']) {
        await session.execute((p) => {
          const s = document.getElementById('layoutSel');
          s.value = p;
          s.dispatchEvent(new Event('change'));
        }, preset);
        await frames();
        assert.deepEqual(await session.execute(layoutFaults), [], `${w}×${h} ${preset}${preview ? ' with preview' : ''}`);
      }
    }
    // The hidden "Personalizada" is not offered while another layout is chosen.
    assert.deepEqual(await session.execute(() => [...document.querySelectorAll('#layoutSel option')].map((o) => o.value)),
      ['std', 'big', 'clips', 'edit']);

    // Rename a layer (the typing replaces the selected old name), then click a
    // cell: the first click launches it.
    await session.execute(() => document.querySelector('[data-sl="1"]').dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
    await session.cmd('POST', `/element/${await session.element('#grid input.lname')}/value`, { text: 'Fondo nuevo' });
    await click('#grid .cell[data-l="1"][data-c="1"]');
    await frames();
    const after = await session.execute(() => ({
      name: document.querySelector('[data-sl="1"]').textContent,
      act: document.querySelector('#grid .cell[data-l="1"][data-c="1"]').classList.contains('act'),
      input: !!document.querySelector('#grid input.lname'),
    }));
    assert.deepEqual(after, { name: 'Fondo nuevo', act: true, input: false });
    // A launch in another layer moves the header mark there.
    const marked = () => session.execute(() => [...document.querySelectorAll('#grid .lc.on')].map((h) => h.dataset.lh));
    assert.deepEqual(await marked(), ['1']);
    await click('#grid .cell[data-l="0"][data-c="2"]');
    assert.deepEqual(await marked(), ['0']);
    // Layers added: the panes change size, the bars follow.
    for (const preset of ['std', 'clips']) {
      await session.execute((p) => {
        const s = document.getElementById('layoutSel');
        s.value = p;
        s.dispatchEvent(new Event('change'));
      }, preset);
      await click('[data-ladd]');
      await frames();
      assert.deepEqual(await session.execute(layoutFaults), [], `a layer added, ${preset}`);
    }
  } finally {
    await app.close();
  }
});

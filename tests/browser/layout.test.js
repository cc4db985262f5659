// Panel layout of the control window: presets, splitter limits, keys,
// double click and the per-machine record, on the real index.html.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { session } = require('./lib/harness');

const KEY = 'trelvix-layout';
let s;
test.before(async () => { s = await session(); });
test.after(async () => { await s.close(); });

// Opens the control window with a work area of exactly w × h CSS pixels.
async function open({ w = 1600, h = 900, view = { width: 1700, height: 1100 }, record } = {}) {
  const page = await s.context.newPage();
  await page.setViewportSize(view);
  await page.addInitScript(([k, r]) => {
    if (!sessionStorage.getItem('seeded')) {
      sessionStorage.setItem('seeded', '1');
      localStorage.clear();
      if (r !== undefined) localStorage.setItem(k, r);
    }
  }, [KEY, record]);
  await page.goto(`${s.url}/index.html`);
  if (w) await page.addStyleTag({ content: `.work{width:${w}px!important;height:${h}px!important;flex:none!important}` });
  await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
  return page;
}

const stored = (page) => page.evaluate((k) => JSON.parse(localStorage.getItem(k) || 'null'), KEY);
const shown = (page) => page.$eval('#layoutSel', (el) => el.value);
const vars = (page) => page.$eval('.work', (el) => [el.style.getPropertyValue('--rcol'), el.style.getPropertyValue('--trow')]);

async function dragBar(page, sel, to) {
  const b = await page.locator(sel).boundingBox();
  await page.mouse.move(b.x + b.width / 2, b.y + Math.min(b.height / 2, 40));
  await page.mouse.down();
  await page.mouse.move(to.x ?? b.x + b.width / 2, to.y ?? b.y + Math.min(b.height / 2, 40), { steps: 6 });
  await page.mouse.up();
}

test('a fresh machine shows the standard layout with the style sheet sizes', async () => {
  const page = await open();
  assert.equal(await shown(page), 'std');
  assert.deepEqual(await vars(page), ['', '']);
  assert.equal(await stored(page), null);
  await page.close();
});

test('presets store their sizes from the work area of the moment', async () => {
  const page = await open();
  // Without the preview block every preset's share leaves the output pane room.
  await page.evaluate(() => { document.getElementById('pvWrap').hidden = true; });
  const cases = [
    ['big', { preset: 'big', rcol: 896, trow: 450 }],
    ['clips', { preset: 'clips', trow: 576 }],
    ['edit', { preset: 'edit', trow: 288 }],
    ['std', { preset: 'std' }],
  ];
  for (const [value, want] of cases) {
    await page.selectOption('#layoutSel', value);
    assert.deepEqual(await stored(page), want, value);
    assert.equal(await shown(page), value);
  }
  await page.selectOption('#layoutSel', 'big');
  await page.evaluate(() => new Promise((ok) => requestAnimationFrame(ok)));
  const geo = await page.evaluate(() => {
    const r = (q) => document.querySelector(q).getBoundingClientRect();
    return { out: r('.out').width, deck: r('.deck').height, v: r('.split.v').left - r('.out').left, h: r('.split.h').top - r('.deck').bottom };
  });
  assert.deepEqual(geo, { out: 896, deck: 450, v: -3, h: -3 }, 'panes follow and the bars sit on the seams');
  await page.close();
});

test('dragging the bars clamps to the limits and makes the layout custom', async () => {
  const page = await open();
  const top = await page.$eval('.work', (el) => el.getBoundingClientRect().top);
  const cases = [
    ['.split.v', { x: 2 }, 'rcol', 1120], // at most 70% of 1600
    ['.split.v', { x: 1595 }, 'rcol', 280], // at least 280
    ['.split.h', { y: top + 899 }, 'trow', 730], // leaves 170 of 900
    ['.split.h', { y: top + 5 }, 'trow', 150], // at least 150
  ];
  for (const [bar, to, k, want] of cases) {
    await dragBar(page, bar, to);
    const rec = await stored(page);
    assert.equal(rec[k], want, `${bar} to ${JSON.stringify(to)}`);
    assert.equal(rec.preset, 'custom');
    assert.equal(await shown(page), 'custom');
  }
  assert.deepEqual(await vars(page), ['280px', '150px']);
  await page.close();
});

test('arrow keys step 20 px from the current pane size, within the limits', async () => {
  const page = await open();
  const out = await page.$eval('.out', (el) => el.getBoundingClientRect().width);
  await page.focus('.split.v');
  await page.keyboard.press('ArrowLeft');
  assert.equal((await stored(page)).rcol, Math.round(out + 20));
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  assert.equal((await stored(page)).rcol, Math.round(out - 20));
  // The first row's natural height follows the output column's width: measure now.
  const deck = await page.$eval('.deck', (el) => el.getBoundingClientRect().height);
  await page.focus('.split.h');
  await page.keyboard.press('ArrowDown');
  assert.equal((await stored(page)).trow, Math.round(deck + 20));
  for (let i = 0; i < 40; i++) await page.keyboard.press('ArrowUp');
  assert.equal((await stored(page)).trow, 150);
  assert.equal(await shown(page), 'custom');
  await page.close();
});

test('double click on a bar restores the defaults', async () => {
  const page = await open({ record: JSON.stringify({ preset: 'custom', rcol: 600, trow: 300 }) });
  assert.equal(await shown(page), 'custom');
  assert.deepEqual(await vars(page), ['600px', '300px']);
  await page.dblclick('.split.h');
  assert.deepEqual(await stored(page), {});
  assert.equal(await shown(page), 'std');
  assert.deepEqual(await vars(page), ['', '']);
  await page.close();
});

test('a stored or unreadable record is applied at start', async () => {
  const cases = [
    ['{"preset":"big","rcol":700.4,"trow":333}', 'big', ['700px', '333px']],
    ['{"rcol":500}', 'custom', ['500px', '']],
    ['not json', 'std', ['', '']],
    ['[1,2]', 'std', ['', '']],
    ['{"preset":"constructor"}', 'std', ['', '']],
    ['{"preset":"toString","trow":300}', 'custom', ['', '300px']],
  ];
  for (const [record, sel, v] of cases) {
    const page = await open({ record });
    assert.equal(await shown(page), sel, record);
    assert.deepEqual(await vars(page), v, record);
    await page.close();
  }
});

test('narrow or low windows hide the bars and ignore drags', async () => {
  for (const view of [{ width: 1000, height: 900 }, { width: 1300, height: 600 }]) {
    const page = await open({ w: 0, view });
    assert.equal(await page.$eval('.split.v', (el) => getComputedStyle(el).display), 'none');
    assert.equal(await page.$eval('.split.h', (el) => getComputedStyle(el).display), 'none');
    // A pointer press that reaches a hidden bar (by script) changes nothing.
    await page.$eval('.split.v', (el) => {
      el.dispatchEvent(new PointerEvent('pointerdown', { button: 0, pointerId: 1, bubbles: true }));
      el.dispatchEvent(new PointerEvent('pointermove', { pointerId: 1, clientX: 10, bubbles: true }));
      el.dispatchEvent(new PointerEvent('pointerup', { pointerId: 1, bubbles: true }));
    });
    assert.equal(await stored(page), null);
    await page.close();
  }
  // A stored width still sets the output column when wide but low.
  const page = await open({ w: 0, view: { width: 1300, height: 600 }, record: '{"rcol":500}' });
  assert.equal(await page.$eval('.out', (el) => el.getBoundingClientRect().width), 500);
  await page.close();
});

test('opening the dock moves the vertical bar to the new seam', async () => {
  const page = await open();
  const seam = () => page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(() => {
    const v = document.querySelector('.split.v').getBoundingClientRect().left;
    ok(Math.round(v - document.querySelector('.out').getBoundingClientRect().left));
  }))));
  const before = await page.$eval('.out', (el) => el.getBoundingClientRect().left);
  await page.evaluate(() => {
    document.getElementById('dock').hidden = false;
    document.querySelector('.work').classList.add('docked');
  });
  assert.equal(await seam(), -3);
  const after = await page.$eval('.out', (el) => el.getBoundingClientRect().left);
  assert.ok(after < before, 'the output column moved left for the dock');
  await page.close();
});

const frames = (page) => page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
const rect = (page, q) => page.$eval(q, (el) => { const r = el.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height }; });

test('every preset keeps the whole 16:9 picture, the crossfader and Master in view', async () => {
  // [viewport, presets, preview block shown, tools dock open]: narrow windows
  // stack the panes (the dock first) and ignore presets; nothing may need the
  // page scrolled.
  const ALL = ['std', 'big', 'clips', 'edit'];
  const cases = [
    [{ width: 1440, height: 900 }, ALL, true],
    [{ width: 1101, height: 650 }, ALL, true],
    [{ width: 1000, height: 700 }, ['std'], false],
    [{ width: 1024, height: 640 }, ['std'], false],
    [{ width: 1024, height: 640 }, ALL, true],
    [{ width: 1100, height: 700 }, ['std'], true],
    [{ width: 1024, height: 640 }, ['std'], true, true],
  ];
  for (const [view, presets, preview, docked = false] of cases) {
    const page = await open({ w: 0, view });
    await page.evaluate(([on, d]) => {
      document.getElementById('pvWrap').hidden = !on;
      document.getElementById('dock').hidden = !d;
      document.querySelector('.work').classList.toggle('docked', d);
    }, [preview, docked]);
    for (const p of presets) {
      await page.selectOption('#layoutSel', p);
      await frames(page);
      const got = await page.evaluate(() => {
        const r = (q) => document.querySelector(q).getBoundingClientRect();
        const pane = r('.out'), bottom = Math.min(innerHeight, pane.bottom);
        const hidden = ['#stage', '#xfade', '#master'].filter((q) => r(q).top < pane.top - 0.5 || r(q).bottom > bottom + 0.5
          || r(q).left < pane.left - 0.5 || r(q).right > pane.right + 0.5);
        // The preview block, wherever it stands, ends above the crossfader.
        const pv = document.getElementById('pvWrap').hidden ? null : r('#pvWrap .pvbtns');
        if (pv && (pv.bottom > r('.xfader').top + 0.5 || pv.top < pane.top)) hidden.push('#pvWrap');
        return { hidden, ratio: r('#stage').width / r('#stage').height, high: Math.round(r('#stage').height) };
      });
      const what = `${view.width}×${view.height} ${p} ${preview ? 'with' : 'without'} preview${docked ? ', dock open' : ''}`;
      assert.deepEqual(got.hidden, [], what);
      assert.ok(Math.abs(got.ratio - 16 / 9) < 0.01, `${what}: ratio ${got.ratio}`);
      assert.ok(got.high >= 90, `${what}: a picture ${got.high} px high`);
    }
    await page.close();
  }
});

test('a preset chosen in a narrow window leaves the second row its room when wide', async () => {
  const page = await open({ w: 0, view: { width: 1000, height: 900 } });
  for (let i = 0; i < 4; i++) await page.click('[data-ladd]'); // eight layers: a tall grid
  await page.selectOption('#layoutSel', 'clips');
  const trow = (await stored(page)).trow;
  assert.ok(trow <= 900 - 170, `stored ${trow}`);
  await page.setViewportSize({ width: 1440, height: 900 });
  await frames(page);
  const seen = async () => page.evaluate(() => ['.insp', '.lib', '.sb'].map((q) => {
    const r = document.querySelector(q).getBoundingClientRect();
    return [q, Math.round(r.height) >= (q === '.sb' ? 20 : 150) && r.bottom <= innerHeight + 0.5];
  }));
  assert.deepEqual(await seen(), [['.insp', true], ['.lib', true], ['.sb', true]]);
  await page.close();
  // A stored size from a larger window is clamped when used, not when stored.
  const old = await open({ w: 0, view: { width: 1440, height: 900 }, record: '{"preset":"clips","trow":899}' });
  const work = await rect(old, '.work');
  assert.equal((await vars(old))[1], `${Math.round(work.height - 170)}px`);
  assert.equal((await stored(old)).trow, 899);
  assert.ok((await rect(old, '.insp')).height >= 169);
  await old.close();
});

test('a touch drag moves a bar its full distance', async () => {
  const page = await open();
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 1 });
  const b = await rect(page, '.split.v');
  const x0 = b.left + 3, y = b.top + 40;
  const touch = (type, x) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints: type === 'touchEnd' ? [] : [{ x, y }] });
  await touch('touchStart', x0);
  for (let i = 1; i <= 10; i++) await touch('touchMove', x0 - 30 * i);
  await touch('touchEnd');
  const out = await rect(page, '.out');
  assert.equal((await stored(page)).rcol, Math.round(out.right - (x0 - 300)));
  await page.close();
});

test('the bars follow their panes and take the keyboard on a press; "Personalizada" is listed only while chosen', async () => {
  const page = await open({ w: 0, view: { width: 1440, height: 900 } });
  const seam = async () => Math.abs(Math.round((await rect(page, '.split.h')).top - ((await rect(page, '.deck')).bottom - 3)));
  // A pane that changes size on its own (here the output pane growing by the
  // preview block; in other engines the grid growing by a layer) moves the seam.
  await page.evaluate(() => { document.getElementById('pvWrap').hidden = true; });
  await frames(page);
  const deck0 = (await rect(page, '.deck')).height;
  await page.evaluate(() => { document.getElementById('pvWrap').hidden = false; });
  await frames(page);
  assert.ok((await rect(page, '.deck')).height > deck0, 'the first row grew');
  assert.equal(await seam(), 0);
  await page.click('[data-ladd]');
  await frames(page);
  assert.equal(await seam(), 0);
  // A press on a bar gives it the keyboard.
  const v = await rect(page, '.split.v');
  await page.mouse.click(v.left + 3, v.top + 40);
  assert.equal(await page.evaluate(() => document.activeElement.className), 'split v');
  // "Personalizada" is listed only while it is the layout.
  const options = () => page.$$eval('#layoutSel option', (o) => o.map((x) => x.value));
  assert.deepEqual(await options(), ['std', 'big', 'clips', 'edit']);
  await page.keyboard.press('ArrowLeft');
  assert.deepEqual(await options(), ['std', 'big', 'clips', 'edit', 'custom']);
  assert.equal(await shown(page), 'custom');
  await page.selectOption('#layoutSel', 'std');
  assert.deepEqual(await options(), ['std', 'big', 'clips', 'edit']);
  await page.close();
});

test('with the dock open at 1200 px the vertical bar moves the column and the horizontal bar stays off the dock', async () => {
  const page = await open({ w: 0, view: { width: 1200, height: 900 } });
  await page.evaluate(() => { document.getElementById('dock').hidden = false; document.querySelector('.work').classList.add('docked'); });
  await frames(page);
  const dock = await rect(page, '#dock');
  const h = await rect(page, '.split.h');
  assert.ok(h.right <= dock.left + 0.5, `bar ends at ${h.right}, dock starts at ${dock.left}`);
  const v = await rect(page, '.split.v');
  await dragBar(page, '.split.v', { x: v.left - 100 });
  await frames(page);
  const out = await rect(page, '.out');
  assert.equal((await stored(page)).rcol, Math.round(out.width));
  assert.ok(Math.abs(out.left - (v.left - 100)) <= 1, 'the column followed the pointer');
  await page.close();
});

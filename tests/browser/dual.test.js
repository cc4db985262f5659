'use strict';
// The dual touch-screen mode of the control window (browser variant, opened
// by its address fragment) driven by emulated touch: pads launch, hold and
// select, faders follow a finger and the arrow keys, leaving restores the
// normal interface. The bridge records what the page sends.
const test = require('node:test');
const assert = require('node:assert/strict');
const { session, RECORDING_BRIDGE } = require('./lib/harness');

const SAVED = {
  snap: 0,
  cols: 4,
  L: [
    { name: 'Fondo', op: 1, banks: [[{ k: 'gen', g: 'plasma', trg: 2 }, { k: 'gen', g: 'tunel' }, null]] },
    { name: 'Frente', op: 1, banks: [[{ k: 'gen', g: 'tunel' }, null, null]] },
  ],
};

let s;
test.before(async () => { s = await session(); });
test.after(async () => { await s.close(); });

async function dualPage(saved = SAVED) {
  const page = await s.bridged({
    bridge: RECORDING_BRIDGE, file: 'index.html#dos-pantallas', viewport: { width: 1600, height: 1000 }, saved,
  });
  await page.waitForFunction(() => document.querySelectorAll('#dgrid .pad').length > 0);
  // A monitor window listens: every change is sent as the show.
  await page.evaluate(() => __on['qz-hello']({ label: 'monitor' }));
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 1 });
  const touch = (type, pt) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints: pt ? [pt] : [] });
  const center = async (css) => {
    await page.locator(css).scrollIntoViewIfNeeded();
    const b = await page.locator(css).boundingBox();
    return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
  };
  const tap = async (css) => {
    const p = await center(css);
    await touch('touchStart', p);
    await touch('touchEnd');
  };
  // The show as last sent, after the next frame.
  const show = async () => {
    await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
    return page.evaluate(() => __emits.filter((e) => e[0] === 'qz-state').map((e) => e[1]).at(-1));
  };
  return { page, touch, center, tap, show };
}

// A big bank repeats a few pictures over many pads: each picture is one rule
// of a style sheet and the pads carry its class, none its own copy.
test('pads show their clips\' pictures, each picture written once for the bank', async () => {
  const { page } = await dualPage();
  await page.waitForFunction(() => [...document.querySelectorAll('#dgrid .pad:not(.emp)')]
    .every((p) => getComputedStyle(p).backgroundImage.startsWith('url(')), null, { timeout: 90000 });
  const got = await page.evaluate(() => {
    const bg = (l, c) => getComputedStyle(document.querySelector(`#dgrid .pad[data-dl="${l}"][data-dc="${c}"]`)).backgroundImage;
    return {
      inline: [...document.querySelectorAll('#dgrid .pad')].filter((p) => /background/.test(p.getAttribute('style') || '')).length,
      same: bg(0, 1) === bg(1, 0),
      differ: bg(0, 0) !== bg(0, 1),
      rules: [...document.styleSheets].flatMap((sh) => [...sh.cssRules]).filter((r) => /^#dgrid \.pad\./.test(r.selectorText)).length,
    };
  });
  assert.deepEqual(got, { inline: 0, same: true, differ: true, rules: 2 });
});

test('entering by the address: the touch surface replaces the interface, pads per layer and column', async () => {
  const { page } = await dualPage();
  const seen = await page.evaluate(() => ({
    dual: !document.getElementById('dual').hidden,
    shell: document.querySelector('.shell').hidden,
    stage: document.getElementById('cv').parentElement.id,
    pads: [...document.querySelectorAll('#dgrid .pad')].map((p) => [p.dataset.dl, p.dataset.dc, p.classList.contains('emp')]),
    cols: [...document.querySelectorAll('#dgrid .dcol')].map((b) => b.textContent),
    heads: [...document.querySelectorAll('#dgrid .dl .ln')].map((b) => b.textContent),
    modes: [...document.querySelectorAll('#dside [data-mode]')].map((b) => [b.textContent, b.getAttribute('aria-pressed')]),
    faders: [...document.querySelectorAll('#dual .fd')].map((f) => [f.dataset.fd, f.getAttribute('aria-label'), f.getAttribute('aria-valuenow')]),
    hash: location.hash,
  }));
  assert.deepEqual(seen, {
    dual: true, shell: true, stage: 'dStage',
    pads: [['1', '0', false], ['1', '1', true], ['1', '2', true], ['1', '3', true],
      ['0', '0', false], ['0', '1', false], ['0', '2', true], ['0', '3', true]],
    cols: ['Columna 1', 'Columna 2', 'Columna 3', 'Columna 4'],
    heads: ['Frente', 'Fondo'],
    modes: [['Directo', 'true'], ['Preview', 'false']],
    faders: [['op:1', 'Opacidad', '100'], ['op:0', 'Opacidad', '100'], ['m', 'Master', '100']],
    hash: '#dos-pantallas',
  });
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('touch on pads: a tap launches, a hold plays while held, Preview only selects until AL AIRE', async () => {
  const { page, touch, center, tap, show } = await dualPage();
  const before = await show();
  await tap('#dgrid .pad[data-dl="1"][data-dc="0"]');
  let s = await show();
  assert.equal(s.L[1].act, s.L[1].banks[0][0].id);
  assert.notEqual(before.L[1].act, s.L[1].act);

  // Hold-to-play: on air while the finger stays down.
  const p = await center('#dgrid .pad[data-dl="0"][data-dc="0"]');
  await touch('touchStart', p);
  s = await show();
  assert.equal(s.L[0].act, s.L[0].banks[0][0].id);
  await touch('touchEnd');
  s = await show();
  assert.equal(s.L[0].act, null);

  await tap('#dside [data-mode="prev"]');
  assert.equal(await page.getAttribute('#dside [data-mode="prev"]', 'aria-pressed'), 'true');
  await tap('#dgrid .pad[data-dl="0"][data-dc="1"]');
  s = await show();
  assert.equal(s.mode, 'prev');
  assert.equal(s.L[0].act, null);
  assert.deepEqual([s.sel.li, s.sel.ci], [0, 1]);
  assert.match(await page.textContent('#pvName'), /^Fondo › /);
  await tap('#dside [data-go]');
  s = await show();
  assert.equal(s.L[0].act, s.L[0].banks[0][1].id);
  assert.match(await page.textContent('#lvName'), / \+ /);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('faders follow a finger to the edges and beyond, and move by 5 % on the arrow keys', async () => {
  const { page, touch, show } = await dualPage();
  const css = '#dgrid [data-fd="op:0"]';
  const box = await page.locator(css).boundingBox();
  const y = box.y + box.height / 2;
  const at = (f) => ({ x: box.x + box.width * f, y });
  const cases = [[0.5, 0.5], [0.2, 0.2], [0.985, 0.985], [1.2, 1], [-0.1, 0], [0.9, 0.9]];
  await touch('touchStart', at(0.5));
  for (const [f, want] of cases) {
    await touch('touchMove', at(f));
    const s = await show();
    assert.ok(Math.abs(s.L[0].op - want) < 0.01, `at ${f}: ${s.L[0].op}`);
  }
  await touch('touchEnd');
  assert.equal(await page.getAttribute(css, 'aria-valuenow'), '90');
  assert.equal(await page.textContent(css + ' b'), '90%');

  await page.focus(css);
  for (const [key, want] of [['ArrowRight', 0.95], ['ArrowUp', 1], ['ArrowUp', 1], ['ArrowLeft', 0.95], ['ArrowDown', 0.9]]) {
    await page.keyboard.press(key);
    assert.equal((await show()).L[0].op, want, key);
  }
  // The master fader also moves the output pane's range and read-out.
  await page.focus('#dside [data-fd="m"]');
  await page.keyboard.press('ArrowLeft');
  assert.equal((await show()).master, 0.95);
  assert.equal(await page.inputValue('#master'), '0.95');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('every layer on side B still has the crossfader; leaving restores the interface, the canvas and the address', async () => {
  const { page, tap } = await dualPage({ ...SAVED, L: SAVED.L.map((l) => ({ ...l, side: 2 })) });
  assert.equal(await page.getAttribute('#dside [data-fd="x"]', 'aria-label'), 'Crossfader A ↔ B');
  await tap('#dside [data-dexit]');
  const seen = await page.evaluate(() => ({
    dual: document.getElementById('dual').hidden,
    shell: document.querySelector('.shell').hidden,
    stage: document.getElementById('cv').parentElement.id,
    hash: location.hash,
  }));
  assert.deepEqual(seen, { dual: true, shell: false, stage: 'stage', hash: '' });
  assert.deepEqual(page.errors, []);
  await page.close();
});

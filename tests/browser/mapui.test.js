'use strict';
// The mapping editor in headless Chromium with a real pointer and keyboard:
// handle drags by the editor's maths, nudges, undo, the hand-out, panel
// markup of outside names and of hand-edited places, and "Repartir".
const test = require('node:test');
const assert = require('node:assert/strict');
const { session, DESK } = require('./lib/harness');

const HTML = `<!doctype html><meta charset="utf-8"><link rel="stylesheet" href="/style.css">
<body><button id="mapBtn">Mapping</button><div id="mapModal" class="modal" hidden></div>
<div id="outModal" hidden></div><div id="routeModal" hidden></div>
<canvas id="cv" width="320" height="180"></canvas>
<script src="/mapping.js"></script><script src="/mapui.js"></script>
<script>
  const esc = (s) => String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#39;');
  window.LOG = { toasts: [], res: [] };
  window.RES = [1280, 720];
  const g = document.getElementById('cv').getContext('2d');
  g.fillStyle = '#3a6'; g.fillRect(0, 0, 320, 180);
  localStorage.clear();
  window.UI = QZMapUI({
    source: document.getElementById('cv'), esc, toast: (m) => LOG.toasts.push(m),
    layers: () => [{ id: 'lay00001', name: '<b>Fondo</b>' }], tap: () => null, openOutputs: () => {},
    getRes: () => RES, onResolution: (w, h) => { LOG.res.push([w, h]); RES = [w, h]; },
  });
</script></body>`;

let s = null;
test.before(async () => { s = await session({ serve: { pages: { '/__blank.html': '<!doctype html><body></body>', '/ed.html': HTML } } }); });
test.after(async () => { await s.close(); });

async function editor() {
  const p = await s.open({ width: 1400, height: 900 });
  await p.goto(s.url + '/ed.html');
  await p.click('#mapBtn');
  return p;
}

const slice = (p, k = 0) => p.evaluate((k) => JSON.parse(JSON.stringify(UI.screens()[0].slices[k])), k);
const centre = async (p, sel) => {
  const b = await p.locator(sel).boundingBox();
  return [b.x + b.width / 2, b.y + b.height / 2];
};
async function dragBy(p, sel, dx, dy, { shift = false } = {}) {
  const [x, y] = await centre(p, sel);
  if (shift) await p.keyboard.down('Shift');
  await p.mouse.move(x, y);
  await p.mouse.down();
  await p.mouse.move(x + dx / 2, y + dy / 2, { steps: 2 });
  await p.mouse.move(x + dx, y + dy, { steps: 2 });
  await p.mouse.up();
  if (shift) await p.keyboard.up('Shift');
}
const near = (got, want, tol, msg) => assert.ok(Math.abs(got - want) <= tol, `${msg}: ${got} vs ${want}`);

test('warp and size handles follow the pointer by the editor maths; undo restores', async () => {
  const p = await editor();
  await p.click('#mapSide [data-act="addSlice"]');
  const box = await p.locator('#mapSvg').boundingBox();
  await p.click('#mapMode [data-mode="warp"]');
  const before = await slice(p, 1);
  assert.deepEqual(before.pts, [[0.25, 0.25], [0.75, 0.25], [0.25, 0.75], [0.75, 0.75]]);
  await p.evaluate(() => UI.takeChanges());
  await dragBy(p, '[data-h="p:0"]', 60, 40);
  const moved = await slice(p, 1);
  near(moved.pts[0][0], 0.25 + 60 / box.width, 0.002, 'x');
  near(moved.pts[0][1], 0.25 + 40 / box.height, 0.002, 'y');
  assert.deepEqual(moved.pts.slice(1), before.pts.slice(1));
  const cfg = await p.evaluate(() => {
    const a = UI.takeChanges();
    return { a: !!a, b: UI.takeChanges(), guide: a && a.guide };
  });
  assert.equal(cfg.a, true);
  assert.equal(cfg.b, null, 'a change is handed out once');
  assert.equal(cfg.guide.outline.length, 96);
  near(cfg.guide.point[0], moved.pts[0][0], 1e-9, 'guide point follows');

  // A press that moves less than 0.004 of the width changes nothing.
  const steps = await p.evaluate(() => UI.state().undo);
  await dragBy(p, '[data-h="p:1"]', 2, 0);
  assert.deepEqual((await slice(p, 1)).pts[1], before.pts[1]);
  assert.equal(await p.evaluate(() => UI.state().undo), steps);

  await p.click('#mapUndo');
  assert.deepEqual((await slice(p, 1)).pts, before.pts);

  // Size: a corner without Shift scales both axes by the same factor.
  await p.click('#mapMode [data-mode="size"]');
  await dragBy(p, '[data-h="b:se"]', 0.25 * box.width, 0.05 * box.height);
  const sized = await slice(p, 1);
  // kx = 1.5 lies farther from 1 than ky = 1.1: both axes take 1.5 about the top-left corner.
  near(sized.pts[3][0], 0.25 + 0.5 * 1.5, 0.003, 'uniform x');
  near(sized.pts[3][1], 0.25 + 0.5 * 1.5, 0.003, 'uniform y');
  await p.click('#mapUndo');
  await dragBy(p, '[data-h="b:e"]', -0.2 * box.width, 0.1 * box.height);
  const wide = await slice(p, 1);
  near(wide.pts[1][0], 0.55, 0.003, 'a middle handle scales one axis');
  assert.deepEqual([wide.pts[0][1], wide.pts[3][1]], [0.25, 0.75]);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('arrow keys nudge a chosen point by composition pixels; Ctrl+Z undoes', async () => {
  const p = await editor();
  await p.click('#mapSide [data-act="addSlice"]');
  await p.click('#mapMode [data-mode="warp"]');
  const [x, y] = await centre(p, '[data-h="p:2"]');
  await p.mouse.click(x, y);
  assert.equal(await p.evaluate(() => UI.state().point), 2);
  await p.keyboard.press('ArrowRight');
  await p.keyboard.press('Shift+ArrowDown');
  const pt = (await slice(p, 1)).pts[2];
  near(pt[0], 0.25 + 1 / 1280, 1e-9, 'one pixel right');
  near(pt[1], 0.75 + 10 / 720, 1e-9, 'ten pixels down');
  await p.keyboard.press('Control+z');
  await p.keyboard.press('Control+z');
  assert.deepEqual((await slice(p, 1)).pts[2], [0.25, 0.75]);
  await p.keyboard.press('Control+y');
  near((await slice(p, 1)).pts[2][0], 0.25 + 1 / 1280, 1e-9, 'redo');
  // Keys typed into a text field stay there.
  await p.fill('#mapSide [data-f="slice.name"]', 'Pared');
  await p.press('#mapSide [data-f="slice.name"]', 'ArrowLeft');
  assert.equal((await slice(p, 1)).name, 'Pared');
  await p.keyboard.press('Escape');
  assert.equal(await p.evaluate(() => document.getElementById('mapModal').hidden), true);
  assert.equal(await p.evaluate(() => UI.editing()), null);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('outside names stay text in the panel and on the handle layer', async () => {
  const p = await editor();
  const r = await p.evaluate(() => {
    const bad = '<img src=x onerror="window.HIT=1">';
    UI.applyPlazet({ name: bad, screens: [{ name: bad, slices: [{ name: bad, layer: 'zzz00001', layerName: bad, src: { x: 0, y: 0, w: 1, h: 1 },
      pts: [[0, 0], [1, 0], [0, 1], [1, 1]], outline: { on: true, style: 'solid', color: '#ff0000' } }] }] });
    UI.savePlazets([UI.snapshot(bad)]);
    UI.open();
    return {
      imgs: document.querySelectorAll('#mapSide img, #mapSide b, #mapSvg img').length,
      chip: document.querySelector('#mapSide [data-screen="0"]').textContent,
      layer: [...document.querySelectorAll('#mapSide [data-f="slice.layer"] option')].map((o) => o.textContent),
      place: document.querySelector('#mapSide .plazet span').textContent,
      hit: window.HIT,
    };
  });
  assert.equal(r.imgs, 0);
  assert.equal(r.hit, undefined);
  assert.equal(r.chip, '<img src=x onerror="window.HIT=1">');
  assert.deepEqual(r.layer, ['Toda la composición', 'Solo <b>Fondo</b>', '<img src=x onerror="window.HIT=1"> (no está en este proyecto)']);
  assert.equal(r.place, '<img src=x onerror="window.HIT=1">');
  // A hand-edited place whose name is nested 5,000 deep: listed without a
  // name, and "Cargar" loads it.
  const deep = await p.evaluate(() => {
    const nest = '['.repeat(5000) + ']'.repeat(5000);
    const text = JSON.stringify(UI.snapshot('@')).replace('"@"', nest);
    localStorage.setItem('trelvix-plazets', '[' + text + ']');
    document.querySelector('#mapSide [data-screen="0"]').click();
    const place = document.querySelector('#mapSide .plazet span').textContent;
    document.querySelector('#mapSide .plazet [data-act="load"]').click();
    return { place, toast: LOG.toasts[LOG.toasts.length - 1] };
  });
  assert.deepEqual(deep, { place: 'sin nombre', toast: 'Mapping "sin nombre" cargado. Con Deshacer vuelves al anterior.' });
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('"Repartir" asks twice, then splits over the chosen projectors', async () => {
  const p = await editor();
  await p.click('#mapSide details[data-sec="blend"] summary');
  await p.selectOption('#mapSide [data-u="split-n"]', '3');
  const split = p.locator('#mapSide [data-act="split"]');
  await split.click();
  assert.equal(await split.textContent(), '¿Seguro?');
  assert.equal(await p.evaluate(() => UI.screens().length), 1);
  await split.click();
  const r = await p.evaluate(() => ({ n: UI.screens().length, log: LOG, chips: document.querySelectorAll('#mapSide [data-screen]').length }));
  assert.equal(r.n, 3);
  assert.equal(r.chips, 3);
  assert.deepEqual(r.log.res, [[5376, 1080]]);
  assert.equal(r.log.toasts.pop(), 'Listo: 3 proyectores y composición de 5376 × 1080.');
  // The live view draws the current screen from the source canvas.
  const px = await p.evaluate(() => {
    UI.frame();
    const gl = document.getElementById('mapCv').getContext('webgl2');
    const out = new Uint8Array(4);
    gl.readPixels(640, 300, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, out);
    return Array.from(out);
  });
  assert.ok(px[1] > 120 && px[0] < 90, 'source picture in the live view: ' + px);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('input view draws the taken rectangle and refits the output; crop cuts without moving the picture', async () => {
  const p = await editor();
  await p.click('#mapView [data-view="in"]');
  const box = await p.locator('#mapSvg').boundingBox();
  const at = (x, y) => [box.x + x * box.width, box.y + y * box.height];
  const [x0, y0] = at(0.25, 0.25);
  const [x1, y1] = at(0.75, 0.5);
  await p.mouse.move(x0, y0);
  await p.mouse.down();
  await p.mouse.move((x0 + x1) / 2, (y0 + y1) / 2, { steps: 2 });
  await p.mouse.move(x1, y1, { steps: 2 });
  await p.mouse.up();
  const s1 = await slice(p);
  near(s1.src.x, 0.25, 0.003, 'src x'); near(s1.src.y, 0.25, 0.003, 'src y');
  near(s1.src.w, 0.5, 0.003, 'src w'); near(s1.src.h, 0.25, 0.003, 'src h');
  // Same scale per source pixel, centred on the old output box.
  near(s1.pts[0][0], 0.5 - s1.src.w / 2, 0.003, 'refit x'); near(s1.pts[0][1], 0.5 - s1.src.h / 2, 0.003, 'refit y');
  near(s1.pts[3][0] - s1.pts[0][0], s1.src.w, 1e-9, 'refit w'); near(s1.pts[3][1] - s1.pts[0][1], s1.src.h, 1e-9, 'refit h');
  await p.click('#mapUndo');

  await p.click('#mapView [data-view="out"]');
  await p.click('#mapMode [data-mode="crop"]');
  assert.equal(await p.locator('[data-h^="c:"]').count(), 8);
  // Uncovering stops at the picture's edge; cutting keeps the picture in place.
  await dragBy(p, '[data-h="c:e"]', 0.1 * box.width, 0);
  assert.deepEqual((await slice(p)).src, { x: 0, y: 0, w: 1, h: 1 });
  await dragBy(p, '[data-h="c:w"]', 0.25 * box.width, 0);
  const s2 = await slice(p);
  near(s2.src.x, 0.25, 0.003, 'crop src x'); near(s2.src.w, 0.75, 0.003, 'crop src w');
  near(s2.pts[0][0], s2.src.x, 1e-9, 'the picture stays where it was');
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('in the control window the editor shows the running show through the mapper', async () => {
  const p = await s.open(DESK);
  await p.goto(s.url + '/index.html');
  await p.waitForFunction(() => document.querySelectorAll('#grid .cell').length > 0);
  await p.click('#mapBtn');
  const level = () => p.evaluate(() => new Promise((ok) => requestAnimationFrame(() => {
    const c = document.createElement('canvas');
    c.width = 64; c.height = 36;
    const g = c.getContext('2d');
    g.drawImage(document.getElementById('mapCv'), 0, 0, 64, 36);
    const d = g.getImageData(0, 0, 64, 36).data;
    let sum = 0;
    for (let i = 0; i < d.length; i += 4) sum += Math.max(d[i], d[i + 1], d[i + 2]);
    ok(sum / (d.length / 4));
  })));
  let mean = 0;
  for (let i = 0; i < 40 && mean <= 10; i++) mean = await level();
  assert.ok(mean > 10, 'the live view stays black');
  await p.click('#mapSide [data-act="addSlice"]');
  await p.waitForFunction(() => {
    const st = JSON.parse(localStorage.getItem('trelvix-screens') || 'null');
    return st && st.screens[0].slices.length === 2;
  });
  await p.keyboard.press('Escape');
  assert.equal(await p.evaluate(() => document.getElementById('mapModal').hidden), true);
  assert.deepEqual(p.errors, []);
  await p.close();
});

// Clip grid, bank bar and layer headers against a small show, with the show
// operations recorded: what the grid draws, what each gesture asks for, and
// the second-click confirmation's timing.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { session } = require('./lib/harness');

const HTML = `<!doctype html><html lang="es"><head><meta charset="utf-8">
<link rel="stylesheet" href="vendor/fonts/fonts.css"><link rel="stylesheet" href="style.css"></head><body>
<section class="pane deck" style="width:1200px"><div class="ph">Composición <small id="compInfo"></small></div>
<div id="bankBar" class="bk"></div><div class="dk"><div id="grid" class="grid"></div></div></section>
<input id="pvo" type="range" min="0" max="1" step="0.01"><b id="lvol"></b></body></html>`;

let s;
test.before(async () => { s = await session(); });
test.after(async () => { await s.close(); });

// Builds a four-layer show in the page and a grid whose operations are recorded
// in window.calls as [name, ...arguments] (a layer record as its id).
function build(opt) {
  const esc = (v) => String(v).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
  let n = 0;
  const clip = (g, more) => Object.assign({ id: 'c' + (n++), k: 'gen', g, trg: 0 }, more);
  const row = (cells) => Array.from({ length: opt.cols }, (_, i) => cells[i] || null);
  const L = [
    { id: 'l0', name: 'Layer 1', banks: [row([clip('plasma'), clip('tunel', { color: '#ff9f1c' })]), row([clip('flor')])], act: null, op: 1, bl: 0, vol: 1, side: 1 },
    { id: 'l1', name: 'Layer 2', banks: [row([null, clip('retro', { trg: 2 })]), row([])], act: null, op: 0.5, bl: 2, vol: 1, group: 'g1' },
    { id: 'l2', name: 'Máscara', banks: [row([]), row([])], act: null, op: 1, bl: 0, vol: 1, mask: 1, to: ['1', '3'] },
    { id: 'l3', name: opt.topName, banks: [row([null, null, clip('laser')]), row([])], act: null, op: 1, bl: 0, vol: 0.4, to: [] },
  ];
  const S = {
    cols: opt.cols, bank: 0, banks: opt.banks.map((name) => ({ name })), snap: 4,
    sel: { li: 1, ci: 1 }, selL: 1, groups: [{ id: 'g1', name: 'Grupo 1' }], L,
  };
  L[0].act = L[0].banks[1][0].id; // on air from the second bank
  L[1].act = L[1].banks[0][1].id;
  const pend = new Map([['l3', { id: L[3].banks[0][2].id, at: 0 }]]);
  window.S = S;
  window.pend = pend;
  window.calls = [];
  window.thumbs = opt.thumbs || {};
  const rec = (name) => (...a) => { calls.push([name, ...a.map((x) => (x && x.id && x.banks ? x.id : x))]); };
  const app = {
    state: () => S, commit: rec('commit'), pendingOf: (l) => pend.get(l.id), esc,
    pct: (v) => Math.round(v * 100) + '%', clipName: (c) => 'Clip ' + c.g, thumb: (c) => window.thumbs[c.g] || '',
    cl: (li, ci) => (S.L[li] && S.L[li].banks[S.bank][ci]) || null, BLENDS: QZ.BLENDS,
    renderProps: rec('renderProps'), renderDual: rec('renderDual'), previewOn: () => !!window.preview,
    mediaFromFile: (f) => ({ file: f.name }), putMedia: rec('putMedia'),
  };
  for (const k of ['setBank', 'addBank', 'delBank', 'addLayer', 'addCol', 'delCol', 'moveLayerTo',
    'trig', 'select', 'stopL', 'trigCol', 'setSnap']) app[k] = rec(k);
  app.press = (e, li, ci) => calls.push(['press', li, ci]);
  window.G = QZGrid(app);
  G.renderBanks();
  G.renderDeck();
}

async function open({ cols = 8, banks = ['Banco 1', 'Banco 2'], topName = 'Layer 4', thumbs } = {}) {
  const page = await s.page(['engine.js', 'grid.js'], { html: HTML });
  await page.setViewportSize({ width: 1300, height: 800 });
  await page.evaluate(build, { cols, banks, topName, thumbs });
  return page;
}
const calls = (page) => page.evaluate(() => { const c = window.calls; window.calls = []; return c; });
const names = (list) => list.map((c) => c[0]);

test('thumbnails: each cell shows the picture of its clip, each picture written once for the whole grid', async () => {
  const pic = (n) => 'data:image/png;base64,' + 'iVBORw0KGgo' + n.repeat(2000) + '="';
  const page = await open({ thumbs: { plasma: pic('A'), tunel: pic('B'), retro: pic('A'), laser: pic('C') } });
  const look = () => page.evaluate(() => {
    const bg = (li, ci) => getComputedStyle(document.querySelector(`[data-l="${li}"][data-c="${ci}"]`)).backgroundImage;
    const g = document.getElementById('grid');
    return {
      cells: [bg(0, 0), bg(0, 1), bg(1, 1), bg(3, 2), bg(0, 2)],
      pictures: [...document.styleSheets].flatMap((sh) => [...sh.cssRules]).filter((r) => /background-image: url/.test(r.cssText) && /^#grid \.cell\./.test(r.selectorText)).length,
      inMarkup: g.innerHTML.includes('data:'),
    };
  });
  const css = (u) => `url("${u.replace(/"/g, '\\"')}")`;
  let got = await look();
  assert.deepEqual(got.cells, [css(pic('A')), css(pic('B')), css(pic('A')), css(pic('C')), 'none']);
  assert.equal(got.pictures, 3);
  assert.equal(got.inMarkup, false, 'the cells name their pictures');
  // A new picture for one clip: its cell changes; the old picture goes at the next whole rebuild.
  await page.evaluate(() => { window.thumbs.laser = window.thumbs.tunel.replace('BBBB', 'DDDD'); G.renderDeck(); });
  got = await look();
  assert.equal(got.cells[3], css(pic('B').replace('BBBB', 'DDDD')));
  await page.evaluate(() => { S.cols = 9; G.renderDeck(); S.cols = 8; G.renderDeck(); });
  got = await look();
  assert.deepEqual(got.cells, [css(pic('A')), css(pic('B')), css(pic('A')), css(pic('B').replace('BBBB', 'DDDD')), 'none']);
  assert.equal(got.pictures, 3);
});

test('draws the top layer first with headers, marks and the composition line', async () => {
  const page = await open({ cols: 12, topName: '<b>Luz & "sombra"</b>' });
  const got = await page.evaluate(() => ({
    info: document.getElementById('compInfo').textContent,
    heads: [...document.querySelectorAll('#grid .lc')].map((h) => h.dataset.lh),
    firstCells: [...document.querySelectorAll('#grid .cell')].slice(0, 2).map((c) => c.dataset.l + '/' + c.dataset.c),
    titles: [...document.querySelectorAll('.colh')].slice(7, 9).map((b) => b.title),
    top: document.querySelector('[data-sl="3"]').textContent,
    injected: document.querySelectorAll('#grid .ln b').length,
    mask: [document.querySelector('[data-lh="2"] .mk')?.textContent, !!document.querySelector('[data-bl="2"]')],
    blend: document.querySelector('[data-bl="1"]').value,
    route: [...document.querySelectorAll('.to')].map((t) => t.textContent),
    l1: document.querySelector('[data-sl="0"]').textContent,
    l2: document.querySelector('[data-sl="1"]').textContent,
    on: [...document.querySelectorAll('.lc.on')].map((h) => h.dataset.lh),
    act: [...document.querySelectorAll('.cell.act')].map((c) => c.dataset.l + '/' + c.dataset.c),
    que: [...document.querySelectorAll('.cell.que')].map((c) => c.dataset.l + '/' + c.dataset.c),
    sel: [...document.querySelectorAll('.cell.sel')].map((c) => c.dataset.l + '/' + c.dataset.c),
    onair: [...document.querySelectorAll('[data-bank]')].map((b) => b.classList.contains('onair')),
    tag: document.querySelector('[data-l="0"][data-c="1"]').style.getPropertyValue('--tag'),
    empty: document.querySelector('[data-l="0"][data-c="5"]').outerHTML,
    width: document.getElementById('grid').getBoundingClientRect().width,
  }));
  assert.equal(got.info, '4 layers · 12 columnas · 2 al aire');
  assert.deepEqual(got.heads, ['3', '2', '1', '0']);
  assert.deepEqual(got.firstCells, ['3/0', '3/1']);
  assert.deepEqual(got.titles, ['Lanzar columna 8 (tecla 8)', 'Lanzar columna 9']);
  assert.equal(got.top, '<b>Luz & "sombra"</b>');
  assert.equal(got.injected, 0);
  assert.deepEqual(got.mask, ['Layer máscara', false]);
  assert.equal(got.blend, '2');
  assert.deepEqual(got.route, ['No sale en ninguna pantalla', 'Solo en Display 1, 3']);
  assert.equal(got.l1, 'A Layer 1');
  assert.equal(got.l2, 'Grupo 1 Layer 2');
  assert.deepEqual(got.on, ['1']);
  assert.deepEqual(got.act, ['1/1']);
  assert.deepEqual(got.que, ['3/2']);
  assert.deepEqual(got.sel, ['1/1']);
  assert.deepEqual(got.onair, [true, true]);
  assert.equal(got.tag, '#ff9f1c');
  assert.equal(got.empty, '<button class="cell emp" data-l="0" data-c="5" aria-label="Agregar clip">+</button>');
  assert.ok(got.width >= 6 + 178 + 91 * 12, 'the grid keeps its minimum width and scrolls');

  // Marks repainted from the show alone: a launch elsewhere moves the header
  // mark; only the waiting clip of a layer blinks, and a waiting stop marks no
  // cell; a bank tab is on air only for what is on air in that bank.
  const marks = () => page.evaluate(() => {
    G.paint();
    const of = (q) => [...document.querySelectorAll(q)].map((c) => c.dataset.lh ?? `${c.dataset.l}/${c.dataset.c}`);
    return { on: of('.lc.on'), que: of('.cell.que'), onair: [...document.querySelectorAll('[data-bank]')].map((b) => b.classList.contains('onair')) };
  });
  await page.evaluate(() => {
    S.selL = 3;
    S.L[3].banks[0][0] = { id: 'c-extra', k: 'gen', g: 'plasma', trg: 0 };
    pend.set('l0', { id: null, at: 0 });
    G.renderDeck();
  });
  assert.deepEqual(await marks(), { on: ['3'], que: ['3/2'], onair: [true, true] });
  await page.evaluate(() => { S.selL = 0; S.L[0].act = null; });
  assert.deepEqual(await marks(), { on: ['0'], que: ['3/2'], onair: [true, false] });
  await page.evaluate(() => { S.bank = 1; S.L[0].act = S.L[0].banks[1][0].id; S.L[1].act = null; });
  assert.deepEqual((await marks()).onair, [false, true]);
  await page.close();
});

test('clicks ask for the right operation', async () => {
  const page = await open();
  const cases = [
    ['[data-l="0"][data-c="0"]', [['press', 0, 0], ['trig', 0, 0]]],
    ['[data-l="2"][data-c="4"]', [['press', 2, 4], ['trig', 2, 4]]], // empty: trig opens the add-clip dialog
    ['[data-l="1"][data-c="1"]', [['press', 1, 1]]], // hold clip: the press already played it
    ['[data-col="5"]', [['trigCol', 5]]],
    ['[data-stop="2"]', [['stopL', 2]]],
    ['[data-badd]', [['addBank']]],
    ['[data-bank="1"]', [['setBank', 1]]],
    ['[data-ladd]', [['addLayer']]],
    ['[data-cadd]', [['addCol']]],
    ['[data-cdel]', [['delCol']]],
  ];
  for (const [sel, want] of cases) {
    await page.click(sel);
    assert.deepEqual(await calls(page), want, sel);
  }
  // The keyboard launches a hold clip through trig.
  await page.focus('[data-l="1"][data-c="1"]');
  await page.keyboard.press('Enter');
  assert.deepEqual(await calls(page), [['trig', 1, 1]]);
  // With the preview tool on, the name label only selects.
  await page.evaluate(() => { window.preview = true; });
  await page.click('[data-l="0"][data-c="0"] span');
  assert.deepEqual(await calls(page), [['select', 0, 0]]);
  await page.close();
});

test('header toggles and faders change the layer in place', async () => {
  const page = await open();
  const range = await page.$('[data-op="1"]');
  for (const [btn, key] of [['[data-solo="0"]', 'solo'], ['[data-byp="3"]', 'byp'], ['[data-mute="1"]', 'mute']]) {
    await page.click(btn);
    const li = Number(await page.$eval(btn, (b) => Object.values(b.dataset)[0]));
    const got = await page.evaluate(([b, k, i]) => {
      const el = document.querySelector(b);
      return [S.L[i][k], el.classList.contains('on'), el.getAttribute('aria-pressed')];
    }, [btn, key, li]);
    assert.deepEqual(got, [true, true, 'true'], btn);
    assert.deepEqual(await calls(page), [['commit']]);
  }
  await page.$eval('[data-op="1"]', (r) => { r.value = '0.25'; r.dispatchEvent(new Event('input', { bubbles: true })); });
  await page.selectOption('[data-bl="0"]', '3');
  await page.$eval('[data-av="1"]', (r) => { r.value = '0.3'; r.dispatchEvent(new Event('input', { bubbles: true })); });
  const got = await page.evaluate(() => [S.L[1].op, S.L[0].bl, S.L[1].vol, document.getElementById('pvo').value, document.getElementById('lvol').textContent]);
  assert.deepEqual(got, [0.25, 3, 0.3, '0.3', '30%']);
  assert.ok(await range.evaluate((r) => r.isConnected), 'a fader is never rebuilt under the pointer');
  // The name button selects the layer without a rebuild or a commit.
  await calls(page);
  await page.click('[data-sl="3"]');
  const sel = await page.evaluate(() => [S.selL, [...document.querySelectorAll('.lc.on')].map((h) => h.dataset.lh)]);
  assert.deepEqual(sel, [3, ['3']]);
  assert.ok(await range.evaluate((r) => r.isConnected));
  assert.ok(!names(await calls(page)).includes('commit'));
  await page.close();
});

test('renaming a layer in place', async () => {
  const page = await open();
  const rename = async (li, keys) => {
    await page.dblclick(`[data-sl="${li}"]`);
    const inp = page.locator('#grid input.lname');
    assert.equal(await inp.getAttribute('maxlength'), '40');
    assert.equal(await inp.getAttribute('aria-label'), 'Nombre del layer');
    await page.keyboard.press('Control+A');
    for (const k of keys) await (k === 'Enter' || k === 'Escape' ? page.keyboard.press(k) : page.keyboard.type(k));
    return page.evaluate((i) => [S.L[i].name, !!document.querySelector(`[data-sl="${i}"]`), !!document.querySelector('input.lname')], li);
  };
  assert.deepEqual(await rename(0, ['   ', 'Enter']), ['Layer 1', true, false]);
  assert.deepEqual(await rename(0, ['  Fondo  ', 'Enter']), ['Fondo', true, false]);
  assert.deepEqual(await rename(0, ['Otro', 'Escape']), ['Fondo', true, false]);
  assert.deepEqual(await rename(0, ['x'.repeat(41), 'Enter']), ['x'.repeat(40), true, false]);
  // Losing focus keeps the text; a key typed in the field reaches no page shortcut.
  await page.evaluate(() => { window.keys = 0; addEventListener('keydown', () => { window.keys++; }); });
  await page.dblclick('[data-sl="2"]');
  await page.keyboard.type('Capa B');
  await page.click('#compInfo');
  assert.deepEqual(await page.evaluate(() => [S.L[2].name, window.keys]), ['Capa B', 0]);
  const c = names(await calls(page));
  assert.equal(c.filter((n) => n === 'commit').length, 5);
  assert.ok(c.includes('renderProps') && c.includes('renderDual'));
  // A click that ends the edit still does what it was aimed at: a cell
  // launches, the layer's own "S" toggles (the rebuild waits for the click).
  for (const [target, want] of [['[data-l="0"][data-c="1"]', ['trig', 0, 1]], ['[data-solo="2"]', ['commit']]]) {
    await page.dblclick('[data-sl="2"]');
    await page.keyboard.type('Capa C');
    await calls(page);
    await page.click(target);
    await page.waitForFunction(() => !document.querySelector('input.lname') && calls.some((x) => x[0] === 'renderProps'));
    const got = await calls(page);
    assert.ok(got.some((x) => JSON.stringify(x) === JSON.stringify(want)), `${target}: ${JSON.stringify(got)}`);
  }
  assert.deepEqual(await page.evaluate(() => [S.L[2].name, S.L[2].solo, document.querySelector('[data-solo="2"]').className]),
    ['Capa C', true, 'x on']);
  await page.close();
});

test('long layer names end in an ellipsis; every blend name and "Layer máscara" fit their slot', async () => {
  const page = await open({ topName: 'Un nombre de layer muy largo que no cabe' });
  await page.evaluate(() => Promise.all([document.fonts.load('600 12px Inter'), document.fonts.load('10.5px Inter')]));
  const got = await page.evaluate(() => {
    const ln = document.querySelector('[data-sl="3"]');
    const cs = getComputedStyle(ln);
    const sel = document.querySelector('[data-bl="0"]');
    const ss = getComputedStyle(sel);
    const room = sel.clientWidth - parseFloat(ss.paddingLeft) - parseFloat(ss.paddingRight);
    const g = document.createElement('canvas').getContext('2d');
    g.font = `${ss.fontWeight} ${ss.fontSize} ${ss.fontFamily}`;
    const mk = document.querySelector('.mk');
    return {
      name: [cs.display, cs.textOverflow, ln.scrollWidth > ln.clientWidth],
      tooWide: QZ.BLENDS.filter((n) => g.measureText(n).width > room),
      mask: mk.scrollWidth <= mk.clientWidth,
    };
  });
  assert.deepEqual(got, { name: ['block', 'ellipsis', true], tooWide: [], mask: true });
  await page.close();
});

test('dragging a layer header moves the layer; a short move is a click', async () => {
  const page = await open();
  const box = async (q) => page.locator(q).boundingBox();
  const from = await box('[data-sl="3"]');
  // 5 px: an ordinary click on the name button (selects the layer).
  await page.mouse.move(from.x + 20, from.y + 8);
  await page.mouse.down();
  await page.mouse.move(from.x + 20, from.y + 13, { steps: 3 });
  await page.mouse.up();
  assert.deepEqual(await calls(page), [['renderProps'], ['renderDual']]);
  assert.equal(await page.evaluate(() => S.selL), 3);
  // A drag from the top header onto the bottom one.
  const to = await box('[data-lh="0"]');
  await page.mouse.move(from.x + 20, from.y + 8);
  await page.mouse.down();
  await page.mouse.move(from.x + 20, to.y + to.height / 2, { steps: 8 });
  const during = await page.evaluate(() => [document.querySelector('[data-lh="3"]').classList.contains('moving'),
    [...document.querySelectorAll('.drop-here')].map((h) => h.dataset.lh)]);
  assert.deepEqual(during, [true, ['0']]);
  await page.mouse.move(from.x + 20, to.y + to.height + 200, { steps: 3 }); // past every header: target stays
  await page.mouse.up();
  await page.waitForFunction(() => window.calls.length > 0);
  assert.deepEqual(await calls(page), [['moveLayerTo', 3, 0]]);
  const after = await page.evaluate(() => [document.querySelectorAll('.moving, .drop-here').length]);
  assert.deepEqual(after, [0]);
  // Onto itself: nothing moves.
  await page.mouse.move(from.x + 20, from.y + 8);
  await page.mouse.down();
  await page.mouse.move(from.x + 20, from.y - 30, { steps: 4 });
  await page.mouse.move(from.x + 20, from.y + 12, { steps: 4 });
  await page.mouse.up();
  await page.waitForFunction(() => window.calls.length > 0);
  assert.deepEqual(await calls(page), [['moveLayerTo', 3, 3]]);
  await page.close();
});

test('bank bar: name, quantisation and the confirmed deletion', async () => {
  const one = await open({ banks: ['Solo'] });
  assert.equal(await one.$('[data-bdel]'), null, 'one bank: nothing to delete');
  await one.close();

  const page = await open();
  await page.fill('#bankName', '');
  assert.deepEqual(await page.evaluate(() => [S.banks[0].name, document.getElementById('bankName').value,
    document.querySelector('[data-bank="0"]').textContent]), ['Banco 1', '', 'Banco 1']);
  await page.fill('#bankName', 'Intro');
  assert.equal(await page.$eval('[data-bank="0"]', (b) => b.textContent), 'Intro');
  await calls(page);

  assert.deepEqual(await page.$$eval('#snap option', (o) => o.map((x) => [x.value, x.textContent, x.selected])), [
    ['0', 'Inmediato', false], ['1', 'Siguiente golpe', false], ['4', 'Siguiente compás', true], ['8', '2 compases', false]]);
  await page.selectOption('#snap', '8');
  await page.selectOption('#snap', '0');
  assert.deepEqual(await calls(page), [['setSnap', 8], ['setSnap', 0]]);

  await page.click('[data-bdel]');
  assert.equal(await page.$eval('[data-bdel]', (b) => b.textContent), '¿Seguro?');
  assert.deepEqual(await calls(page), []);
  await page.click('[data-bdel]');
  assert.deepEqual(await calls(page), [['delBank']]);
  await page.close();
});

test('the second-click confirmation lasts 3000 ms', async () => {
  const page = await s.page(['grid.js'], { html: '<button id="b">Eliminar</button><button id="c">Quitar</button>' });
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(1000);
  const sure = (id) => page.evaluate((i) => QZGrid.sure(document.getElementById(i)), id);
  const text = (id) => page.$eval('#' + id, (b) => b.textContent);
  assert.equal(await sure('b'), false);
  assert.equal(await text('b'), '¿Seguro?');
  await page.clock.runFor(2999);
  assert.equal(await sure('b'), true);
  assert.equal(await sure('b'), true, 'acts on every click until the time is up');
  assert.equal(await text('b'), '¿Seguro?');
  await page.clock.runFor(1);
  assert.equal(await text('b'), 'Eliminar');
  assert.equal(await sure('b'), false, 'asks again after 3000 ms');
  // A button drawn anew between the two clicks asks again.
  assert.equal(await sure('c'), false);
  await page.evaluate(() => { const o = document.getElementById('c'); const n = document.createElement('button'); n.id = 'c'; n.textContent = 'Quitar'; o.replaceWith(n); });
  assert.equal(await sure('c'), false);
  await page.close();
});

test('files dropped in the page go to the cell or the layer under the pointer', async () => {
  const page = await open();
  const drop = (sel) => page.$eval(sel, (el) => {
    const dt = new DataTransfer();
    dt.items.add(new File(['a'], 'a.png', { type: 'image/png' }));
    dt.items.add(new File(['b'], 'b.mp4', { type: 'video/mp4' }));
    const over = new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true });
    el.dispatchEvent(over);
    const marked = el.classList.contains('drag');
    el.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    return [over.defaultPrevented, marked, el.classList.contains('drag')];
  });
  assert.deepEqual(await drop('[data-l="2"][data-c="3"]'), [true, true, false]);
  assert.deepEqual(await calls(page), [['putMedia', [{ file: 'a.png' }, { file: 'b.mp4' }], 2, 3]]);
  assert.deepEqual(await drop('[data-lh="1"]'), [true, true, false]);
  assert.deepEqual(await calls(page), [['putMedia', [{ file: 'a.png' }, { file: 'b.mp4' }], 1, null]]);
  await page.close();
});

test('reduced motion: queued clips do not blink, splitter lines do not fade', async () => {
  const page = await open();
  const look = () => page.evaluate(() => {
    const bar = document.createElement('div');
    bar.className = 'split v';
    document.body.appendChild(bar);
    const got = [getComputedStyle(document.querySelector('.cell.que')).animationName,
      getComputedStyle(bar, '::after').transitionDuration];
    bar.remove();
    return got;
  });
  assert.deepEqual(await look(), ['blink', '0.15s']);
  await page.emulateMedia({ reducedMotion: 'reduce' });
  assert.deepEqual(await look(), ['none', '0s']);
  await page.close();
});

test('every show text reaches the grid and bank bar as text, never as markup', async () => {
  const page = await open();
  const x = `<img src=x onerror="window.hit=1">'&"`;
  await page.evaluate((t) => {
    S.banks[0].name = t;
    S.groups[0].name = t;
    S.L[1].name = t;
    S.L[2].to = [t, 2];
    const c = S.L[0].banks[0][0];
    c.g = t;
    c.id = t;
    S.L[0].banks[0][1].color = t;
    G.renderBanks();
    G.renderDeck();
  }, x);
  // [selector, what is read, expected]
  const rows = [
    ['[data-bank="0"]', 'text', x],
    ['#bankName', 'value', x],
    ['[data-sl="1"] small', 'text', x],
    ['[data-sl="1"]', 'text', `${x} ${x}`],
    ['[data-sl="1"]', 'title', `${x} · doble clic para renombrar, arrastra para subir o bajar`],
    ['[data-op="1"]', 'aria-label', `Opacidad ${x}`],
    ['[data-bl="1"]', 'aria-label', `Mezcla de ${x}`],
    ['[data-av="1"]', 'aria-label', `Volumen de ${x}`],
    ['[data-lh="2"] .to', 'text', `Solo en Display ${x}, 2`],
    ['[data-l="0"][data-c="0"]', 'data-id', x],
    ['[data-l="0"][data-c="0"] span', 'text', `Clip ${x}`],
    ['[data-l="0"][data-c="1"]', '--tag', x],
  ];
  const got = await page.evaluate((list) => list.map(([sel, what]) => {
    const e = document.querySelector(sel);
    if (!e) return null;
    if (what === 'text') return e.textContent;
    if (what === 'value') return e.value;
    if (what.startsWith('--')) return e.style.getPropertyValue(what).trim();
    return e.getAttribute(what);
  }), rows);
  rows.forEach(([sel, what, want], i) => assert.equal(got[i], want, `${sel} ${what}`));
  assert.equal(await page.evaluate(() => document.querySelectorAll('#bankBar img, #grid img').length), 0);
  await page.waitForTimeout(50);
  assert.equal(await page.evaluate(() => window.hit), undefined);
  await page.close();
});

test('header controls carry their learn-mode attributes, titles and labels', async () => {
  const page = await open();
  // [selector, tag, attribute, expected value]
  const rows = [
    ['[data-sl="0"]', 'button', 'class', 'ln'],
    ['[data-solo="0"]', 'button', 'title', 'Solo: ver únicamente este layer'],
    ['[data-solo="0"]', 'button', 'aria-pressed', 'false'],
    ['[data-byp="0"]', 'button', 'title', 'Bypass: ocultar este layer'],
    ['[data-byp="0"]', 'button', 'aria-pressed', 'false'],
    ['[data-stop="0"]', 'button', 'title', 'Apagar layer'],
    ['[data-op="0"]', 'input', 'title', 'Opacidad'],
    ['[data-op="0"]', 'input', 'aria-label', 'Opacidad Layer 1'],
    ['[data-bl="0"]', 'select', 'aria-label', 'Mezcla de Layer 1'],
    ['[data-mute="0"]', 'button', 'title', 'Silenciar el audio de este layer'],
    ['[data-mute="0"]', 'button', 'aria-pressed', 'false'],
    ['[data-av="0"]', 'input', 'title', 'Volumen del audio'],
    ['[data-av="0"]', 'input', 'aria-label', 'Volumen de Layer 1'],
    ['.av .vu [data-vu="0"]', 'i', 'data-vu', '0'],
    ['[data-col="0"]', 'button', 'class', 'colh'],
    ['[data-bank="1"]', 'button', 'role', 'tab'],
    ['.banks', 'div', 'aria-label', 'Bancos de clips'],
    ['[data-badd]', 'button', 'title', 'Agregar banco'],
    ['#bankName', 'input', 'title', 'Nombre del banco'],
    ['#bankName', 'input', 'aria-label', 'Nombre del banco'],
    ['#snap', 'select', 'title', 'El clip espera al siguiente golpe o compás para entrar'],
    ['label[for="snap"]', 'label', 'text', 'Al golpe'],
    ['[data-ladd]', 'button', 'text', '+ Layer'],
    ['[data-cadd]', 'button', 'text', '+ Columna'],
    ['[data-cdel]', 'button', 'title', 'Quitar la última columna'],
    ['[data-cdel]', 'button', 'text', '− Columna'],
    ['[data-bdel]', 'button', 'text', 'Eliminar banco'],
  ];
  const got = await page.evaluate((list) => list.map(([sel, , attr]) => {
    const e = document.querySelector(sel);
    return e && [e.localName, attr === 'text' ? e.textContent : e.getAttribute(attr)];
  }), rows);
  rows.forEach(([sel, tag, attr, want], i) => assert.deepEqual(got[i], [tag, want], `${sel} ${attr}`));
  // Bank bar order: tabs (with "+"), name, delete, spacer, snap, layer and column buttons.
  const order = await page.$$eval('#bankBar > *', (els) => els.map((e) => e.localName + (e.className ? '.' + e.className : '') + (e.id ? '#' + e.id : '')));
  assert.deepEqual(order, ['div.banks', 'input#bankName', 'button', 'div.sp', 'label', 'select#snap', 'button', 'button', 'button']);
  await page.close();
});

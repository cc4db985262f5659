'use strict';
// The show tools in the control window's page (real engine, overlay and
// dock) under a controlled clock: the Funciones dialog, a notice on air in
// the output and its self-hiding, and dock redraws that keep what is typed.
const test = require('node:test');
const assert = require('node:assert/strict');
const { session } = require('./lib/harness');

const BRIDGE = `
window.QZB = {
  desk: false,
  emit() { return Promise.resolve(); },
  listen() { return Promise.resolve(() => {}); },
  src: (p) => p,
  label: () => 'main',
};`;

const START = Date.UTC(2026, 0, 1, 20, 0, 0);

let s;
test.before(async () => { s = await session(); });
test.after(async () => { await s.close(); });

const controlWindow = () => s.bridged({ bridge: BRIDGE, clear: true, start: START });

// Mean colour of the bottom tenth of the output as it is on screen (the
// composited canvas, so the paused clock does not matter).
async function bottomColour(page) {
  await page.clock.runFor(40);
  const png = (await page.locator('#cv').screenshot()).toString('base64');
  return page.evaluate(async (b64) => {
    const img = new Image();
    img.src = 'data:image/png;base64,' + b64;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = 64;
    c.height = 36;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0, 64, 36);
    const d = g.getImageData(0, 33, 64, 3).data;
    const sum = [0, 0, 0];
    for (let i = 0; i < d.length; i += 4) for (let j = 0; j < 3; j++) sum[j] += d[i + j];
    return sum.map((v) => Math.round(v / (d.length / 4)));
  }, png);
}

// Switches a tool in the Funciones dialog without moving the focus.
const flip = (page, id, on) => page.evaluate(([t, v]) => {
  const box = document.querySelector(`#toolList [data-tool="${t}"]`);
  box.checked = v;
  box.dispatchEvent(new Event('change', { bubbles: true }));
}, [id, on]);

test('the Funciones dialog switches tools: the dock opens on the panel and hides with the last one', async () => {
  const page = await controlWindow();
  assert.equal(await page.isHidden('#dock'), true);
  assert.equal(await page.isHidden('#panelBtn'), true);
  assert.equal(await page.isVisible('#pvWrap'), true, 'preview is on by default');
  await page.click('#funBtn');
  assert.equal(await page.isVisible('#funModal'), true);
  assert.equal(await page.locator('#toolList input[type="checkbox"]').count(), 10);
  assert.equal(await page.locator('#toolList [data-tool="preview"]').isChecked(), true);
  await page.check('#toolList [data-tool="notice"]');
  await page.click('#funX');
  assert.equal(await page.isHidden('#funModal'), true);
  assert.equal(await page.isVisible('#dock'), true);
  assert.equal(await page.getAttribute('#dockBody', 'data-tool'), 'notice');
  assert.equal(await page.locator('main.work').getAttribute('class'), 'work docked');
  // Hidden with "Panel", then switching a tool on opens it again on that tool.
  await page.click('#panelBtn');
  assert.equal(await page.isHidden('#dock'), true);
  assert.equal(await page.getAttribute('#panelBtn', 'aria-pressed'), 'false');
  await page.click('#funBtn');
  await page.check('#toolList [data-tool="titles"]');
  assert.equal(await page.isVisible('#dock'), true);
  assert.equal(await page.getAttribute('#dockBody', 'data-tool'), 'titles');
  assert.deepEqual(await page.locator('#dockTabs [role="tab"]').allTextContents(), ['Avisos', 'Cintillos']);
  await page.uncheck('#toolList [data-tool="titles"]');
  await page.uncheck('#toolList [data-tool="notice"]');
  await page.uncheck('#toolList [data-tool="preview"]');
  await page.click('#funModal', { position: { x: 5, y: 5 } });
  assert.equal(await page.isHidden('#funModal'), true, 'a click on the backdrop closes it');
  assert.equal(await page.isHidden('#dock'), true);
  assert.equal(await page.isHidden('#panelBtn'), true);
  assert.equal(await page.isHidden('#pvWrap'), true);
  const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('trelvix-tools')));
  assert.deepEqual(stored.on, { preview: false, notice: false, titles: false });
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('every dock tab stays whole and in view at every window width', async () => {
  const page = await controlWindow();
  await page.click('#funBtn');
  for (const id of await page.$$eval('#toolList [data-tool]', (l) => l.map((b) => b.dataset.tool))) await flip(page, id, true);
  await page.click('#funX');
  // The narrowest window the layouts are made for, the narrow docked column,
  // and the wide ones.
  for (const [width, height] of [[1024, 640], [1101, 700], [1250, 800], [1440, 900], [1920, 1080]]) {
    await page.setViewportSize({ width, height });
    const r = await page.evaluate(() => {
      const head = document.getElementById('dockTabs').getBoundingClientRect();
      const tabs = [...document.querySelectorAll('#dockTabs [role="tab"]')].map((b) => {
        const q = b.getBoundingClientRect();
        return { name: b.textContent, whole: b.scrollWidth <= b.clientWidth + 1, sw: b.scrollWidth, cw: b.clientWidth, inside: q.left >= head.left - 0.5 && q.right <= head.right + 0.5 && q.top >= head.top - 0.5 && q.bottom <= head.bottom + 0.5 };
      });
      const row = document.getElementById('dockTabs');
      return { tabs, scrolls: row.scrollWidth > row.clientWidth + 1 };
    });
    assert.equal(r.tabs.length, 8, `${width} px`);
    assert.equal(r.scrolls, false, `${width} px: the tab row scrolls`);
    for (const t of r.tabs) assert.ok(t.whole && t.inside, `${width} px: "${t.name}" is cut (${t.sw} in ${t.cw}, inside ${t.inside})`);
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a notice put on air shows in the output and hides itself on time', async () => {
  const page = await controlWindow();
  await page.click('#clrAll');
  await page.click('#funBtn');
  await page.check('#toolList [data-tool="notice"]');
  await page.click('#funX');
  await page.fill('[data-f="ntext"]', 'Bienvenidos');
  await page.evaluate(() => {
    const f = document.querySelector('[data-f="nbg"]');
    f.value = '#00ff00';
    f.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await page.selectOption('[data-f="nsecs"]', '10');
  await page.clock.runFor(600);
  const before = await bottomColour(page);
  assert.ok(before[1] < 40, 'nothing on air: ' + before);
  await page.click('#dockBody button:has-text("Mostrar")');
  await page.clock.runFor(400);
  const shown = await bottomColour(page);
  assert.ok(shown[1] > 120 && shown[1] > shown[0] + 60, 'green band: ' + shown);
  assert.match(await page.getAttribute('[data-exec="kit/notice-off"]', 'class'), /\btog\b/);
  // 9.5 s after it was shown it is still there; past 10 s and the fade, gone.
  await page.clock.fastForward(9000);
  const still = await bottomColour(page);
  assert.ok(still[1] > 120, 'still shown: ' + still);
  await page.clock.fastForward(1000);
  const gone = await bottomColour(page);
  assert.ok(gone[1] < 40, 'hidden after 10 s: ' + gone);
  // Blank text is refused.
  await page.fill('[data-f="ntext"]', '   ');
  await page.click('#dockBody button:has-text("Mostrar")');
  assert.equal(await page.textContent('#toast'), 'Escribe el texto del aviso.');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a dock redraw keeps the focused field and its caret; a half-typed new title survives a button', async () => {
  const page = await controlWindow();
  await page.click('#funBtn');
  await page.check('#toolList [data-tool="notice"]');
  await page.click('#funX');
  await page.click('[data-f="ntext"]');
  await page.keyboard.type('Hola mundo');
  await page.evaluate(() => document.querySelector('[data-f="ntext"]').setSelectionRange(4, 4));
  // A redraw from elsewhere: a switch changed while the operator types.
  await page.evaluate(() => { document.querySelector('#dockTabs [role="tab"]').dataset.old = '1'; });
  await flip(page, 'cutout', true);
  const kept = await page.evaluate(() => {
    const a = document.activeElement;
    return [a.dataset.f, a.value, a.selectionStart, document.querySelectorAll('#dockTabs [role="tab"]:not([data-old])').length];
  });
  assert.deepEqual(kept, ['ntext', 'Hola mundo', 4, 1]);
  await page.keyboard.type('!');
  assert.equal(await page.inputValue('[data-f="ntext"]'), 'Hola! mundo');
  // Titles: the new name survives another button of the panel, not a tab change.
  await flip(page, 'titles', true);
  await page.fill('[data-new="name"]', 'Ana');
  await page.click('[data-exec="kit/title-off"]');
  assert.equal(await page.inputValue('[data-new="name"]'), 'Ana');
  await page.click('#dockTabs [data-tool="notice"]');
  await page.click('#dockTabs [data-tool="titles"]');
  assert.equal(await page.inputValue('[data-new="name"]'), '');
  // Added: the fields empty and the saved title shows with a click.
  await page.fill('[data-new="name"]', 'Ana');
  await page.fill('[data-new="sub"]', 'Conducción');
  await page.click('#dockBody button:has-text("Agregar")');
  assert.equal(await page.inputValue('[data-new="name"]'), '');
  await page.click('[data-t="ttog"]');
  assert.match(await page.getAttribute('[data-t="ttog"]', 'class'), /\bpri\b/);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('moments and macros from the panels: capture, step, run and the messages', async () => {
  const page = await controlWindow();
  await page.click('#funBtn');
  await page.check('#toolList [data-tool="moments"]');
  await page.check('#toolList [data-tool="macros"]');
  await page.click('#funX');
  await page.click('#dockTabs [data-tool="moments"]');
  await page.click('[data-exec="kit/moment/next"]');
  assert.equal(await page.textContent('#toast'), 'Todavía no hay pasos.');
  await page.fill('[data-new="moment"]', 'Inicio');
  await page.click('#dockBody button:has-text("Guardar lo que se ve ahora")');
  assert.equal(await page.textContent('#toast'), 'Guardado: Inicio');
  await page.click('#dockBody button:has-text("Guardar lo que se ve ahora")');
  assert.deepEqual(await page.locator('.moments [data-exec^="kit/moment/"]').allTextContents(), ['1. Inicio', '2. Paso 2']);
  await page.click('[data-exec="kit/moment/next"]');
  await page.click('[data-exec="kit/moment/next"]');
  await page.click('[data-exec="kit/moment/next"]');
  assert.equal(await page.textContent('#toast'), 'No hay más pasos.');
  assert.equal(await page.getAttribute('.moments li.now [data-exec]', 'data-exec'), 'kit/moment/2');
  // Editors: one open at a time.
  const edits = page.locator('[data-t="medit"]');
  await edits.nth(0).click();
  await edits.nth(1).click();
  assert.deepEqual(await page.locator('[data-t="medit"]').evaluateAll((b) => b.map((x) => x.getAttribute('aria-expanded'))), ['false', 'true']);
  // A macro: refused without a name, then saved and run.
  await page.click('#dockTabs [data-tool="macros"]');
  await page.selectOption('select[data-from="draft"]', 'clear');
  await page.click('#dockBody button:has-text("Guardar macro")');
  assert.equal(await page.textContent('#toast'), 'Ponle nombre y al menos una acción.');
  assert.deepEqual(await page.locator('.acts li span').allTextContents(), ['Apagar todo']);
  await page.fill('[data-new="macro"]', 'Limpiar');
  await page.selectOption('select[data-from="draft"]', 'blackout-on');
  assert.equal(await page.inputValue('[data-new="macro"]'), 'Limpiar');
  await page.click('#dockBody button:has-text("Guardar macro")');
  assert.equal(await page.textContent('.card2 small'), 'Apagar todo · Blackout');
  await page.click('[data-exec="kit/macro/1"]');
  assert.equal(await page.locator('#grid .cell.act').count(), 0);
  assert.match(await page.getAttribute('#blk', 'class') || '', /\bon\b/);
  assert.deepEqual(page.errors, []);
  await page.close();
});

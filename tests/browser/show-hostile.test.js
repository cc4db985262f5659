// Hostile saved shows on the real control-window page and through the real
// engine: the page starts, the picture runs, the autosave is written and
// every show invariant holds.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { session, DESK } = require('./lib/harness');
const { outputLevel } = require('./lib/output');
const { table, mutated, invariants, base } = require('../js/lib/hostile');

let s;
test.before(async () => { s = await session(); });
test.after(async () => { await s.close(); });

test('the control window starts and runs on every known-bad autosave', async () => {
  const page = await s.open(DESK);
  await page.goto(`${s.url}/index.html`);
  const keys = await page.evaluate(() => [Object.keys(QZ.FX).filter((k) => k !== 'none'), Object.keys(QZ.GENS)]);
  // Every fault that stopped the start, the autosave or the picture, in one
  // show (a show nested too deep is refused as a whole, so it goes alone).
  const all = base();
  all.banks = [all.banks[0], null];
  all.L[0].banks[0][1].k = 'constructor';
  all.L[0].banks[0][3] = { id: 'cx', k: '__proto__' };
  Object.assign(all, { snap: 'x', sel: undefined, groups: [...all.groups, null, { id: 'u', name: 'Grupo 2' }] });
  all.L[1].id = 'la';
  all.L[1].every = 'abc';
  all.L[0].fx = [{ t: 'kal', a: 0.8, m: 1, an: 5 }];
  const proto = JSON.stringify(all).replace('"bpm":120', '"__proto__":{"snap":4},"bpm":120');
  const cases = [['every fault at once', proto], ...table().filter(([n]) => n === 'cues nested 200000 deep')];
  for (const [name, text] of cases) {
    await page.evaluate((t) => { localStorage.clear(); localStorage.setItem('trelvix-v7', t); }, text);
    await page.reload();
    await page.waitForFunction(() => document.querySelectorAll('#grid .cell').length > 0);
    await page.waitForFunction(() => Number(document.getElementById('fps').textContent) > 0);
    await page.click('[data-mute="0"]');
    await page.waitForFunction((t) => localStorage.getItem('trelvix-v7') !== t, text);
    const saved = JSON.parse(await page.evaluate(() => localStorage.getItem('trelvix-v7')));
    assert.deepEqual(invariants(saved, ...keys), [], name);
    const toast = await page.$eval('#toast', (e) => e.textContent);
    assert.ok(!/^Falló|autoguardado/.test(toast), name + ': ' + toast);
    if (saved.L[0].act && !saved.L[0].byp) assert.ok((await page.evaluate(outputLevel)).max > 8, name + ': picture');
    assert.deepEqual(page.errors, [], name);
  }
  await page.close();
});

// Draws what a mapping screen hands it, for the mapped-layer targets below.
const MAPPER = `window.QZMap = { createMapper(gl) { return { draw() {} }; } };`;

test('a deleted layer drawn through a mapping screen leaves no targets behind', async () => {
  const page = await s.page([{ content: MAPPER }, 'fxextra.js', 'engine.js', 'tools.js', 'model.js']);
  const r = await page.evaluate((show) => {
    const gl2 = WebGL2RenderingContext.prototype;
    let live = 0;
    const mk = gl2.createTexture;
    const rm = gl2.deleteTexture;
    gl2.createTexture = function () { live++; return mk.call(this); };
    gl2.deleteTexture = function (t) { if (t) live--; return rm.call(this, t); };
    const cv = document.createElement('canvas');
    document.body.appendChild(cv);
    const E = QZ.createEngine(cv, {});
    const M = QZModel({ QZ, QZB: { desk: false }, QZTools, uid: () => Math.random().toString(36).slice(2, 10), now: () => Date.now() });
    const S = M.revive(JSON.parse(show));
    const b = S.L.pop();
    const screen = { id: 'scr1', show: 's1', slices: [{ id: 's1', layer: b.id, layerName: b.name }] };
    const draw = () => { E.setState(S); for (let i = 0; i < 3; i++) E.frame(0.016, Date.now(), null); };
    E.setScreen(screen, 40, 30, true, { screen: 'scr1' });
    draw();
    const without = live;
    S.L.push(b);
    draw();
    const withLayer = live;
    S.L.pop();
    draw();
    return { without, withLayer, after: live };
  }, JSON.stringify(base()));
  assert.ok(r.withLayer > r.without, JSON.stringify(r));
  assert.equal(r.after, r.without, JSON.stringify(r));
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the real engine draws mutated shows; group targets are freed with the group', async () => {
  const page = await s.page(['fxextra.js', 'engine.js', 'tools.js', 'model.js',
    { content: 'window.invariants = ' + invariants.toString() }]);
  const texts = mutated(60, 21);
  const out = await page.evaluate(([list, show]) => {
    const gl2 = WebGL2RenderingContext.prototype;
    let live = 0;
    const mk = gl2.createTexture;
    const rm = gl2.deleteTexture;
    gl2.createTexture = function () { live++; return mk.call(this); };
    gl2.deleteTexture = function (t) { if (t) live--; return rm.call(this, t); };
    const cv = document.createElement('canvas');
    document.body.appendChild(cv);
    const errors = [];
    const E = QZ.createEngine(cv, { onError: (m) => errors.push(m) });
    const pv = document.createElement('canvas').getContext('2d');
    const B = { desk: true, src: (p) => 'file://' + p };
    const M = QZModel({ QZ, QZB: B, QZTools, uid: () => Math.random().toString(36).slice(2, 10), now: () => Date.now() });
    const keys = [Object.keys(QZ.FX).filter((k) => k !== 'none'), Object.keys(QZ.GENS)];
    const bad = [];
    for (const [i, text] of list.entries()) {
      const S = M.revive(JSON.parse(text)) || M.defaults();
      S.res = [64, 36];
      try {
        E.setState(S);
        E.frame(0.016, Date.now(), pv);
        E.frame(0.016, Date.now() + 16, null);
        const back = JSON.parse(M.serialize(S));
        const broken = invariants(back, ...keys);
        if (broken.length) bad.push([i, broken]);
      } catch (e) {
        bad.push([i, String(e)]);
      }
    }
    // No selection with a preview canvas.
    const S = M.revive(JSON.parse(show));
    delete S.sel;
    let noSel = 'ok';
    try { E.setState(S); E.frame(0.016, Date.now(), pv); } catch (e) { noSel = String(e); }
    // A group's two targets go when it leaves the show.
    const G = M.revive(JSON.parse(show));
    E.setState(G);
    E.frame(0.016, Date.now(), null);
    const withGroup = live;
    for (const l of G.L) l.group = null;
    G.groups = [];
    E.setState(G);
    E.frame(0.016, Date.now(), null);
    return { bad, noSel, freed: withGroup - live, errors };
  }, [texts, JSON.stringify(base())]);
  assert.deepEqual(out.bad, []);
  assert.equal(out.noSel, 'ok');
  assert.equal(out.freed, 2);
  assert.deepEqual(page.errors, []);
  await page.close();
});

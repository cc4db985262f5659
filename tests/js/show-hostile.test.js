'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { control, T0 } = require('./lib/control');
const { table, mutated, invariants, base } = require('./lib/hostile');
const { plain } = require('./lib/scripts');

const IDS = ['toast', 'dots', 'bdots', 'fps', 'actInfo', 'clock', 'pos'];

// A control window started on the saved text, with timers under the test's
// control.
function startOn(t, text) {
  const w = control({ ids: IDS, storage: text == null ? {} : { 'trelvix-v7': text } });
  w.app.start();
  w.toast = w.doc.getElementById('toast');
  w.keys = (S) => {
    const fx = Object.keys(w.ctx.QZ.FX).filter((k) => k !== 'none');
    return invariants(S, fx, Object.keys(w.ctx.QZ.GENS));
  };
  return w;
}

// revive -> frames -> launches -> autosave -> invariants, for one saved text.
function exercise(t, text, label) {
  const w = startOn(t, text);
  const { app, frame, storage, keys, toast } = w;
  const S = app.state();
  assert.deepEqual(keys(S), [], label + ': after start');
  let now = T0;
  const frames = (n, step) => { for (let i = 0; i < n; i++) { now += step; frame(now); } };
  frames(3, 16);
  for (let li = 0; li < S.L.length; li++) for (let ci = 0; ci < S.cols; ci++) app.trig(li, ci);
  app.trigCol(1);
  frames(40, 250); // ten seconds: every quantised launch and autopilot step is due
  assert.equal(app.pending.size, 0, label + ': every waiting launch fired');
  app.select(0, 0);
  app.stopAll();
  app.addLayer();
  app.duplicateLayer(0);
  app.addBank();
  app.addCol();
  frames(3, 16);
  assert.ok(!/^Falló/.test(toast.textContent), label + ': ' + toast.textContent);
  const before = storage.writes.length;
  app.commit();
  t.mock.timers.tick(300);
  assert.equal(storage.writes.length, before + 1, label + ': autosave written');
  const saved = JSON.parse(storage.writes.at(-1)[1]);
  assert.deepEqual(keys(app.state()), [], label + ': after use');
  assert.deepEqual(keys(saved), [], label + ': autosave');
  assert.equal(app.revive(saved), true, label + ': the autosave loads again');
  return w;
}

test('known-bad saves: the window starts, runs, launches and autosaves a sound show', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  for (const [name, text] of table()) exercise(t, text, name);
});

test('mutated saves keep every invariant through revive, frames, launches and autosave', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const texts = mutated(300, 14);
  for (const [i, text] of texts.entries()) exercise(t, text, 'mutation ' + i + ' ' + text.slice(0, 0));
});

test('what each bad save becomes', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const cases = new Map(table());
  const on = (name) => startOn(t, cases.get(name)).app.state();

  let S = on('a null bank');
  assert.deepEqual(plain([S.L[0].id, S.banks]), ['la', [{ name: 'Banco 1' }]], 'the show is kept, the bank repaired');
  S = on('banks that are not records');
  assert.deepEqual(plain(S.banks.map((b) => b.name)), ['Banco 1', 'Banco 2', 'Banco 3', 'Banco 4']);
  for (const k of ['constructor', 'toString', '__proto__']) {
    S = on('clip kind ' + k);
    assert.deepEqual(plain([S.L[0].banks[0][1], S.L[0].act]), [null, null], k);
  }
  for (const name of ['cues nested 200000 deep', 'a layer nested 5000 deep', 'seventeen layers']) {
    S = on(name);
    assert.deepEqual(plain(S.L.map((l) => l.name)), ['Layer 1', 'Layer 2', 'Layer 3', 'Layer 4'], name + ': a new show');
  }
  for (const v of ['"x"', '3', '-1', '"4"', 'null', '1e400', '[]']) assert.equal(on('snap ' + v).snap, 0, v);
  for (const v of ['"abc"', '-4', '0.5', '7', 'true']) assert.equal(on('every ' + v).L[0].every, 0, v);
  S = on('ids that are not texts');
  assert.equal(typeof S.L[0].id, 'string');
  assert.deepEqual(plain(S.groups), [], 'a group without a text id is dropped');
  S = on('__proto__ keys in records');
  assert.deepEqual([S.L[0].op, S.L[0].x, S.L[0].banks[0][0].sp, S.snap], [0.4, undefined, 1, 0]);
  assert.equal(JSON.parse(JSON.stringify(S)).L[0].op, 0.4);
  const w = startOn(t, cases.get('eight unused groups'));
  S = w.app.state();
  assert.deepEqual(plain(S.groups.map((g) => g.id)), ['g1']);
  S.selL = 1;
  w.app.setGroup('new');
  assert.deepEqual(plain(S.groups.map((g) => g.name)), ['Grupo 1', 'Grupo 2'], 'a new group can be made');
  S = on('an old effect with m and a non-object an');
  assert.deepEqual(JSON.parse(JSON.stringify(S.L[0].fx)), [{ t: 'kal', a: 0, an: { a: { m: 5, b: 1, to: 0.8 } } }]);
  S = on('animation maps that are not records');
  assert.deepEqual(JSON.parse(JSON.stringify([S.L[0].an, S.L[0].banks[0][0].an, S.groups[0].an])), [{}, {}, {}]);
});

test('duplicate ids are made unique: a quantised launch stays in its own layer', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  for (const name of ['duplicate layer ids', 'duplicate clip ids across layers']) {
    const { app, frame } = startOn(t, new Map(table()).get(name));
    const S = app.state();
    S.L[0].auto = 0;
    assert.notEqual(S.L[0].id, S.L[1].id);
    const before = S.L[0].act;
    app.trig(1, 1);
    frame(T0 + 2100);
    assert.equal(S.L[0].act, before, name + ': layer 0 untouched');
    assert.equal(S.L[1].act, S.L[1].banks[0][1].id, name + ': layer 1 launched');
  }
});

test('launching an id the layer does not hold does nothing', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const { app } = startOn(t, JSON.stringify(base()));
  const S = app.state();
  const was = JSON.stringify(S);
  for (const snap of [0, 4]) {
    S.snap = snap;
    app.go(S.L[0], 'c5');
    app.queue(S.L[0], 'c5');
    app.go(S.L[1], 'nadie');
    assert.equal(app.pending.size, 0);
  }
  S.snap = 0;
  assert.equal(JSON.stringify(S), was);
});

test('addFx takes only real effect keys', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const { app, toast } = startOn(t, null);
  const S = app.state();
  for (const key of ['nope', 'none', 'constructor', '__proto__', 'toString', '', null, 3]) {
    app.addFx('g', key);
    assert.equal(S.fx.length, 0, String(key));
  }
  assert.equal(toast.textContent, '');
  app.addFx('g', 'kal');
  assert.deepEqual(plain(S.fx.map((e) => e.t)), ['kal']);
});

test('an autosave that cannot be written is reported once, then written once the show is sound', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const { app, storage, toast } = startOn(t, null);
  const S = app.state();
  const saves = () => storage.writes.filter(([k]) => k === 'trelvix-v7').length;
  const loop = { id: 'x' };
  loop.self = loop;
  S.cues.push(loop);
  app.commit();
  t.mock.timers.tick(300);
  assert.equal(toast.textContent, 'No se pudo hacer el autoguardado del show.');
  toast.textContent = '';
  app.commit();
  t.mock.timers.tick(300);
  assert.equal(toast.textContent, '', 'reported once');
  assert.equal(saves(), 0);
  S.cues.pop();
  app.commit();
  t.mock.timers.tick(300);
  assert.equal(saves(), 1);
});

test('engine helpers: progress of a layer without a start is complete', () => {
  const { ctx } = control();
  const l = { banks: [[]], act: null, tr: { t: 1, d: 0.5 } };
  assert.equal(ctx.QZ.progress(l, T0), 1);
  assert.equal(ctx.QZ.progress(Object.assign(l, { start: T0 - 250 }), T0), 0.5);
});

test('screen hooks and module names are fixed: an unknown name throws', () => {
  const { app } = control();
  assert.throws(() => app.redraw('renderNada'), /renderNada/);
  assert.throws(() => { app.mods.nada = {}; }, TypeError);
  assert.throws(() => { app.ui.nada = () => {}; }, TypeError);
  app.ui.renderDeck = () => 'ok';
  assert.equal(app.redraw('renderDeck'), 'ok');
  assert.equal(app.redraw('renderBanks'), undefined, 'a hook not filled yet is skipped');
});

'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { control, T0 } = require('./lib/control');
const { plain } = require('./lib/scripts');

function started() {
  const w = control();
  w.app.start();
  w.S = w.app.state();
  w.toasts = () => w.doc.getElementById('toast').textContent;
  return w;
}

// Each case brings a show to its limit, then asks once more: the message
// shows and the show does not change.
test('limits: a message and no change', () => {
  const fill = (n, f) => { for (let i = 0; i < n; i++) f(); };
  const cases = [
    ['17th bank', (a) => fill(15, a.addBank), (a) => a.addBank(), 'Máximo 16 bancos.'],
    ['17th layer', (a) => fill(12, () => a.addLayer()), (a) => a.addLayer(), 'Máximo 16 layers.'],
    ['17th layer by copy', (a) => fill(12, () => a.addLayer()), (a) => a.duplicateLayer(0), 'Máximo 16 layers.'],
    ['the only layer', (a, S) => S.L.splice(1), (a) => a.delLayer(0), 'Debe quedar al menos un layer.'],
    ['101st column', (a) => fill(92, a.addCol), (a) => a.addCol(), 'Máximo 100 columnas.'],
    ['fewer than 4 columns', (a, S) => { S.L.forEach((l) => l.banks[0].fill(null)); fill(4, a.delCol); }, (a) => a.delCol(), 'Mínimo 4 columnas.'],
    ['last column holds a clip in a bank not shown', (a, S) => { a.addBank(); S.L[3].banks[1][7] = a.gen('plasma'); a.setBank(0); },
      (a) => a.delCol(), 'La columna 8 tiene clips en algún banco; quítalos primero.'],
    ['9th group', (a, S) => { fill(7, () => a.addLayer()); S.L.forEach((l, i) => { S.selL = i; if (i < 8) a.setGroup('new'); }); S.selL = 9; },
      (a) => a.setGroup('new'), 'Máximo 8 grupos.'],
    ['no clip in the cell', (a, S) => { S.sel = { li: 3, ci: 0 }; }, (a) => a.addFx('c', 'kal'), 'Primero selecciona un clip.'],
    ['no group', () => {}, (a) => a.addFx('gr', 'kal'), 'Primero selecciona un clip.'],
    ['13th effect', (a) => fill(12, () => a.addFx('g', 'hue')), (a) => a.addFx('g', 'kal'), 'Máximo 12 efectos en el mismo lugar.'],
  ];
  for (const [name, prepare, ask, message] of cases) {
    const { app, S, toasts } = started();
    prepare(app, S);
    const before = app.serialize();
    ask(app);
    assert.equal(toasts(), message, name);
    assert.equal(app.serialize(), before, name);
  }
});

test('banks: add makes it current, delete forgets its clips', () => {
  const { app, S, toasts } = started();
  app.addBank();
  assert.deepEqual([S.banks.length, S.banks[1].name, S.bank], [2, 'Banco 2', 1]);
  for (const l of S.L) assert.deepEqual(plain(l.banks[1]), new Array(8).fill(null));
  const c = app.gen('fuego');
  S.L[2].banks[1][0] = c;
  app.go(S.L[2], c.id);
  S.L[1].prev = null;
  app.addBank();
  app.setBank(1);
  S.snap = 4;
  app.trig(2, 0);
  app.delBank();
  assert.deepEqual([S.banks.length, S.bank, S.L[2].act, S.L[2].banks.length], [2, 1, null, 2]);
  assert.equal(app.pending.size, 0, 'its waiting launches go too');
  assert.equal(S.banks[1].name, 'Banco 3');
  app.delBank();
  assert.deepEqual([S.banks.length, S.bank], [1, 0], 'the last bank deleted: the new last becomes current');
  app.delBank();
  assert.equal(S.banks.length, 1, 'never below one bank');
  assert.equal(toasts(), '');
});

test('new layer names follow the highest "Layer n"', () => {
  const cases = [
    [['Layer 1', 'Layer 7', 'Intro'], 'Layer 8'],
    [['Intro', 'Fondo'], 'Layer 1'],
    [['Layer 2', 'Layer 10', 'Layer x', 'Layer 3 copia'], 'Layer 11'],
  ];
  for (const [names, want] of cases) {
    const { app, S } = started();
    S.L.splice(names.length);
    names.forEach((n, i) => { S.L[i].name = n; });
    app.addLayer();
    assert.equal(S.L[S.L.length - 1].name, want);
  }
});

test('add a layer: on top or at a place, selected, one row per bank', () => {
  const { app, S } = started();
  app.addBank();
  app.addLayer(1);
  const l = S.L[1];
  assert.deepEqual([l.name, l.banks.length, l.banks[1].length, S.selL, S.sel.li, S.sel.ci], ['Layer 5', 2, 8, 1, 1, 0]);
  app.addLayer();
  assert.equal(S.selL, 5);
});

test('delete a layer: undo step first, its clips forgotten, message after', () => {
  const { app, S, toasts } = started();
  const order = [];
  app.mods.edit = { flush: () => order.push('flush'), record: () => order.push('record') };
  S.snap = 8;
  app.trig(1, 2);
  S.selL = 3;
  S.sel = { li: 3, ci: 2 };
  const kept = S.L[3].id;
  S.L[1].group = 'g';
  S.groups.push({ id: 'g', name: 'Grupo 1', op: 1, bl: 0, an: {}, fx: [] });
  app.delLayer(1);
  assert.deepEqual(order, ['record', 'flush', 'record'], 'the launch, the closed step, the deletion');
  assert.equal(S.L.length, 3);
  assert.equal(app.pending.size, 0);
  assert.deepEqual([S.L[S.selL].id, S.sel.li, S.sel.ci], [kept, 2, 2], 'the selection stays on the same layer');
  assert.equal(S.groups.length, 0, 'a group only this layer used goes with it');
  assert.equal(toasts(), 'Se eliminó Layer 2. Con Ctrl+Z lo recuperas.');
});

test('move a layer keeps the selection on the same layers', () => {
  const { app, S } = started();
  const ids = S.L.map((l) => l.id);
  S.selL = 0;
  S.sel = { li: 2, ci: 5 };
  app.moveLayerTo(0, 3);
  assert.deepEqual(plain(S.L.map((l) => l.id)), [ids[1], ids[2], ids[3], ids[0]]);
  assert.deepEqual([S.selL, S.sel.li, S.sel.ci], [3, 1, 5]);
  app.moveLayer(-1);
  assert.deepEqual([S.L[2].id, S.selL], [ids[0], 2]);
  for (const [from, to] of [[0, 0], [9, 1], [1, 4], [1, -1]]) {
    const before = app.serialize();
    app.moveLayerTo(from, to);
    assert.equal(app.serialize(), before, `${from} -> ${to}`);
  }
});

test('duplicate a layer: the copy goes above, off air, with fresh clip ids', () => {
  const { app, S } = started();
  S.selL = 3;
  S.L[3].banks[0][0] = app.gen('plasma');
  const top = S.L[3];
  S.L[3].act = S.L[3].banks[0][0].id;
  S.L[3].fx.push({ t: 'kal', a: 0.5, an: {} });
  S.L[3].to = ['2'];
  app.duplicateLayer(3);
  const copy = S.L[4];
  assert.deepEqual([copy.name, copy.act, copy.prev, S.L.length, S.selL], ['Layer 4 copia', null, null, 5, 3]);
  assert.notEqual(copy.id, top.id);
  assert.notEqual(copy.banks[0][0].id, top.banks[0][0].id);
  assert.deepEqual([copy.fx[0].t, copy.to[0], copy.banks[0][0].g], ['kal', '2', 'plasma']);
  app.go(copy, copy.banks[0][0].id);
  assert.equal(top.act, top.banks[0][0].id, 'the source is not affected');
  copy.fx[0].a = 1;
  assert.equal(top.fx[0].a, 0.5, 'a deep copy');
});

test('columns: add pads every row of every bank; remove moves the selection in', () => {
  const { app, S } = started();
  app.addBank();
  app.addCol();
  assert.equal(S.cols, 9);
  for (const l of S.L) for (const row of l.banks) assert.equal(row.length, 9);
  S.sel = { li: 0, ci: 8 };
  app.delCol();
  assert.deepEqual([S.cols, S.sel.ci], [8, 7]);
  for (const l of S.L) for (const row of l.banks) assert.equal(row.length, 8);
});

test('groups: a new group per call, kept while a layer uses it', () => {
  const { app, S } = started();
  S.selL = 0;
  S.L[0].bl = 4;
  app.setGroup('new');
  const g = S.groups[0];
  assert.deepEqual({ ...g, id: 'x', an: {}, fx: [] }, { id: 'x', name: 'Grupo 1', op: 1, bl: 4, byp: false, solo: false, an: {}, fx: [] });
  S.selL = 1;
  app.setGroup(g.id);
  S.selL = 2;
  app.setGroup('new');
  assert.equal(S.groups[1].name, 'Grupo 2');
  S.selL = 0;
  app.setGroup('');
  assert.deepEqual([S.L[0].group, S.groups.length], [null, 2], 'another layer still uses the group');
  S.selL = 1;
  app.setGroup('');
  assert.deepEqual(plain(S.groups.map((x) => x.name)), ['Grupo 2'], 'the last layer leaving deletes it');
  S.selL = 3;
  app.setGroup('new');
  assert.equal(S.groups[1].name, 'Grupo 1', 'the smallest free number');
  assert.equal(app.groupOf(3), S.groups[1]);
  assert.equal(app.groupOf(0), null);
});

test('a refused ninth group redraws the inspector so its selector shows the old group', () => {
  const { app, S, toasts } = started();
  for (let i = 0; i < 8; i++) S.groups.push({ id: 'g' + i, name: 'Grupo ' + (i + 1), op: 1, bl: 0, an: {}, fx: [] });
  S.L[0].group = 'g3';
  let redrawn = 0;
  app.ui.renderProps = () => redrawn++;
  S.selL = 0;
  app.setGroup('new');
  assert.deepEqual([toasts(), redrawn, S.L[0].group, S.groups.length], ['Máximo 8 grupos.', 1, 'g3', 8]);
});

test('effect lists: the place, the selection and the message', () => {
  const { app, S, toasts } = started();
  S.L[1].group = 'g';
  S.groups.push({ id: 'g', name: 'Grupo 1', op: 1, bl: 0, an: {}, fx: [] });
  const cases = [
    [['g', 'kal'], () => S.fx, 'Caleidoscopio agregado a la composición.'],
    [['l', 'mir', 3], () => S.L[3].fx, 'Espejo agregado a Layer 4.'],
    [['l', 'pix', 2, 5], () => S.L[2].fx, 'Pixelar agregado a Layer 3.'],
    [['c', 'rgb', 1, 2], () => S.L[1].banks[0][2].fx, 'Separación RGB agregado a el clip.'],
    [['c', 'inv'], () => S.L[1].banks[0][2].fx, 'Invertir agregado a el clip.'],
    [['gr', 'glow'], () => S.groups[0].fx, 'Resplandor agregado a Grupo 1.'],
  ];
  for (const [args, list, message] of cases) {
    app.addFx(...args);
    assert.deepEqual({ ...list().at(-1), an: {} }, { t: args[1], a: 0.5, an: {} });
    assert.equal(toasts(), message);
  }
  assert.deepEqual([S.selL, S.sel.li, S.sel.ci], [1, 1, 2]);
  assert.equal(app.fxList('l', 3), S.L[3].fx);
  assert.equal(app.fxList('c', 0, 7), null);
  assert.equal(app.fxList('gr', 0), null);
  assert.equal(app.fxList('x'), null);
});

test('removing a column that is empty everywhere, and renderAll redraws every pane', () => {
  const { app } = started();
  const calls = [];
  for (const h of ['renderBanks', 'renderDeck', 'renderProps', 'renderDual']) app.ui[h] = () => calls.push(h);
  app.delCol();
  assert.deepEqual(calls, ['renderBanks', 'renderDeck', 'renderProps', 'renderDual']);
  assert.equal(app.state().t0, T0);
});

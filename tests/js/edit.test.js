'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { control, T0 } = require('./lib/control');
const { plain } = require('./lib/scripts');

// A started control window with its edit module; timers under the test's control.
function started(t) {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const w = control({ ids: ['toast', 'undoBtn', 'redoBtn'] });
  w.app.start();
  w.S = w.app.state();
  w.edit = w.app.mods.edit;
  w.toast = w.doc.getElementById('toast');
  w.id = (li, ci) => w.S.L[li].banks[w.S.bank][ci].id;
  w.change = (f) => { f(w.S); w.app.commit(); };
  return w;
}

test('changes within 450 ms of each other are one step; 451 ms apart are two', (t) => {
  for (const [gap, steps] of [[449, 1], [451, 2]]) {
    const { S, edit, change } = started(t);
    change((s) => { s.L[0].op = 0.5; });
    t.mock.timers.tick(gap);
    change((s) => { s.L[0].op = 0.4; });
    t.mock.timers.tick(450);
    assert.equal(edit.depth().past, steps, 'gap ' + gap);
    edit.undo();
    assert.equal(S.L[0].op, steps === 1 ? 1 : 0.5, 'gap ' + gap);
    t.mock.timers.reset();
  }
});

test('at most 60 steps; undo and redo with nothing left say so; buttons follow', (t) => {
  const { S, edit, change, toast, doc } = started(t);
  const undoBtn = doc.getElementById('undoBtn');
  const redoBtn = doc.getElementById('redoBtn');
  assert.deepEqual([undoBtn.disabled, redoBtn.disabled], [true, true]);
  for (let i = 1; i <= 61; i++) { change((s) => { s.L[0].name = 'N' + i; }); edit.flush(); }
  assert.equal(edit.depth().past, 60);
  assert.deepEqual([undoBtn.disabled, redoBtn.disabled], [false, true]);
  for (let i = 0; i < 60; i++) edit.undo();
  assert.equal(S.L[0].name, 'N1', 'the first edit is beyond the history');
  assert.deepEqual([undoBtn.disabled, redoBtn.disabled], [true, false]);
  edit.undo();
  assert.equal(toast.textContent, 'No hay nada que deshacer.');
  edit.redo();
  assert.equal(S.L[0].name, 'N2');
  change((s) => { s.L[0].name = 'otro'; });
  edit.redo();
  assert.equal(toast.textContent, 'No hay nada que rehacer.', 'an edit after an undo empties the redo list');
  assert.equal(S.L[0].name, 'otro');
});

test('what is on air, tempo, blackout, crossfader and the like make no step', (t) => {
  const ops = [
    ['launch', (w) => w.app.trig(0, 2)],
    ['stop all', (w) => w.app.stopAll()],
    ['select', (w) => w.app.select(1, 1)],
    ['bank', (w) => { w.app.addBank(); w.edit.reset(); w.app.setBank(0); }],
    ['snap', (w) => w.app.setSnap(4)],
    ['tempo', (w) => w.change((s) => { s.bpm = 133; s.t0 = T0 + 5; })],
    ['blackout, master, crossfader', (w) => w.change((s) => { s.black = true; s.master = 0.3; s.xfade = 0.6; s.xtype = 3; })],
    ['knob value', (w) => w.change((s) => { s.knobs[2].v = 0.9; })],
    ['mode, mute, volume, looks, grade', (w) => w.change((s) => {
      Object.assign(s, { mode: 'prev', mute: true, vol: 0.2, looks: [], grade: { k: 'none' } });
    })],
    ['a video seek', (w) => w.change((s) => { s.L[0].banks[0][0].seek = { f: 0.5, n: 1 }; })],
  ];
  for (const [name, op] of ops) {
    const w = started(t);
    op(w);
    t.mock.timers.tick(1000);
    w.edit.flush();
    assert.equal(w.edit.depth().past, 0, name);
    t.mock.timers.reset();
  }
});

test('restore keeps what is on air; an undone deletion comes back off air; pending launches dropped', (t) => {
  const { app, S, edit, change, id, clock } = started(t);
  const plasma = id(0, 0);
  change((s) => { s.L[0].name = 'Fondo'; s.knobs[0].name = 'Brillo'; s.kit.moment = 2; });
  edit.flush();
  clock.t = T0 + 5000;
  app.go(S.L[0], id(0, 3));
  const onAir = [S.L[0].act, S.L[0].start, S.L[1].act, S.L[1].start];
  S.knobs[0].v = 0.7;
  edit.undo();
  assert.deepEqual([S.L[0].name, S.knobs[0].name, S.knobs[0].v, S.kit.moment], ['Layer 1', 'Perilla 1', 0.7, -1]);
  assert.deepEqual([S.L[0].act, S.L[0].start, S.L[1].act, S.L[1].start], onAir, 'on-air clips and starts kept');

  const gone = S.L[1];
  app.delLayer(1);
  S.snap = 4;
  app.queue(S.L[0], plasma);
  assert.equal(app.pending.size, 1);
  clock.t = T0 + 9000;
  edit.undo();
  assert.equal(app.pending.size, 0, 'waiting launches are dropped');
  assert.deepEqual([S.L.length, S.L[1].id, S.L[1].act, S.L[1].start], [4, gone.id, null, T0 + 9000]);
  assert.deepEqual([S.L[0].act, S.L[0].start], onAir.slice(0, 2));

  // A clip that the restored layer does not hold takes the layer off air.
  change((s) => { s.L[0].banks[0][4] = null; });
  edit.flush();
  app.go(S.L[0], null);
  edit.undo();
  app.go(S.L[0], id(0, 4));
  edit.redo();
  assert.equal(S.L[0].act, null);
});

test('clipboard: copy, cut, paste, duplicate and their messages', (t) => {
  const { app, S, edit, toast, id } = started(t);
  edit.paste(2, 0);
  assert.equal(toast.textContent, 'Primero copia un clip.');
  assert.equal(edit.copy(2, 0), false, 'an empty cell copies nothing');
  edit.copy(0, 1);
  assert.equal(toast.textContent, 'Copiado: Túnel'.replace('Túnel', app.clipName(S.L[0].banks[0][1])));
  const onAir = S.L[1].act;
  edit.paste(1, 0);
  assert.equal(S.L[1].act, null, 'pasting over the on-air clip takes the layer off air');
  assert.notEqual(S.L[1].banks[0][0].id, id(0, 1));
  assert.equal(S.L[1].banks[0][0].g, S.L[0].banks[0][1].g);
  assert.deepEqual(plain(S.sel), { li: 1, ci: 0 });
  assert.ok(onAir);

  edit.duplicate(0, 7);
  assert.equal(S.L[0].banks[0][7], null, 'an empty cell duplicates nothing');
  S.L[0].banks[0][7] = app.gen('flash');
  edit.duplicate(0, 7);
  assert.equal(S.L[0].banks[0][5].g, 'flash', 'from the last column: the first free cell');
  S.L[0].banks[0][6] = app.gen('flash');
  const full = JSON.stringify(S.L[0]);
  edit.duplicate(0, 0);
  assert.equal(toast.textContent, 'No hay celdas libres en ese layer.');
  assert.equal(JSON.stringify(S.L[0]), full);

  edit.cut(1, 1);
  assert.equal(S.L[1].banks[0][1], null);
  edit.paste(3, 3);
  assert.equal(S.L[3].banks[0][3].g, 'barras');
});

test('effect clipboard: room left decides what fits', (t) => {
  const { app, S, edit, toast } = started(t);
  edit.copyFx([]);
  assert.equal(toast.textContent, 'No hay efectos que copiar.');
  edit.pasteFx(S.fx);
  assert.equal(toast.textContent, 'Primero copia efectos.');
  const five = ['kal', 'mir', 'hue', 'kal', 'mir'].map((t2) => ({ t: t2, a: 0.5, an: {} }));
  edit.copyFx(five);
  assert.equal(toast.textContent, '5 efecto(s) copiado(s).');
  edit.pasteFx(null);
  assert.equal(toast.textContent, 'Primero selecciona un clip.');
  for (const [have, fits, msg] of [[0, 5, 'Efectos pegados.'], [7, 5, 'Efectos pegados.'], [10, 2, 'Solo cabían 2 efectos.'],
    [12, 0, 'Solo cabían 0 efectos.']]) {
    const list = Array.from({ length: have }, () => ({ t: 'hue', a: 0.5, an: {} }));
    edit.pasteFx(list);
    assert.equal(list.length, have + fits);
    assert.equal(toast.textContent, msg);
  }
  assert.ok(app);
});

test('moving clips: within a layer stays on air, across layers both go off; Ctrl copies', (t) => {
  const { S, edit, id } = started(t);
  const plasma = id(0, 0);
  edit.move({ li: 0, ci: 0 }, { li: 0, ci: 6 }, false);
  assert.deepEqual([S.L[0].banks[0][6].id, S.L[0].banks[0][0], S.L[0].act], [plasma, null, plasma]);
  const anillos = id(1, 0);
  edit.move({ li: 0, ci: 6 }, { li: 1, ci: 0 }, false);
  assert.deepEqual([S.L[1].banks[0][0].id, S.L[0].banks[0][6].id, S.L[0].act, S.L[1].act], [plasma, anillos, null, null]);
  edit.move({ li: 1, ci: 0 }, { li: 2, ci: 2 }, true);
  assert.equal(S.L[1].banks[0][0].id, plasma, 'the source stays');
  assert.notEqual(S.L[2].banks[0][2].id, plasma);
  assert.equal(S.L[2].banks[0][2].g, 'plasma');
});

test('a structure step never holds seek, act, prev or start', () => {
  const { ctx } = control();
  const S = { kit: {}, knobs: [{ name: 'a', v: 1 }], cols: 4, banks: [{ name: 'B' }], groups: [], fx: [], cues: [], res: [1, 2],
    L: [{ id: 'l', act: 'c', prev: 'd', start: 5, banks: [[{ id: 'c', seek: { f: 1, n: 2 } }]] }] };
  const step = JSON.parse(ctx.QZEdit.structure(S));
  assert.deepEqual(Object.keys(step), ['kitShow', 'logo', 'knobNames', 'cols', 'banks', 'groups', 'fx', 'cues', 'res', 'L']);
  assert.deepEqual(step.L, [{ id: 'l', banks: [[{ id: 'c' }]] }]);
  assert.deepEqual(S.L[0].banks[0][0].seek, { f: 1, n: 2 }, 'the show keeps its seek');
});

test('undo and redo across banks: changed rows come back, rows alike in both steps stay the show\'s own', (t) => {
  const { app, S, edit, change } = started(t);
  for (let b = 0; b < 3; b++) app.addBank();
  app.setBank(0);
  edit.reset();
  const other = S.L[1].banks[2];
  change((s) => { s.L[0].banks[3][5] = app.gen('plasma'); s.L[0].banks[3][5].s = 2; });
  change((s) => { s.L[2].banks[1][0] = app.gen('tunel'); });
  t.mock.timers.tick(450);
  const row = S.L[0].banks[3];
  edit.undo();
  assert.equal(S.L[0].banks[3][5], null);
  assert.equal(S.L[2].banks[1][0], null);
  assert.equal(S.L[1].banks[2], other, 'an unchanged row is not read back');
  assert.notEqual(S.L[0].banks[3], row);
  edit.redo();
  assert.deepEqual([S.L[0].banks[3][5].g, S.L[0].banks[3][5].s, S.L[2].banks[1][0].g], ['plasma', 2, 'tunel']);
  // A change made while the restored show is current is a new step over it.
  change((s) => { s.L[0].banks[3][5].s = 3; });
  edit.undo();
  assert.equal(S.L[0].banks[3][5].s, 2);
  assert.equal(edit.depth().future, 1);
});

test('the undo button acts as soon as a clip is deleted, before the step is taken', (t) => {
  const { S, edit, doc, app } = started(t);
  const undoBtn = doc.getElementById('undoBtn');
  const id = S.L[0].banks[0][1].id;
  t.mock.timers.tick(450); // what start-up committed settles
  assert.equal(undoBtn.disabled, true);
  app.trig(0, 2);
  assert.equal(undoBtn.disabled, true, 'a launch is no change');
  app.removeClip(0, 1);
  assert.equal(undoBtn.disabled, false);
  assert.equal(edit.depth().past, 0, 'no step yet');
  edit.undo();
  assert.equal(S.L[0].banks[0][1].id, id);
  assert.deepEqual([undoBtn.disabled, doc.getElementById('redoBtn').disabled], [true, false]);
});

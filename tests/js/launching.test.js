'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { control, rng, T0 } = require('./lib/control');

// A started control window on a new show: layer 0 holds plasma, tunel,
// retro, estrellas, flor with plasma on air; layer 1 anillos, barras, flash.
function started(opts) {
  const w = control(opts);
  w.app.start();
  w.S = w.app.state();
  w.id = (li, ci) => w.S.L[li].banks[w.S.bank][ci].id;
  return w;
}

test('quantised launch times: the next multiple of the snap from the beat origin', () => {
  const { app, clock, S, id } = started();
  const cases = [
    // bpm, snap, ms after t0 when asked, ms after t0 of the launch
    [120, 4, 11900, 12000],
    [120, 4, 14000, 14000],
    [120, 4, 14001, 16000],
    [120, 1, 14001, 14500],
    [120, 8, 100, 4000],
    [128, 4, 1, 1875],
    [90, 1, 0, 0],
    [90, 1, 1, 666.6666666666666],
  ];
  for (const [bpm, snap, ask, want] of cases) {
    Object.assign(S, { bpm, snap, t0: T0 });
    clock.t = T0 + ask;
    app.queue(S.L[0], id(0, 1));
    const got = app.pending.get(S.L[0].id).at - T0;
    assert.ok(Math.abs(got - want) < 1e-3, `${bpm} BPM, snap ${snap}, at +${ask}: ${got}`);
  }
});

test('at 120 BPM with snap 4 a launch fires on the bar line with start exactly on it', () => {
  const { app, S, id, clock, frame, QZB, engine } = started();
  S.snap = 4;
  QZB.handlers['qz-hello']({ label: 'output-disp-1' });
  frame(T0 + 16);
  const plasma = id(0, 0);
  clock.t = T0 + 10000 + 1900; // 1.9 s after a bar line
  app.trig(0, 2);
  assert.equal(S.L[0].act, plasma, 'nothing changes before the bar');
  frame(T0 + 11990);
  assert.equal(S.L[0].act, plasma);
  const sent = QZB.emits.length;
  frame(T0 + 12007);
  assert.deepEqual([S.L[0].act, S.L[0].prev, S.L[0].start], [id(0, 2), plasma, T0 + 12000]);
  assert.equal(app.pending.size, 0);
  const states = QZB.emits.slice(sent).filter(([n]) => n === 'qz-state');
  assert.equal(states.length, 1, 'the same frame broadcasts the launch');
  assert.equal(states[0][1].L[0].start, T0 + 12000);
  assert.equal(engine.states.at(-1).L[0].act, id(0, 2));
});

test('a request exactly on a bar line fires on the next frame with that instant', () => {
  const { app, S, id, clock, frame } = started();
  S.snap = 4;
  frame(T0 + 16);
  clock.t = T0 + 14000;
  app.trig(0, 3);
  assert.equal(app.pending.get(S.L[0].id).at, T0 + 14000);
  frame(T0 + 14016);
  assert.deepEqual([S.L[0].act, S.L[0].start], [id(0, 3), T0 + 14000]);
});

test('two quick launches in one layer before the bar: only the second goes on air', () => {
  const { app, S, id, clock, frame } = started();
  S.snap = 4;
  clock.t = T0 + 500;
  app.trig(0, 1);
  clock.t = T0 + 900;
  app.trig(0, 2);
  frame(T0 + 2001);
  assert.equal(S.L[0].act, id(0, 2));
  assert.equal(S.L[0].prev, id(0, 0));
});

test('toggle mode: the waiting launch decides what is current', () => {
  const { app, S, id, clock, frame } = started();
  const c = S.L[0].banks[0][1];
  c.trg = 1;
  // Immediate: on, then off.
  app.trig(0, 1);
  assert.equal(S.L[0].act, c.id);
  app.trig(0, 1);
  assert.equal(S.L[0].act, null);
  assert.equal(S.L[0].prev, c.id);
  app.trig(0, 1);
  assert.equal(S.L[0].act, c.id);

  // Quantised: clicked again it goes off at the next instant; clicked again
  // before that instant it is queued on again.
  S.snap = 4;
  clock.t = T0 + 300;
  app.trig(0, 1);
  assert.deepEqual({ ...app.pending.get(S.L[0].id) }, { id: null, at: T0 + 2000 });
  app.trig(0, 1);
  assert.deepEqual({ ...app.pending.get(S.L[0].id) }, { id: c.id, at: T0 + 2000 });
  app.trig(0, 1);
  frame(T0 + 2010);
  assert.equal(S.L[0].act, null);
  assert.equal(S.L[0].start, T0 + 2000);
  // Normal clips are always queued on, so a repeat restarts them.
  clock.t = T0 + 2100;
  app.trig(0, 2);
  app.trig(0, 2);
  assert.equal(app.pending.get(S.L[0].id).id, id(0, 2));
});

test('a column launch takes layers with an empty cell off at the launch time', () => {
  const { app, S, id, clock, frame } = started();
  S.snap = 1;
  clock.t = T0 + 100;
  app.trigCol(4);
  assert.deepEqual([S.L[0].act, S.L[1].act], [id(0, 0), id(1, 0)], 'nothing before the beat');
  assert.equal(app.pending.has(S.L[2].id), false, 'a layer already off waits for nothing');
  frame(T0 + 505);
  assert.deepEqual([S.L[0].act, S.L[1].act, S.L[1].prev, S.L[1].start], [id(0, 4), null, id(1, 0), T0 + 500]);
  assert.deepEqual(app.state().sel, S.sel, 'the selection is kept');
  assert.deepEqual([S.sel.li, S.sel.ci], [0, 0]);
});

test('hold mode: on air at once while pressed, off on release', () => {
  const { app, S, id, clock, win } = started();
  S.snap = 8;
  const hold = S.L[1].banks[0][2];
  hold.trg = 2;
  clock.t = T0 + 1234;
  app.press({ button: 0, pointerId: 7 }, 1, 2);
  assert.deepEqual([S.L[1].act, S.L[1].start, S.sel.li, S.sel.ci], [hold.id, T0 + 1234, 1, 2]);
  app.release(7);
  assert.equal(S.L[1].act, null);

  // Another clip launched meanwhile stays on air after the release.
  app.press({ button: 0, pointerId: 8 }, 1, 2);
  app.go(S.L[1], id(1, 1));
  app.release(8);
  assert.equal(S.L[1].act, id(1, 1));

  // Only the primary button, only hold clips.
  app.press({ button: 2, pointerId: 9 }, 1, 2);
  app.press({ button: 0, pointerId: 9 }, 1, 0);
  assert.equal(app.held.size, 0);
  assert.equal(S.L[1].act, id(1, 1));

  // Let go anywhere in the window, or the window losing focus, releases.
  app.press({ button: 0, pointerId: 3 }, 1, 2);
  const up = new Event('pointerup');
  up.pointerId = 3;
  win.dispatchEvent(up);
  assert.equal(S.L[1].act, null);
  const other = S.L[0].banks[0][4];
  other.trg = 2;
  app.press({ button: 0, pointerId: 4 }, 1, 2);
  app.press({ button: 0, pointerId: 5 }, 0, 4);
  win.dispatchEvent(new Event('blur'));
  assert.deepEqual([S.L[0].act, S.L[1].act, app.held.size], [null, null, 0]);
});

test('autopilot steps through the row and wraps around', () => {
  const cases = [
    // auto, on-air column, holds, expected next column
    [1, 0, [], 1],
    [1, 4, [], 0],
    [1, 2, [3], 4],
    [1, 4, [0, 1], 2],
    [2, 0, [], 4],
    [2, 3, [], 2],
    [2, 1, [0], 4],
    [2, 4, [3], 2],
  ];
  for (const [auto, from, holds, want] of cases) {
    const { app, S, id, clock } = started();
    const l = S.L[0];
    Object.assign(l, { auto, every: 4, act: id(0, from), start: T0 });
    for (const h of holds) l.banks[0][h].trg = 2;
    l.banks[0][6] = null;
    clock.t = T0 + 2000;
    app.autopilot(l, clock.t);
    assert.equal(l.act, id(0, want), `auto ${auto} from ${from} holds ${holds}`);
  }
});

test('autopilot leaves a row alone when nothing else can play, and never replaces a hold clip', () => {
  const { app, S, id } = started();
  const l = S.L[2];
  l.banks[0][3] = app.gen('plasma');
  Object.assign(l, { auto: 1, every: 4, act: l.banks[0][3].id, start: T0 });
  app.autopilot(l, T0 + 60000);
  assert.equal(l.act, l.banks[0][3].id);
  const m = S.L[0];
  Object.assign(m, { auto: 3, every: 4, act: id(0, 0), start: T0 });
  m.banks[0][0].trg = 2;
  app.autopilot(m, T0 + 60000);
  assert.equal(m.act, id(0, 0));
  Object.assign(m, { auto: 0 });
  m.banks[0][0].trg = 0;
  app.autopilot(m, T0 + 60000);
  assert.equal(m.act, id(0, 0), 'autopilot off');
});

test('autopilot random never picks the on-air clip', () => {
  const picks = new Set();
  for (const r of [0, 0.2, 0.49, 0.5, 0.74, 0.99]) {
    const ids = rng(3);
    let pick = null;
    const { app, S, id } = started({ random: () => (pick === null ? ids() : pick) });
    pick = r;
    const l = S.L[0];
    Object.assign(l, { auto: 3, every: 4, act: id(0, 2), start: T0 });
    app.autopilot(l, T0 + 2000);
    picks.add(l.banks[0].findIndex((c) => c && c.id === l.act));
  }
  assert.deepEqual([...picks].sort(), [0, 1, 3, 4]);
});

test('autopilot interval: beats, eight beats at the end of a generator, one pass of a video', () => {
  const { app, S, id, engine } = started();
  const l = S.L[0];
  const step = (t) => { const before = l.act; app.autopilot(l, t); return l.act !== before; };
  Object.assign(l, { auto: 1, every: 0, act: id(0, 0), start: T0 });
  assert.equal(step(T0 + 3999), false, 'generator at the end: 8 beats = 4 s at 120 BPM');
  assert.equal(step(T0 + 4000), true);

  const video = { id: 'vid', k: 'video', path: '/v.mp4', trg: 0 };
  l.banks[0][5] = video;
  Object.assign(l, { act: 'vid', start: T0 });
  assert.equal(step(T0 + 600000), false, 'not while the video length is unknown');
  engine.cycles.vid = 7.5;
  assert.equal(step(T0 + 7499), false);
  assert.equal(step(T0 + 7500), true);
  assert.equal(l.act, id(0, 0), 'wraps from the last filled column');

  S.bpm = 60;
  Object.assign(l, { every: 16, act: 'vid', start: T0 });
  assert.equal(step(T0 + 15999), false, 'a set interval counts beats even for a video');
  assert.equal(step(T0 + 16000), true);
});

test('autopilot keeps the beat grid unless the frame is 250 ms late or more', () => {
  const cases = [[16, 0], [249, 0], [250, 250], [400, 400]];
  for (const [late, shift] of cases) {
    const { app, S, id, clock, frame } = started();
    const l = S.L[0];
    Object.assign(l, { auto: 1, every: 4, act: id(0, 0), start: T0 });
    frame(T0 + 2000 + late);
    assert.equal(l.act, id(0, 1));
    assert.equal(l.start, T0 + 2000 + shift, `${late} ms late`);
    assert.equal(clock.t, T0 + 2000 + late);
  }
});

test('a waiting launch holds off the autopilot; the autopilot keeps running in its own bank', () => {
  const { app, S, id, clock, frame } = started();
  const l = S.L[0];
  Object.assign(l, { auto: 1, every: 4, act: id(0, 0), start: T0 });
  S.snap = 8;
  clock.t = T0 + 1000;
  app.queue(l, id(0, 3));
  frame(T0 + 2500);
  assert.equal(l.act, id(0, 0), 'no autopilot step while a launch waits');
  frame(T0 + 4000);
  assert.equal(l.act, id(0, 3));

  const flor = id(0, 4);
  app.addBank();
  assert.equal(S.bank, 1);
  frame(T0 + 6000);
  assert.equal(l.act, flor, 'the row of the on-air clip, not the current bank');
});

test('go: relaunch restarts without a fade from itself; stopping an empty layer commits nothing', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const { app, S, id, clock, storage, frame } = started();
  clock.t = T0 + 50;
  app.go(S.L[0], id(0, 0));
  assert.deepEqual([S.L[0].prev, S.L[0].start], [null, T0 + 50]);
  app.go(S.L[0], id(0, 1), T0 + 77);
  assert.deepEqual([S.L[0].prev, S.L[0].start], [id(0, 0), T0 + 77]);
  t.mock.timers.tick(300);
  frame(T0 + 100);
  const writes = storage.writes.length;
  app.go(S.L[3], null);
  app.stopL(3);
  app.stopL(9);
  assert.equal(app.isDirty(), false);
  t.mock.timers.tick(300);
  assert.equal(storage.writes.length, writes);
  app.stopAll();
  assert.deepEqual(S.L.map((l) => l.act).join(','), ',,,');
  assert.equal(app.isDirty(), true);
});

test('snap back to immediate carries out every waiting launch at once', () => {
  const { app, S, id, clock } = started();
  S.snap = 8;
  clock.t = T0 + 100;
  app.trig(0, 1);
  app.trig(1, 2);
  clock.t = T0 + 300;
  app.setSnap(0);
  assert.deepEqual([S.L[0].act, S.L[0].start, S.L[1].act, app.pending.size], [id(0, 1), T0 + 300, id(1, 2), 0]);
});

test('an empty cell opens the add-clip dialog; a missing layer does nothing', () => {
  const { app, S } = started();
  const asked = [];
  app.ui.openAdd = (li, ci) => asked.push([li, ci]);
  app.trig(2, 5);
  app.trig(9, 0);
  assert.deepEqual(asked, [[2, 5]]);
  assert.deepEqual([S.sel.li, S.sel.ci], [0, 0], 'an empty cell is not selected');
  app.select(1, 6);
  assert.deepEqual([S.sel.li, S.sel.ci, S.selL], [1, 6, 1]);
});

test('removing or replacing the on-air clip leaves nothing on air, start unchanged', () => {
  const { app, S, id, clock } = started();
  const l = S.L[0];
  const start = l.start;
  S.snap = 4;
  clock.t = T0 + 100;
  app.trig(0, 3);
  app.removeClip(0, 3);
  assert.equal(app.pending.has(l.id), false, 'a waiting launch of the removed clip is dropped');
  app.removeClip(0, 0);
  assert.deepEqual([l.act, l.start, l.banks[0][0]], [null, start, null]);

  const m = S.L[1];
  m.prev = id(1, 1);
  const placed = app.gen('fuego');
  S.snap = 0;
  clock.t = T0 + 900;
  app.placeAt(1, 1, placed);
  assert.equal(m.banks[0][1], placed);
  assert.deepEqual([m.act, m.prev, m.start, S.sel.li, S.sel.ci], [placed.id, id(1, 0), T0 + 900, 1, 1]);
});

test('launch operations redraw through the interface hooks', () => {
  const { app, S } = started();
  const calls = [];
  for (const h of ['paint', 'dInfo', 'renderProps', 'renderDual', 'renderDeck', 'renderBanks']) {
    app.ui[h] = () => calls.push(h);
  }
  app.trig(0, 1);
  assert.deepEqual(calls, ['paint', 'dInfo', 'renderProps', 'renderDual', 'paint']);
  calls.length = 0;
  app.removeClip(0, 1);
  assert.deepEqual(calls, ['renderBanks', 'renderDeck', 'renderProps', 'renderDual']);
  const rendered = [];
  app.mods.tools = { render: () => rendered.push('tools'), on: () => false };
  S.L[1].slides = true;
  app.go(S.L[1], null);
  assert.deepEqual(rendered, ['tools'], 'slide layers let the show tools redraw');
});

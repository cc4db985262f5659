'use strict';
// Outside input (OSC, MIDI, DMX) waits for the control window's frame: the
// inbox and its merging, the slice of a few ms a frame works it off in, and
// the one commit and one redraw per frame it reaches the show with.
const test = require('node:test');
const assert = require('node:assert/strict');
const { control, T0 } = require('./lib/control');
const { loadScripts } = require('./lib/scripts');

const QZControl = loadScripts(['control.js']).QZControl;
const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));
const same = (a, b, m) => assert.deepEqual(plain(a), plain(b), m);

test('inbox: arrival order, merges into the waiting item only, the oldest goes past the cap, counted', () => {
  const gone = [];
  const box = QZControl.inbox(3, (item) => gone.push(item));
  const newer = (a, b) => b;
  box.put('a', 1, newer);
  box.put('b', 2);
  box.put('a', 3, newer); // into the waiting a, which keeps its place
  box.put('b', 4); // no merge: a second b
  same([box.waiting(), box.dropped()], [3, 0]);
  box.put('c', 5, () => undefined);
  same([box.waiting(), box.dropped(), gone], [3, 1, [3]]);
  box.put('a', 6, newer); // the a that merged went with the cap: a new one
  same([box.take(), box.take(), box.take(), box.take()], [4, 5, 6, undefined]);
  box.put('b', 7, newer);
  same(box.get('b'), 7);
  box.take();
  same([box.get('b'), box.waiting()], [undefined, 0]);
});

test('inbox: work hands at least one item, then goes on until the clock reaches the end of the slice', () => {
  const box = QZControl.inbox();
  for (let i = 0; i < 10; i++) box.put('k' + i, i);
  let t = 0;
  const clock = () => t;
  const got = [];
  // Each item costs 1 ms; the slice ends at 3.
  const handled = box.work(3, clock, (i) => { got.push(i); t++; });
  same([handled, got], [3, [0, 1, 2]]);
  // A slice already over still hands one item, so a busy page moves on.
  same([box.work(0, clock, (i) => got.push(i)), got.at(-1)], [1, 3]);
  box.work(Infinity, clock, (i) => got.push(i));
  same([got, box.waiting()], [[0, 1, 2, 3, 4, 5, 6, 7, 8, 9], 0]);
});

// The assignments module with a recording dispatcher and a last-message line.
function module(stored = {}) {
  const calls = [];
  const held = [];
  const lines = [];
  const store = new Map([[QZControl.KEY, JSON.stringify(stored)]]);
  const ctlLast = { set textContent(v) { lines.push(v); } };
  const c = QZControl({
    exec: (id, v) => calls.push([id, v]), targetOf: () => null, toast() {}, esc: String, blocked: () => false,
    eventTime: () => undefined,
    QZB: {
      desk: true, listen: () => Promise.resolve(() => {}), invoke: () => Promise.resolve([]),
      hold: (fn) => held.push(fn),
    },
    doc: { getElementById: (id) => (id === 'ctlLast' ? ctlLast : null) },
    storage: { getItem: (k) => store.get(k) ?? null, setItem: (k, v) => store.set(k, v) },
  });
  return { c, calls, held, lines };
}

test('OSC waits for the frame; a fader keeps its latest value, presses, releases and triggers stay themselves', () => {
  const osc = (addr, value) => ({ addr, value });
  const rows = [
    // messages, calls once worked off
    [[osc('/qz/master', 0.2), osc('/qz/master', 0.5), osc('/qz/master', 0)], [['master', 0]]],
    [[osc('/qz/master', 0.1), osc('/qz/crossfader', 0.2), osc('/qz/master', 0.3)], [['master', 0.3], ['crossfader', 0.2]]],
    [[osc('/qz/layer/1/clip/1', 1), osc('/qz/layer/1/clip/1', 0), osc('/qz/layer/1/clip/1', 1)],
      [['layer/1/clip/1', 1], ['layer/1/clip/1', 0], ['layer/1/clip/1', 1]]],
    // A value that stays a non-zero number merges as the receiver merges it.
    [[osc('/qz/tap', 1), osc('/qz/tap', 1)], [['tap', 1]]],
    [[osc('/qz/tap', null), osc('/qz/tap', null)], [['tap', 1], ['tap', 1]]],
    [[osc('/qz/layer/1/opacity', null), osc('/qz/layer/1/opacity', 0.4)], [['layer/1/opacity', 1], ['layer/1/opacity', 0.4]]],
    [[osc('/other', 1), osc('/qz/blackout', 1)], [['blackout', 1]]],
  ];
  for (const [messages, want] of rows) {
    const { c, calls } = module();
    for (const m of messages) c.post.osc(m);
    same(calls, [], 'nothing before the frame: ' + JSON.stringify(messages));
    assert.equal(c.work(Infinity, () => 0), false);
    same(calls, want, JSON.stringify(messages));
  }
});

test('MIDI and DMX wait too: a controller on a fader and DMX levels keep the latest, button crossings all count', () => {
  const { c, calls, lines } = module({ midi: { 'cc:0:7': 'master', 'cc:0:8': 'blackout', 'n:0:60': 'tap',
    'dmx:1:3': 'crossfader', 'dmx:1:512': 'clear' } });
  for (const v of [10, 64, 127]) c.post.midi([0xb0, 7, v]);
  for (const v of [10, 80, 40, 70]) c.post.midi([0xb0, 8, v]);
  c.post.midi([0x90, 60, 100]);
  c.post.midi([0x80, 60, 0]);
  c.post.dmx(1, [[3, 51], [512, 255]]);
  c.post.dmx(1, [[3, 102], [7, 1]]);
  c.post.dmx(40000, [[1, 1]]); // no such universe
  c.post.dmx(2, [[0, 1], [513, 1], [4, NaN], 'x']); // nothing usable: an empty universe
  same(calls, []);
  c.work(Infinity, () => 0);
  same(calls, [['master', 1], ['blackout', 0], ['blackout', 1], ['blackout', 0], ['blackout', 1], ['tap', 1], ['tap', 0],
    ['crossfader', 0.4], ['clear', 1]]);
  // The last-message line is written once per frame, with the last input.
  same(lines, ['DMX universo 1 canal 512 = 255']);
});

test('the frame works off a flood a slice at a time, in order; the receivers wait while input is left', () => {
  const { c, calls, held } = module();
  for (let i = 0; i < 10; i++) c.post.osc({ addr: '/qz/layer/1/clip/' + (i + 1), value: 1 });
  assert.equal(held.length, 1);
  assert.equal(held[0](), true);
  let t = 0;
  const clock = () => t++;
  assert.equal(c.work(4, clock), true);
  const first = calls.length;
  assert.ok(first >= 1 && first < 10, String(first));
  while (c.work(t + 4, clock));
  same(calls.map(([id]) => Number(id.split('/')[3])), [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
  assert.equal(held[0](), false);
});

// The control window on the default show with the assignments module, a
// DMX channel bound to the crossfader and a recording of commits and redraws.
function window_(t) {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const w = control({ withControl: true, ids: ['toast', 'master', 'masterO', 'bpm', 'ctlLast'],
    storage: { [QZControl.KEY]: JSON.stringify({ midi: { 'dmx:0:1': 'crossfader' } }) } });
  w.QZB.invoke = () => Promise.resolve([]);
  w.app.start();
  w.frame(T0 + 16);
  const edit = w.app.mods.edit;
  const record = edit.record;
  w.records = 0;
  edit.record = (...a) => { w.records++; return record(...a); };
  w.renders = [];
  for (const name of ['renderDeck', 'renderProps', 'paint']) w.app.ui[name] = () => w.renders.push(name);
  return w;
}

test('what waited reaches the show in the next frame as one commit, each redraw once, a launch with it', (t) => {
  const w = window_(t);
  const S = w.app.state();
  const osc = (addr, value) => w.QZB.handlers['qz-osc']({ addr, value });
  const states = w.engine.states.length;
  for (let i = 1; i <= 20; i++) osc('/qz/layer/1/opacity', i / 20 / 2);
  osc('/qz/master', 0.25);
  osc('/qz/layer/2/mute', 1);
  osc('/qz/layer/2/mute', 0);
  osc('/qz/layer/3/solo', 1);
  osc('/qz/layer/2/clip/3', 1);
  w.app.mods.control.post.dmx(0, [[1, 51]]);
  w.app.mods.control.post.dmx(0, [[1, 204]]);
  same([S.L[0].op, S.master, !!S.L[1].mute, !!S.L[2].solo, w.records, w.renders], [1, 1, false, false, 0, []],
    'nothing acts before the frame');

  w.frame(T0 + 32);
  const c = w.app.cl(1, 2);
  same([S.L[0].op, S.master, S.L[1].mute, S.L[2].solo, S.L[1].act, S.xfade], [0.5, 0.25, true, true, c.id, 0.8]);
  assert.equal(w.records, 1, 'one commit');
  same(w.renders.slice().sort(), ['paint', 'renderDeck', 'renderProps'], 'each redraw once');
  assert.equal(w.engine.states.length, states + 1, 'the engine takes the show once, in the same frame');
  same(w.engine.states.at(-1).L[1].act, c.id);
  assert.equal(w.doc.getElementById('ctlLast').textContent, 'DMX universo 0 canal 1 = 204');

  // A frame with nothing waiting commits nothing.
  w.frame(T0 + 48);
  assert.equal(w.records, 1);
  // A commit from the operator between frames is not held back.
  w.app.commit();
  assert.equal(w.records, 2);
});

test('a failing input costs its own part of the frame: the rest of the slice still reaches the show', (t) => {
  const w = window_(t);
  const S = w.app.state();
  w.app.ui.renderDeck = () => { throw new Error('deck'); };
  w.QZB.handlers['qz-osc']({ addr: '/qz/layer/1/mute', value: 1 });
  w.QZB.handlers['qz-osc']({ addr: '/qz/master', value: 0.5 });
  w.frame(T0 + 32);
  same([S.L[0].mute, S.master, w.records], [true, 0.5, 1]);
  assert.match(w.doc.getElementById('toast').textContent, /deck/);
});

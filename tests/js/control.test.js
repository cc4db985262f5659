'use strict';
// Control ids and assignments: the dispatcher against a real control window
// on the default show, and the key/MIDI/OSC/DMX assignments with learn mode.
const test = require('node:test');
const assert = require('node:assert/strict');
const { control, T0 } = require('./lib/control');
const { loadScripts } = require('./lib/scripts');

const QZControl = loadScripts(['control.js']).QZControl;

// The default show: 4 layers, 8 columns, 1 bank; layer 1 holds five clips
// (one on air), layer 2 three, layers 3 and 4 none; 8 knobs, no groups.
function started(t) {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const w = control({ withControl: true, ids: ['toast', 'master', 'masterO', 'bpm'] });
  w.invoked = [];
  w.QZB.invoke = (cmd, args) => { w.invoked.push([cmd, args]); return Promise.resolve(cmd === 'midi_start' ? ['Pad'] : null); };
  w.app.start();
  w.S = w.app.state();
  // The first frame takes what start-up changed.
  w.frame(T0 + 16);
  w.exec = w.app.ctx.exec;
  return w;
}

const snap = (S) => JSON.stringify(S);
// Values made inside the scripts' context compare by content.
const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));
const same = (a, b, m) => assert.deepEqual(plain(a), plain(b), m);

test('exec: each id and value against the show, and ids that address nothing change nothing', (t) => {
  const w = started(t);
  const { S } = w;
  S.L[1].fx.push({ k: 'blur', a: 0.2 });
  S.fx.push({ k: 'blur', a: 0.1 });
  S.groups.push({ id: 'g1', name: 'G', op: 1, solo: false, byp: false, fx: [{ k: 'blur', a: 0.3 }] });
  S.logo = { on: true };
  w.frame(T0 + 32);
  const changes = [
    // id, v, what the show reads afterwards
    ['layer/1/opacity', 0.25, () => S.L[0].op, 0.25],
    ['layer/1/opacity', 7, () => S.L[0].op, 1],
    ['layer/2/opacity', -3, () => S.L[1].op, 0],
    ['layer/4/volume', 0.5, () => S.L[3].vol, 0.5],
    ['layer/2/fx/1', 0.9, () => S.L[1].fx[0].a, 0.9],
    ['layer/3/solo', 1, () => S.L[2].solo, true],
    ['layer/3/bypass', 0.01, () => S.L[2].byp, true],
    ['layer/1/mute', 1, () => S.L[0].mute, true],
    ['layer/1/off', 1, () => S.L[0].act, null],
    ['group/1/opacity', 0.4, () => S.groups[0].op, 0.4],
    ['group/1/fx/1', 0.6, () => S.groups[0].fx[0].a, 0.6],
    ['group/1/solo', 1, () => S.groups[0].solo, true],
    ['group/1/whatever', 1, () => S.groups[0].byp, true],
    ['composition/fx/1', 0.7, () => S.fx[0].a, 0.7],
    ['knob/3', 0.3, () => S.knobs[2].v, 0.3],
    ['crossfader', 0.8, () => S.xfade, 0.8],
    ['audio', 0.35, () => S.vol, 0.35],
    ['master', 0.8, () => S.master, 0.8],
    ['logo', 1, () => S.logo.on, false],
    ['audiomute', 1, () => S.mute, true],
    ['column/2', 1, () => S.L[1].act, S.L[1].banks[0][1].id],
  ];
  for (const [id, v, read, want] of changes) {
    w.frame(w.clock.t + 16);
    w.exec(id, v);
    same(read(), want, `${id} ${v}`);
    assert.ok(w.app.isDirty(), `${id} commits`);
  }
  assert.equal(w.doc.getElementById('master').value, 0.8);
  assert.equal(w.doc.getElementById('masterO').textContent, '80%');

  const none = [
    ['layer/9/opacity', 0.5], ['layer/0/opacity', 0.5], ['layer/x/opacity', 0.5], ['layer//opacity', 0.5],
    ['layer/1.5/opacity', 0.5], ['layer/1/fx/2', 0.5], ['layer/1/nothing', 1], ['layer/3/clip/3', 1],
    ['layer/1/clip/99', 1], ['group/2/opacity', 0.5], ['knob/9', 0.5], ['knob/0', 0.5],
    ['composition/fx/2', 0.5], ['column/9', 1], ['column/0', 1], ['bank/2', 1],
    ['look/1', 1], ['kit/moment/next', 1], ['nothing', 1], ['', 1], ['<b>x</b>', 1], ['layer/1/<img>', 1],
    ['master', NaN], ['master', Infinity], ['layer/1/opacity', -Infinity], ['master', '0.5'], [42, 1], [null, 1],
    ['tap', 0], ['blackout', 0], ['clear', 0], ['tap', -1], ['layer/3/solo', 0], ['audiomute', 0],
    ['bpm', 300], ['bpm', 30], ['bpm', -0.2], ['bpm', 240.04],
    ['__proto__', 1], ['constructor/1', 1], ['layer/constructor/opacity', 1],
  ];
  S.logo = null;
  none.push(['logo', 1]);
  w.frame(w.clock.t + 16);
  const before = snap(S);
  for (const [id, v] of none) {
    assert.doesNotThrow(() => w.exec(id, v), String(id));
    assert.equal(snap(S), before, `${String(id)} ${v} changes nothing`);
    assert.equal(w.app.isDirty(), false, `${String(id)} ${v} commits nothing`);
  }
  assert.equal(w.app.pending.size, 0);
});

test('bpm: a value 0..1 spans 40..240, above 1 is a tempo, rounded to 0.1 and kept inside 40..240', (t) => {
  const w = started(t);
  const cases = [[0.5, 140], [1, 240], [0, 40], [128, 128], [127.96, 128], [300, 128], [30, 128], [0.123, 64.6], [240, 240]];
  for (const [v, want] of cases) {
    w.exec('bpm', v);
    assert.equal(w.S.bpm, want, `bpm ${v}`);
  }
  assert.equal(w.doc.getElementById('bpm').value, 240);
});

test('banks: next and prev wrap, with one bank both stay; a button fires on press only', (t) => {
  const w = started(t);
  w.exec('bank/next', 1);
  assert.equal(w.S.bank, 0, 'one bank stays');
  w.app.addBank();
  w.app.addBank();
  w.app.setBank(2);
  const seen = [];
  for (const [id, v] of [['bank/next', 1], ['bank/next', 0], ['bank/prev', 1], ['bank/prev', 1], ['bank/2', 1], ['bank/3', -1]]) {
    w.exec(id, v);
    seen.push(w.S.bank);
  }
  same(seen, [0, 0, 2, 1, 1, 1]);
});

test('clips: a hold clip is on air while pressed, at once even with quantisation; a normal clip ignores release', (t) => {
  const w = started(t);
  const { S } = w;
  S.snap = 4;
  const hold = S.L[1].banks[0][2];
  hold.trg = 2;
  w.exec('layer/2/clip/3', 1);
  assert.equal(S.L[1].act, hold.id, 'on air without waiting for the bar');
  w.exec('layer/2/clip/3', 0);
  assert.equal(S.L[1].act, null);
  // Released after another clip took over: the other clip stays.
  w.exec('layer/2/clip/3', 1);
  w.app.go(S.L[1], S.L[1].banks[0][0].id);
  w.exec('layer/2/clip/3', 0);
  assert.equal(S.L[1].act, S.L[1].banks[0][0].id);
  // A normal clip waits for the bar like a click and ignores the release.
  S.snap = 0;
  w.exec('layer/1/clip/2', 1);
  assert.equal(S.L[0].act, S.L[0].banks[0][1].id);
  same([S.sel.li, S.sel.ci], [0, 1]);
  w.exec('layer/1/clip/2', 0);
  assert.equal(S.L[0].act, S.L[0].banks[0][1].id);
  // An empty cell opens nothing and launches nothing.
  let asked = 0;
  w.app.ui.openAdd = () => { asked++; };
  w.exec('layer/4/clip/1', 1);
  assert.equal(asked, 0);
});

test('ids of modules that are not there do nothing; with them, kit and look get the press only', (t) => {
  const w = started(t);
  const calls = [];
  w.app.mods.tools = { exec: (p) => calls.push(['kit', p]), on: () => false, render() {} };
  w.app.mods.outputs = { look: (i) => calls.push(['look', i]), routes: () => [], render() {}, blk: () => calls.push(['blk']),
    fs: () => calls.push(['fs']), showRes() {}, showXfade() {} };
  for (const [id, v] of [['kit/moment/next', 1], ['kit/moment/next', 0], ['look/2', 1], ['look/2', 0], ['look/0', 1],
    ['blackout', 1], ['blackout', 0], ['fullscreen', 1]]) w.exec(id, v);
  same(JSON.parse(JSON.stringify(calls)), [['kit', ['moment', 'next']], ['look', 1], ['blk'], ['fs']]);
});

test('cueOptions: columns, filled cells of the current bank, banks, then clear and blackout', (t) => {
  const w = started(t);
  const o = w.app.cueOptions();
  same(o.slice(0, 2), [['column/1', 'Lanzar columna 1'], ['column/2', 'Lanzar columna 2']]);
  const cells = o.filter(([id]) => id.startsWith('layer/'));
  assert.equal(cells.length, 8);
  same(cells[5][0], 'layer/2/clip/1');
  assert.match(cells[5][1], /^Layer 2: /);
  same(o.slice(-3), [['bank/1', 'Ir al banco ' + w.S.banks[0].name], ['clear', 'Apagar todo'], ['blackout', 'Blackout (alternar)']]);
});

test('labels of the vocabulary and which ids take values', () => {
  const rows = [
    ['layer/2/clip/3', 'Layer 2 · clip 3', false], ['layer/1/off', 'Layer 1 · apagar', false],
    ['layer/1/solo', 'Layer 1 · Solo', false], ['layer/1/bypass', 'Layer 1 · Bypass', false],
    ['layer/1/mute', 'Layer 1 · silenciar audio', false], ['layer/1/opacity', 'Layer 1 · opacidad', true],
    ['layer/1/volume', 'Layer 1 · volumen', true], ['layer/1/fx/2', 'Layer 1 · efecto 2', true],
    ['group/1/opacity', 'Grupo 1 · opacidad', true], ['group/1/fx/1', 'Grupo 1 · efecto 1', true],
    ['group/1/solo', 'Grupo 1 · Solo', false], ['group/1/bypass', 'Grupo 1 · Bypass', false],
    ['composition/fx/1', 'Composición · efecto 1', true], ['knob/4', 'Perilla 4', true],
    ['crossfader', 'Crossfader A/B', true], ['audio', 'Volumen general del audio', true], ['master', 'Master', true],
    ['bpm', 'BPM', true], ['column/3', 'Columna 3', false], ['bank/2', 'Banco 2', false],
    ['bank/next', 'Banco siguiente', false], ['bank/prev', 'Banco anterior', false], ['tap', 'Tap tempo', false],
    ['resync', 'Re-sync', false], ['blackout', 'Blackout', false], ['clear', 'Apagar todo', false],
    ['logo', 'Mostrar u ocultar logo', false], ['audiomute', 'Silenciar audio', false],
    ['fullscreen', 'Pantalla completa', false], ['look/2', 'Preajuste de salidas 2', false],
    ['kit/moment/next', 'Paso siguiente', false], ['kit/moment/prev', 'Paso anterior', false],
    ['kit/moment/3', 'Paso 3', false], ['kit/macro/2', 'Macro 2', false], ['kit/notice-off', 'Quitar aviso', false],
    ['kit/title-off', 'Quitar cintillo', false], ['kit/slide/next', 'Diapositiva siguiente', false],
    ['kit/slide/prev', 'Diapositiva anterior', false], ['kit/slide/off', 'Quitar diapositiva', false],
  ];
  for (const [id, label, value] of rows) {
    assert.equal(QZControl.describe(id), label, id);
    assert.equal(QZControl.isValue(id), value, id);
  }
  assert.equal(QZControl.keyName('KeyT'), 'T');
  assert.equal(QZControl.keyName('Numpad3'), 'Num 3');
  assert.equal(QZControl.keyName('ArrowLeft'), 'Flecha Left');
  assert.equal(QZControl.keyName('Space'), 'Espacio');
});

test('stored settings: defaults, partial OSC, unreadable text and foreign values', () => {
  const d = QZControl.readSettings(null);
  assert.equal(d.keys.KeyT, 'tap');
  assert.equal(d.keys.Numpad8, 'column/8');
  same(d.midi, {});
  same(d.osc, { on: false, port: 7000, lan: false });
  same(QZControl.readSettings('{"osc":{"port":9000}}').osc, { on: false, port: 9000, lan: false });
  for (const [port, kept] of [[1023, 7000], [1024, 1024], [65535, 65535], [65536, 7000]]) {
    same(QZControl.readSettings(JSON.stringify({ osc: { port } })).osc.port, kept, String(port));
  }
  same(QZControl.readSettings('{"keys":{}}').keys, {});
  same(QZControl.readSettings('[1]').osc, { on: false, port: 7000, lan: false });
  const odd = QZControl.readSettings('{"keys":{"KeyA":5,"KeyB":"tap"},"midi":{"n:0:1":{}},"osc":{"port":80,"on":"yes"}}');
  same([odd.keys, odd.midi, odd.osc], [{ KeyB: 'tap' }, {}, { on: false, port: 7000, lan: false }]);
});

// The assignments module alone, with a recording dispatcher.
function assigned(stored, desk = false) {
  const calls = [];
  const toasts = [];
  const store = new Map(stored ? [[QZControl.KEY, JSON.stringify(stored)]] : []);
  let blocked = false;
  const c = QZControl({
    exec: (id, v, when) => calls.push(when === undefined ? [id, v] : [id, v, when]),
    eventTime: (e) => e.at,
    targetOf: () => null,
    toast: (m) => toasts.push(m),
    esc: (s) => String(s),
    blocked: () => blocked,
    QZB: { desk },
    storage: { getItem: (k) => (store.has(k) ? store.get(k) : null), setItem: (k, v) => store.set(k, v) },
  });
  return { c, calls, toasts, store, block: (b) => { blocked = b; } };
}

const key = (code, more = {}) => Object.assign({ code, key: code, preventDefault() {}, stopImmediatePropagation() {} }, more);

test('MIDI and DMX messages to ids and values', () => {
  const { c, calls } = assigned({ midi: {
    'cc:0:7': 'master', 'cc:1:20': 'blackout', 'n:0:60': 'tap', 'n:2:36': 'layer/1/opacity', 'dmx:0:1': 'crossfader',
    'dmx:1:512': 'clear',
  } });
  const rows = [
    // message, calls it makes
    [[0xb0, 7, 127], [['master', 1]]],
    [[0xb0, 7, 0], [['master', 0]]],
    [[0xb1, 20, 10], [['blackout', 0]]], // first message: a release
    [[0xb1, 20, 30], []],
    [[0xb1, 20, 80], [['blackout', 1]]],
    [[0xb1, 20, 40], [['blackout', 0]]],
    [[0xb1, 20, 70], [['blackout', 1]]],
    [[0x90, 60, 100], [['tap', 1]]],
    [[0x90, 60, 0], [['tap', 0]]], // velocity 0 is a note-off
    [[0x90, 60, 90], [['tap', 1]]],
    [[0x80, 60, 64], [['tap', 0]]],
    [[0x90, 60, 90, T0 + 0.5], [['tap', 1, T0 + 0.5]]], // the native input's arrival time
    [[0x92, 36, 127], [['layer/1/opacity', 1]]],
    [[0x82, 36, 0], [['layer/1/opacity', 0]]],
    [[0xc0, 7, 0], []], [[0xe0, 0, 64], []], [[0xa0, 60, 10], []], [[0xd0, 7, 10], []],
    [[0xb0, 8, 64], []], // unbound
    [[0xb0, 7], []], [null, []], [['x', 7, 1], []], [[0xb0, NaN, 3], []],
  ];
  for (const [msg, want] of rows) {
    calls.length = 0;
    c.midi(msg);
    same(calls, want, JSON.stringify(msg));
  }
  calls.length = 0;
  c.dmx('dmx:0:1', 51 / 255);
  c.dmx('dmx:1:512', 1);
  c.dmx('dmx:1:512', 0.9);
  c.dmx('dmx:0:1', NaN);
  c.dmx('dmx:9:999', 1);
  c.dmx('<b>', 1);
  same(calls, [['crossfader', 0.2], ['clear', 1]]);
  // A button on a continuous input: half-way and up is a press.
  for (const [v, want] of [[0.49, [['clear', 0]]], [0.5, [['clear', 1]]], [0.49, [['clear', 0]]]]) {
    calls.length = 0;
    c.dmx('dmx:1:512', v);
    same(calls, want, String(v));
  }
});

test('OSC: /qz/ addresses go to exec, a missing number presses, other addresses and learn mode do nothing', () => {
  const { c, calls } = assigned();
  for (const e of [
    { addr: '/qz/master', value: 0.8 }, { addr: '/qz/tap', value: null }, { addr: '/qz/layer/1/clip/1', value: 0 },
    { addr: '/other/master', value: 1 }, { addr: '/qz', value: 1 }, { addr: 5, value: 1 }, null,
    { addr: '/qz/master', value: 'x' }, { addr: '/qz/tap', value: null, t: T0 + 2 },
  ]) c.osc(e);
  same(calls, [['master', 0.8], ['tap', 1], ['layer/1/clip/1', 0], ['master', 1], ['tap', 1, T0 + 2]]);
  calls.length = 0;
  c.setLearn(true);
  c.osc({ addr: '/qz/master', value: 0.5 });
  same(calls, []);
});

test('keys: press once despite auto-repeat, release on key-up or lost focus, quiet with modifiers, fields and dialogs', () => {
  const { c, calls, block } = assigned();
  c.keyDown(key('KeyT'));
  c.keyDown(key('KeyT', { repeat: true }));
  c.keyUp(key('KeyT'));
  c.keyDown(key('KeyT', { ctrlKey: true }));
  c.keyDown(key('KeyT', { target: { tagName: 'INPUT', type: 'range' } }));
  c.keyDown(key('KeyT', { target: { tagName: 'DIV', classList: { contains: (k) => k === 'fd' } } }));
  block(true);
  c.keyDown(key('KeyT'));
  block(false);
  c.keyDown(key('Digit3'));
  c.releaseAll();
  c.keyUp(key('Digit3'));
  c.keyDown(key('KeyZ'));
  c.keyDown(key('KeyT', { at: T0 + 7 }));
  same(calls, [['tap', 1], ['tap', 0], ['column/3', 1], ['column/3', 0], ['tap', 1, T0 + 7]]);
});

test('learn mode through clicks: a fader wants MIDI, a button takes a key, a note can drive a fader', () => {
  const calls = [];
  const toasts = [];
  const store = new Map();
  let next = null;
  const c = QZControl({
    exec: (id, v) => calls.push([id, v]), eventTime: () => undefined, targetOf: () => next, toast: (m) => toasts.push(m), esc: String,
    blocked: () => false, QZB: { desk: false },
    storage: { getItem: (k) => store.get(k) ?? null, setItem: (k, v) => store.set(k, v) },
  });
  const el = { classList: new Set(), closest() { return el; } };
  el.classList.remove = el.classList.delete;
  const click = (id) => {
    next = id;
    const ev = { type: 'pointerdown', target: el, stopped: false, stopPropagation() { ev.stopped = true; }, preventDefault() {} };
    c.pick(ev);
    return ev.stopped;
  };
  c.setLearn(true);
  assert.ok(click('master'));
  assert.equal(c.target(), 'master');
  c.keyDown(key('KeyM'));
  assert.equal(toasts.at(-1), 'Un fader necesita un control MIDI, no una tecla.');
  assert.equal(c.target(), 'master', 'the fader stays the target');
  c.keyDown(key('ShiftLeft'));
  c.midi([0xc0, 3, 0]); // program change: not even in learn mode
  c.midi([0xb0, 3, 0]); // a value of 0 does not bind
  c.midi([0xb0, 3, 90]);
  assert.equal(c.settings().midi['cc:0:3'], 'master');
  assert.equal(toasts.at(-1), 'CC 3 (canal 1) → Master');
  assert.equal(c.target(), null);
  click('layer/2/clip/1');
  c.keyDown(key('KeyQ'));
  assert.equal(c.settings().keys.KeyQ, 'layer/2/clip/1');
  assert.equal(toasts.at(-1), 'Tecla Q → Layer 2 · clip 1');
  click('layer/1/opacity');
  c.midi([0x91, 40, 127]);
  assert.equal(c.settings().midi['n:1:40'], 'layer/1/opacity');
  same(calls, [], 'nothing runs in learn mode');
  // Delete forgets every binding of the target, keys and MIDI.
  click('column/1');
  c.midi([0xb0, 9, 127]);
  click('column/1');
  c.keyDown(key('Delete'));
  const s = c.settings();
  assert.equal(['Digit1', 'Numpad1'].some((k) => k in s.keys), false);
  assert.equal('cc:0:9' in s.midi, false);
  assert.equal(toasts.at(-1), 'Sin asignaciones: Columna 1');
  same(JSON.parse(store.get(QZControl.KEY)).midi, { 'cc:0:3': 'master', 'n:1:40': 'layer/1/opacity' });
  // A click on something without an id works as usual.
  assert.equal(click(null), false);
  c.keyDown(key('Escape'));
  assert.equal(c.learning(), false);
  c.midi([0xb0, 3, 127]);
  c.midi([0x91, 40, 127]);
  c.midi([0x81, 40, 0]);
  c.keyDown(key('KeyQ'));
  same(calls, [['master', 1], ['layer/1/opacity', 1], ['layer/1/opacity', 0], ['layer/2/clip/1', 1]]);
});

test('removing a digit key takes its keypad twin; the original keys come back without touching MIDI', () => {
  const { c, toasts } = assigned({ keys: { Digit2: 'column/2', Numpad2: 'column/2', Numpad3: 'tap' }, midi: { 'n:0:1': 'tap' } });
  c.removeBinding('keys', 'Digit2');
  c.removeBinding('keys', '__proto__');
  c.removeBinding('other', 'x');
  same(c.settings().keys, { Numpad3: 'tap' });
  c.resetKeys();
  assert.equal(c.settings().keys.Digit2, 'column/2');
  same(c.settings().midi, { 'n:0:1': 'tap' });
  assert.equal(toasts.at(-1), 'Atajos de teclado originales.');
});

test('the desktop start asks for MIDI and, when stored on, the OSC receiver; a failed port switches it off', async () => {
  const calls = [];
  const store = new Map([[QZControl.KEY, JSON.stringify({ osc: { on: true, port: 9100 } })]]);
  const heard = {};
  const c = QZControl({
    exec() {}, targetOf: () => null, toast() {}, esc: String, blocked: () => false,
    QZB: {
      desk: true,
      listen: (n, fn) => { heard[n] = fn; return Promise.resolve(() => {}); },
      invoke: (cmd, args) => { calls.push([cmd, args]); return cmd === 'osc_start' ? Promise.reject('en uso') : Promise.resolve(['A', 'B']); },
    },
    storage: { getItem: (k) => store.get(k) ?? null, setItem: (k, v) => store.set(k, v) },
  });
  await new Promise((r) => setImmediate(r));
  same(calls, [['midi_start', {}], ['osc_start', { port: 9100, lan: false }]]);
  same(Object.keys(heard).sort(), ['qz-midi', 'qz-osc']);
  assert.equal(c.settings().osc.on, false);
  assert.equal(JSON.parse(store.get(QZControl.KEY)).osc.on, false);
});

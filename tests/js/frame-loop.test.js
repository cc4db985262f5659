'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { control, T0 } = require('./lib/control');

const IDS = ['toast', 'dots', 'bdots', 'fps', 'actInfo', 'clock', 'pos', 'pv2Name', 'pvGo', 'bpm', 'master', 'masterO',
  'cv', 'pv2', 'pcv', 'stage'];

function started(opts = {}) {
  const w = control(Object.assign({ ids: IDS }, opts));
  for (const row of ['dots', 'bdots']) {
    const el = w.doc.getElementById(row);
    for (let i = 0; i < 4; i++) el.children.push(new el.constructor('dot'));
  }
  for (const c of ['pv2', 'pcv']) w.doc.getElementById(c).getContext = () => ({ canvas: c });
  w.app.start();
  w.S = w.app.state();
  w.names = () => w.QZB.emits.map(([n]) => n);
  w.lit = (row) => w.doc.getElementById(row).children.findIndex((d) => d.classes.has('on'));
  return w;
}

test('start: engine made with its options, fields filled, the first frame sends the show', () => {
  const { app, engine, engineOptions, doc, frames, frame, S } = started({ desk: true });
  assert.equal(engineOptions.length, 1);
  const { o } = engineOptions[0];
  assert.deepEqual([o.audio, o.mixer, typeof o.onThumb, typeof o.broadcast], [true, undefined, 'function', 'function']);
  assert.equal(doc.documentElement.classes.has('is-desk'), true);
  assert.deepEqual([doc.getElementById('bpm').value, doc.getElementById('master').value,
    doc.getElementById('masterO').textContent], [120, 1, '100%']);
  assert.equal(app.thumb(S.L[0].banks[0][0]), 'data:image/jpeg;base64,cGxhc21h', 'generator stills from the engine');
  assert.equal(engine.states.length, 1, 'setState once at start');
  assert.equal(frames.length, 1);
  frame(T0 + 16);
  assert.equal(engine.states.length, 2, 'dirty at start: the first frame hands the show over');
  assert.equal(engine.frames.length, 1);
  frame(T0 + 32);
  assert.equal(engine.states.length, 2, 'no change, nothing handed over');
  assert.equal(engine.frames.length, 2);
});

test('nothing is broadcast while no other window is open, but the engine gets every change', () => {
  const { app, QZB, engine, frame, S } = started();
  for (let i = 1; i <= 5; i++) {
    S.master = i / 10;
    app.commit();
    frame(T0 + i * 16);
  }
  assert.deepEqual(QZB.emits, []);
  assert.equal(engine.states.length, 6);
  assert.equal(engine.states.at(-1).master, 0.5);
});

test('a window that announces itself gets the whole show in the next frame, and ticks every frame', () => {
  const { app, QZB, frame, names, S } = started();
  frame(T0 + 16);
  app.mods.outputs = { routes: () => ({ 'output-disp-1': { hide: ['x'] } }), render: () => {} };
  const resent = [];
  app.mods.mapui = { resend: () => resent.push(1), takeChanges: () => null, editing: () => null, frame: () => {} };
  QZB.handlers['qz-hello']({ label: 'output-disp-1' });
  assert.deepEqual(resent, [1], 'the mapping is sent again too');
  frame(T0 + 32);
  assert.deepEqual(names(), ['qz-state', 'qz-tick']);
  const sent = QZB.emits[0][1];
  assert.equal(sent.L.length, S.L.length);
  assert.equal(sent.L[0].banks[0][0].g, 'plasma');
  assert.deepEqual(sent.routes, { 'output-disp-1': { hide: ['x'] } }, 'routes set just before the broadcast');
  assert.deepEqual(QZB.emits[1][1], { bass: 0, mid: 0, high: 0, spec: new Array(32).fill(0) });
  frame(T0 + 48);
  assert.deepEqual(names(), ['qz-state', 'qz-tick', 'qz-tick'], 'the show only after a change');
  QZB.handlers['qz-hello']({});
  QZB.handlers['qz-bye']({ label: 'output-disp-1' });
  assert.deepEqual([...app.outs], ['output'], 'a window without a label counts as "output"');
  QZB.handlers['qz-bye']({ label: 'output' });
  frame(T0 + 64);
  assert.deepEqual(names(), ['qz-state', 'qz-tick', 'qz-tick'], 'the last window gone: nothing more');
});

test('mapping changes go out only while other windows are open', () => {
  const { app, QZB, frame, names } = started();
  let changes = null;
  app.mods.mapui = { takeChanges: () => { const c = changes; changes = null; return c; }, editing: () => null, frame: () => {},
    resend: () => {} };
  changes = { screens: [], test: false, guide: null };
  frame(T0 + 16);
  assert.deepEqual(names(), []);
  QZB.handlers['qz-hello']({ label: 'stage' });
  frame(T0 + 32);
  assert.deepEqual(names(), ['qz-state', 'qz-tick', 'qz-screens'], 'kept by the editor until a window is there');
  frame(T0 + 48);
  assert.deepEqual(names().filter((n) => n === 'qz-screens').length, 1);
});

test('dt is clamped to 0.1 s after a stall', () => {
  const { frame, engine, clock } = started();
  frame(T0 + 16);
  frame(T0 + 3016);
  assert.equal(engine.frames.at(-1).dt, 0.1);
  frame(T0 + 3032);
  assert.ok(Math.abs(engine.frames.at(-1).dt - 0.016) < 1e-9);
  assert.equal(engine.frames.at(-1).now, clock.t);
});

test('beat dots follow the beat and the status line shows the bar position', () => {
  const { frame, lit, doc } = started();
  const seen = [];
  const bars = [];
  for (let t = 16; t < 4000; t += 16) {
    frame(T0 + t);
    const beat = lit('dots');
    if (seen.at(-1)?.[1] !== beat) seen.push([t, beat]);
    const text = doc.getElementById('actInfo').textContent;
    if (text && bars.at(-1) !== text) bars.push(text);
  }
  assert.deepEqual(seen.map(([, b]) => b), [0, 1, 2, 3, 0, 1, 2, 3]);
  assert.deepEqual(seen.map(([t]) => t), [16, 512, 1008, 1504, 2000, 2512, 3008, 3504], 'every 500 ms at 120 BPM');
  assert.equal(lit('bdots'), lit('dots'));
  assert.deepEqual(bars.slice(0, 4), ['120 BPM · compás 2/4', '120 BPM · compás 3/4', '120 BPM · compás 4/4',
    '120 BPM · compás 1/4']);
  assert.equal(doc.getElementById('fps').textContent, '63');
});

test('the position range follows the selected video unless it is being dragged', () => {
  const { app, frame, doc } = started();
  const pos = doc.getElementById('pos');
  frame(T0 + 16);
  assert.equal(pos.value, 0.25);
  pos.value = 0.9;
  app.view.posDrag = true;
  frame(T0 + 32);
  assert.equal(pos.value, 0.9);
});

test('preview: the label and the launch button follow the selection', () => {
  const { app, frame, doc, engine, S } = started();
  app.mods.tools = { on: (id) => id === 'preview', render: () => {} };
  frame(T0 + 16);
  assert.equal(doc.getElementById('pv2Name').textContent, 'Layer 1 › Plasma');
  assert.equal(doc.getElementById('pvGo').disabled, false);
  assert.deepEqual(engine.frames.at(-1).ctx, { canvas: 'pv2' });
  S.sel = { li: 3, ci: 0 };
  frame(T0 + 32);
  assert.equal(doc.getElementById('pv2Name').textContent, 'Nada seleccionado');
  assert.equal(doc.getElementById('pvGo').disabled, true);
  app.mods.tools = { on: () => false, render: () => {} };
  frame(T0 + 48);
  assert.equal(engine.frames.at(-1).ctx, null);
});

test('desktop dual mode: no drawing unless something needs the frames; sound and broadcast go on', () => {
  const { app, frame, engine, QZB, names } = started({ desk: true });
  app.view.dual = true;
  QZB.handlers['qz-hello']({ label: 'monitor' });
  frame(T0 + 16);
  assert.equal(engine.frames.length, 0);
  assert.deepEqual(names(), ['qz-state', 'qz-tick']);
  assert.equal(engine.mixes.length, 1);
  const needs = [
    ['extras', { needsFrame: () => true, tick: () => {} }],
    ['tools', { on: () => false, render: () => {}, web: { urls: { video: 'x' }, frame: () => {} } }],
    ['mapui', { editing: () => ({ id: 's1' }), takeChanges: () => null, frame: () => {}, resend: () => {} }],
  ];
  let t = 32;
  for (const [name, mod] of needs) {
    app.mods[name] = mod;
    frame(T0 + t);
    t += 16;
    assert.equal(engine.frames.length, 1, name);
    assert.deepEqual(engine.frames.at(-1).ctx, { canvas: 'pcv' }, 'the dual preview canvas');
    app.mods[name] = null;
    engine.frames.length = 0;
  }
  const browser = started({ desk: false });
  browser.app.view.dual = true;
  browser.frame(T0 + 16);
  assert.equal(browser.engine.frames.length, 1, 'in a browser the one window shows both halves');
});

test('after the drawing: mapping editor, extras, stream output, in that order', () => {
  const { app, frame, S } = started();
  const calls = [];
  app.mods.mapui = { editing: () => null, takeChanges: () => null, frame: () => calls.push('map'), resend: () => {} };
  app.mods.extras = { needsFrame: () => false, tick: (t) => calls.push(['extras', t]) };
  app.mods.tools = { on: () => false, render: () => {}, web: { urls: null, frame: () => calls.push('web') } };
  app.mods.meters = (t) => calls.push(['meters', t]);
  app.mods.audio = (pn) => calls.push(['audio', pn]);
  frame(T0 + 16, 5000);
  assert.deepEqual(calls, [['audio', 5000], ['meters', T0 + 16], 'map', ['extras', T0 + 16]]);
  calls.length = 0;
  app.mods.tools.web.urls = { video: 'x' };
  app.mods.tools.web.frame = (cv, show, t) => calls.push(['web', show === S, t]);
  frame(T0 + 32);
  assert.deepEqual(calls.slice(-1), [['web', true, T0 + 32]]);
});

test('a failing step costs only itself: the loop goes on, the picture runs, the error shows once', () => {
  const { frame, frames, engine, doc, app, QZB } = started();
  const toast = doc.getElementById('toast');
  QZB.handlers['qz-hello']({ label: 'output-disp-1' });
  QZB.emit = () => { throw new Error('canal roto'); };
  const drawn = engine.frames.length;
  for (let i = 1; i <= 5; i++) {
    app.commit();
    frame(T0 + 16 * i);
    assert.equal(frames.length, 1, 'the next frame was asked for');
  }
  assert.equal(engine.frames.length, drawn + 5, 'every frame still drew');
  assert.equal(toast.textContent, 'Falló un paso del cuadro: canal roto');
  toast.textContent = '';
  engine.frame = () => { throw new Error('roto'); };
  frame(T0 + 200);
  frame(T0 + 216);
  assert.equal(toast.textContent, 'Falló un paso del cuadro: roto');
  assert.equal(frames.length, 1);
});

test('engine errors and other windows\' errors are toasts; thumbnails reach cells by clip id', () => {
  const { engineOptions, QZB, doc, app, S } = started();
  const toast = doc.getElementById('toast');
  engineOptions[0].o.onError('No se pudo abrir el video.');
  assert.equal(toast.textContent, 'No se pudo abrir el video.');
  QZB.handlers['qz-error']('<b>Proyector</b> sin WebGL2');
  assert.equal(toast.textContent, '<b>Proyector</b> sin WebGL2');
  const cell = { dataset: { id: S.L[1].banks[0][1].id }, style: {} };
  const other = { dataset: { id: 'x' }, style: {} };
  doc.querySelectorAll = (sel) => (sel === '[data-id]' ? [cell, other] : []);
  const v = { id: 'v1', k: 'video' };
  engineOptions[0].o.onThumb('v1', 'data:image/jpeg;base64,AAA');
  engineOptions[0].o.onThumb(cell.dataset.id, 'data:image/jpeg;base64,BBB');
  assert.equal(app.thumb(v), 'data:image/jpeg;base64,AAA');
  assert.equal(cell.style.backgroundImage, 'url("data:image/jpeg;base64,BBB")');
  assert.equal(other.style.backgroundImage, undefined);
});

test('screen-capture frames are posted only while other windows are open, and closed once posted', () => {
  const posted = [];
  // A broadcast channel copies what it posts: the sender keeps no bitmap open.
  class Channel { constructor(name) { this.name = name; } postMessage(m, t) { posted.push([this.name, m.id, m.b.closed, t]); } }
  const { engineOptions, QZB } = started({ env: { BroadcastChannel: Channel } });
  const bitmap = () => ({ closed: false, close() { this.closed = true; } });
  const a = bitmap();
  engineOptions[0].o.broadcast('s1', a);
  assert.deepEqual([a.closed, posted.length], [true, 0]);
  QZB.handlers['qz-hello']({ label: 'output-disp-2' });
  const b = bitmap();
  engineOptions[0].o.broadcast('s1', b);
  assert.deepEqual([b.closed, posted], [true, [['qz-screen', 's1', false, undefined]]]);
});

test('the mixer, when its module exists, is made first and handed to the engine', () => {
  const mixer = { set() {}, drop() {} };
  const { engineOptions, app } = started({ env: { QZAudio: () => mixer } });
  assert.equal(engineOptions[0].o.mixer, mixer);
  assert.equal(app.mods.mixer, mixer);
});

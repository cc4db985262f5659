'use strict';
// The mapping editor's model without a document: live configuration and its
// storage, saved places, loading snapshots (hostile ones included), the
// panel's actions, undo and the hand-out.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts, plain } = require('./lib/scripts');

const ctx = loadScripts(['mapping.js', 'mapui.js']);
const M = ctx.QZMap;

function storage(init = {}, { full = false } = {}) {
  const m = new Map(Object.entries(init));
  return {
    m,
    getItem: (k) => (m.has(k) ? m.get(k) : null),
    setItem: (k, v) => { if (full) throw new Error('QuotaExceededError'); m.set(k, String(v)); },
  };
}

function make({ store = storage(), res = [1280, 720] } = {}) {
  const toasts = [];
  const timers = [];
  const sizes = [];
  const ui = ctx.QZMapUI({
    doc: null, storage: store, esc: String, toast: (m) => toasts.push(m),
    getRes: () => res, onResolution: (w, h) => { sizes.push([w, h]); res = [w, h]; },
    layers: () => [], setTimeout: (fn, ms) => { timers.push({ fn, ms }); return timers.length; }, clearTimeout: (n) => {
      if (timers[n - 1]) timers[n - 1].fn = null;
    },
  });
  const flush = () => { for (const t of timers.splice(0)) if (t.fn) t.fn(); };
  return { ui, toasts, timers, sizes, store, flush, res: () => res };
}

const snap = (screens, extra = {}) => Object.assign({ tipo: 'trelvix-mapping', name: 'Sala', res: [1280, 720], screens }, extra);
const scr = (slices, extra = {}) => Object.assign({ id: 'scr00001', name: 'A', slices, masks: [] }, extra);
const sl = (extra = {}) => Object.assign({ src: { x: 0, y: 0, w: 1, h: 1 }, pts: [[0, 0], [1, 0], [0, 1], [1, 1]] }, extra);
const BAD = 'Ese archivo no es un mapping de Trelvix.';

test('start-up: stored screens, or one fresh screen; the first hand-out sends it', () => {
  for (const stored of [null, '', '{', '{"screens":[]}', '{"screens":"x"}']) {
    const init = stored === null ? {} : { 'trelvix-screens': stored };
    const { ui } = make({ store: storage(init) });
    const cfg = ui.takeChanges();
    assert.equal(cfg.screens.length, 1, String(stored));
    assert.equal(cfg.screens[0].name, 'Pantalla 1');
    assert.equal(cfg.screens[0].slices[0].name, 'Recorte 1');
    assert.deepEqual(plain(cfg.screens[0].slices[0].src), { x: 0, y: 0, w: 1, h: 1 });
    assert.equal(cfg.test, false);
    assert.equal(cfg.guide, null);
    assert.equal(ui.takeChanges(), null, 'a change is handed out once');
    ui.resend();
    assert.equal(ui.takeChanges(), cfg, 'the live object itself');
  }
  const { ui } = make({ store: storage({ 'trelvix-screens': JSON.stringify({ screens: [scr([sl()], { color: { r: 0.6 } })] }) }) });
  const s = ui.screens()[0];
  assert.equal(s.id, 'scr00001');
  assert.equal(s.color.r, 0.6);
  assert.equal(ui.editing(), null);
});

test('changes are stored 300 ms after the last one, without test flag or guide', () => {
  const { ui, timers, store, flush } = make();
  ui.act.addScreen();
  ui.act.addSlice();
  assert.equal(timers.filter((t) => t.fn).length, 1, 'each change restarts the timer');
  assert.equal(timers[timers.length - 1].ms, 300);
  assert.equal(store.getItem('trelvix-screens'), null);
  flush();
  const saved = JSON.parse(store.getItem('trelvix-screens'));
  assert.deepEqual(Object.keys(saved), ['screens']);
  assert.equal(saved.screens.length, 2);
  assert.equal(saved.screens[1].slices.length, 2);
  // A failed write is ignored.
  const full = make({ store: storage({}, { full: true }) });
  full.ui.act.addScreen();
  assert.doesNotThrow(full.flush);
});

test('saved places: replace by exact name, case counts, failed writes report', () => {
  const { ui, store, toasts } = make();
  assert.deepEqual(plain(ui.plazets()), []);
  const s1 = ui.snapshot('Sala');
  assert.deepEqual(Object.keys(s1), ['tipo', 'name', 'res', 'screens']);
  assert.equal(s1.tipo, 'trelvix-mapping');
  assert.notEqual(s1.screens, ui.screens());
  assert.equal(ui.savePlazets([s1, ui.snapshot('sala')]), true);
  assert.deepEqual(plain(ui.plazets().map((p) => p.name)), ['Sala', 'sala']);
  store.m.set('trelvix-plazets', 'not json');
  assert.deepEqual(plain(ui.plazets()), []);
  const full = make({ store: storage({}, { full: true }) });
  assert.equal(full.ui.savePlazets([s1]), false);
  assert.deepEqual(full.toasts, ['No hay espacio para guardar más lugares.']);
  assert.deepEqual(toasts, []);
});

test('applyPlazet: completion, cut to 6 screens, resolution rule, one undo step', () => {
  const { ui, toasts, sizes } = make();
  const before = JSON.stringify(ui.screens());
  const nine = Array.from({ length: 9 }, (_, k) => scr([sl()], { id: 'scr0000' + k }));
  nine[0].slices = [sl({ outline: undefined }), sl()];
  delete nine[0].color;
  assert.equal(ui.applyPlazet(snap(nine, { res: [1920, 1080] })), true);
  const s = ui.screens();
  assert.equal(s.length, 6);
  assert.deepEqual(plain(s[0].blend), { l: 0, r: 0, t: 0, b: 0, gamma: 2.2 });
  assert.deepEqual(plain(s[0].color), { bright: 0, contrast: 1, gamma: 1, r: 1, g: 1, b: 1 });
  assert.equal(s[0].slices[0].outline.style, 'chase');
  assert.deepEqual(plain(s[1].part), { w: 1, h: 1 });
  assert.deepEqual(sizes, [[1920, 1080]]);
  assert.equal(toasts.pop(), 'Mapping "Sala" cargado. Con Deshacer vuelves al anterior.');
  ui.act.undo();
  assert.equal(JSON.stringify(ui.screens()), before);

  // Same size, too small, odd or huge: through the resolution rule only.
  const cases = [[[1920, 1080], []], [[63, 2000], []], [[1001, 999], [[1002, 1000]]], [[1e9, 1e9], [[7680, 7680]]]];
  for (const [res, want] of cases) {
    const m = make({ res: [1920, 1080] });
    assert.equal(m.ui.applyPlazet(snap([scr([sl()])], { res, name: undefined, tipo: undefined })), true);
    assert.deepEqual(m.sizes, want, JSON.stringify(res));
    assert.equal(m.toasts.pop(), 'Mapping "sin nombre" cargado. Con Deshacer vuelves al anterior.');
  }
});

test('snapshots without screens, slices, a source or a point list are refused', () => {
  const refused = [
    ['not an object', 'x'],
    ['empty screens', snap([])],
    ['screens not a list', snap({ 0: scr([sl()]) })],
    ['slice without pts', snap([scr([{ src: { x: 0 } }])])],
    ['pts not a list', snap([scr([sl({ pts: '0,0 1,0 0,1 1,1' })])])],
    ['slice without src', snap([scr([{ pts: [[0, 0], [1, 0], [0, 1], [1, 1]] }])])],
    ['slice that is null', snap([scr([sl(), null])])],
    ['screen without slices list', snap([{ name: 'x' }])],
    ['a seventh screen without slices', snap([...Array.from({ length: 6 }, () => scr([sl()])), { name: 'x' }])],
  ];
  for (const [name, v] of refused) {
    const { ui, toasts } = make();
    const before = JSON.stringify(ui.screens());
    ui.takeChanges();
    assert.equal(ui.applyPlazet(v), false, name);
    assert.deepEqual(toasts, [BAD], name);
    assert.equal(JSON.stringify(ui.screens()), before, name);
    assert.equal(ui.takeChanges(), null, name + ': nothing to hand out');
    assert.equal(ui.state().undo, 0, name + ': no undo step');
  }
});

test('what can be repaired is loaded repaired: meshes, points, numbers', () => {
  const grid = (nx, ny) => plain(M.gridPoints(nx, ny));
  const quad = [[0.1, 0.1], [0.9, 0], [0, 0.9], [1, 1]];
  const repaired = [
    ['nx 1e5: largest mesh, regular grid', sl({ nx: 1e5, ny: 1e5 }), (x) => assert.deepEqual([x.nx, x.ny, plain(x.pts)], [8, 8, grid(8, 8)])],
    ['points against the mesh', sl({ nx: 2 }), (x) => assert.deepEqual([x.nx, plain(x.pts)], [2, grid(2, 1)])],
    ['a point that is text', sl({ pts: [[0, 0], ['a', 0], [0, 1], [1, 1]] }), (x) => assert.deepEqual(plain(x.pts), grid(1, 1))],
    ['points that are null', sl({ pts: [null, null, null, null] }), (x) => assert.deepEqual(plain(x.pts), grid(1, 1))],
    ['an overflowing number', JSON.parse('{"src":1,"pts":[[0,0],[1e999,0],[0,1],[1,1]]}'), (x) => {
      assert.deepEqual(plain(x.pts), grid(1, 1));
      assert.deepEqual(plain(x.src), { x: 0, y: 0, w: 1, h: 1 });
    }],
    ['nx as text', sl({ nx: '1', pts: quad }), (x) => assert.deepEqual([x.nx, plain(x.pts)], [1, quad])],
    ['sound points kept', sl({ nx: 1, ny: 1, pts: quad }), (x) => assert.deepEqual(plain(x.pts), quad)],
  ];
  for (const [name, slice, check] of repaired) {
    const { ui, toasts } = make();
    assert.equal(ui.applyPlazet(snap([scr([slice])])), true, name);
    assert.match(toasts.pop(), /cargado/, name);
    check(ui.screens()[0].slices[0]);
  }
});

test('hostile snapshots load safely, cut to the limits', () => {
  const imported = snap([scr(Array.from({ length: 100 }, () => sl({
    name: '<img src=x onerror=alert(1)>', form: '__proto__', poly: 'x',
    outline: { on: true, style: '"><script>', color: 'url(javascript:x)', width: 1e9 }, bright: NaN,
  })), { id: '../../main', shape: '<b>', blend: { l: 'x', r: 1e9, gamma: -4 }, masks: Array.from({ length: 500 }, () => ({ pts: 'x', feather: 9 })) })]);
  const { ui, toasts } = make();
  const text = JSON.stringify(imported);
  assert.equal(ui.applyPlazet(imported), true);
  assert.equal(JSON.stringify(imported), text, 'the snapshot itself is left as it was');
  assert.match(toasts.pop(), /cargado/);
  const s = ui.screens()[0];
  assert.match(s.id, /^[a-z0-9]{8}$/);
  assert.equal(s.shape, undefined);
  assert.deepEqual(plain(s.blend), { l: 0, r: 0.5, t: 0, b: 0, gamma: 0 });
  assert.equal(s.slices.length, 16);
  assert.equal(s.masks.length, 32);
  assert.equal(s.masks[0].feather, 0.1);
  const x = s.slices[0];
  assert.equal(x.form, 'rect');
  assert.equal(x.poly, null);
  assert.equal(x.bright, 1);
  assert.deepEqual(plain(x.outline), { on: true, style: 'chase', color: '#ffd23f', width: 1, speed: 0.5, glow: 0.6 });
  // A prototype key in the file stays a plain (dropped) key.
  const proto = make();
  assert.equal(proto.ui.applyPlazet(JSON.parse('{"screens":[{"__proto__":{"polluted":1},"slices":[{"src":1,"__proto__":{"x":1},"pts":[[0,0],[1,0],[0,1],[1,1]]}]}]}')), true);
  assert.equal(proto.ui.screens()[0].polluted, undefined);
  assert.equal({}.polluted, undefined);
});

// A list that counts how many of its entries are read.
function counted(list) {
  const seen = new Set();
  const p = new Proxy(list, { get(t, k, r) { if (typeof k === 'string' && /^\d+$/.test(k)) seen.add(k); return Reflect.get(t, k, r); } });
  return { p, seen };
}

test('limits apply while loading: what is cut is never read, a long outline is thinned to its shape', () => {
  const ring = (n, r) => Array.from({ length: n }, (_, k) => [0.5 + r * Math.cos(2 * Math.PI * k / n), 0.5 + r * Math.sin(2 * Math.PI * k / n)]);
  const masks = counted(Array.from({ length: 20000 }, () => ({ pts: ring(4, 0.1) })));
  const long = counted(ring(200000, 0.3));
  const fig = counted(ring(50000, 0.5));
  const screen = scr([sl({ poly: fig.p, form: 'free' })], { masks: masks.p });
  masks.p[0].pts = long.p;
  masks.p[1].pts = ring(300, 0.2);
  const { ui } = make();
  assert.equal(ui.applyPlazet(snap([screen])), true);
  const s = ui.screens()[0];
  assert.equal(s.masks.length, 32);
  assert.ok(masks.seen.size <= 33, `mask entries read: ${masks.seen.size}`);
  assert.equal(s.masks[0].pts.length, 512);
  assert.ok(long.seen.size <= 512, `points read: ${long.seen.size}`);
  for (const [x, y] of s.masks[0].pts) assert.ok(Math.abs(Math.hypot(x - 0.5, y - 0.5) - 0.3) < 1e-12, 'on the round window');
  assert.deepEqual(plain(s.masks[1].pts), ring(300, 0.2), 'a 300-point window comes back whole');
  assert.equal(s.slices[0].poly.length, 1024);
  assert.ok(fig.seen.size <= 1024);
});

test('what the editor lets the operator make, a restart keeps whole', () => {
  const store = storage();
  const { ui, toasts, flush } = make({ store });
  const s = ui.screens()[0];
  ui.act.addSlice();
  const fig = s.slices[1];
  fig.form = 'free';
  fig.poly = M.FORMS.free[1]();
  // Each limit, as reached through the editor.
  const limits = [
    ['figure points', () => ui.act.addFigPoint(), () => fig.poly.length, 1024, 'Máximo 1024 puntos por figura.'],
    ['masks', () => ui.act.addMask(), () => s.masks.length, 32, 'Máximo 32 máscaras por pantalla.'],
    ['copies of a mask', () => ui.act.dup(), () => s.masks.length, 32, 'Máximo 32 máscaras por pantalla.'],
    ['mask points', () => ui.act.addPoint(), () => s.masks[31].pts.length, 512, 'Máximo 512 puntos por máscara.'],
  ];
  for (const [name, add, count, limit, msg] of limits) {
    let guard = 0;
    while (count() < limit && guard++ < 2000) add();
    assert.equal(count(), limit, name);
    assert.deepEqual(toasts.splice(0), [], name + ': no message below the limit');
    const before = JSON.stringify(ui.screens());
    add();
    assert.deepEqual(toasts.splice(0), [msg], name);
    assert.equal(JSON.stringify(ui.screens()), before, name + ': nothing changes at the limit');
  }
  flush();
  const again = make({ store });
  assert.equal(JSON.stringify(again.ui.screens()), JSON.stringify(ui.screens()), 'the same screens after a restart');
  // And through a saved place and a file.
  assert.equal(again.ui.applyPlazet(JSON.parse(JSON.stringify(ui.snapshot('Sala')))), true);
  assert.equal(JSON.stringify(again.ui.screens()), JSON.stringify(ui.screens()));
});

test('deep nesting or an oversized text shows the message on every load path', async () => {
  const deep = (n) => JSON.parse('['.repeat(n) + ']'.repeat(n));
  const good = () => snap([scr([sl()])]);
  // A sound snapshot with one part replaced by lists nested 5,000 deep,
  // handed over parsed and as a saved place's "Cargar".
  const DEEP = '['.repeat(5000) + ']'.repeat(5000);
  const places = [
    ['screens', (v) => { v.screens = '@'; }],
    ['a slice source', (v) => { v.screens[0].slices[0].src = '@'; }],
    ['a slice point', (v) => { v.screens[0].slices[0].pts[1] = '@'; }],
    ['a figure', (v) => { v.screens[0].slices[0].poly = ['@', [0, 0], [1, 1], [0, 1]]; }],
    ['a mask', (v) => { v.screens[0].masks = [{ pts: '@' }, '@']; }],
    ['an unknown key', (v) => { v.screens[0].more = '@'; }],
    ['the name', (v) => { v.name = '@'; }],
    ['the size', (v) => { v.res = '@'; }],
  ];
  for (const [name, spoil] of places) {
    const v = good();
    spoil(v);
    const text = JSON.stringify(v).split('"@"').join(DEEP);
    const store = storage({ 'trelvix-plazets': '[' + text + ']' });
    for (const [how, load] of [['parsed', (ui) => ui.applyPlazet(JSON.parse(text))], ['Cargar', (ui) => ui.act.load(0)]]) {
      const { ui, toasts } = make({ store });
      assert.doesNotThrow(() => load(ui), name + ', ' + how);
      assert.equal(toasts.length, 1, name + ', ' + how);
      assert.ok(toasts[0] === BAD || /cargado/.test(toasts[0]), `${name}, ${how}: ${toasts[0]}`);
      assert.doesNotThrow(() => JSON.stringify(ui.screens()), name + ': what was loaded can be stored');
    }
  }
  // "Cargar" through the panel's action, a file, and the start-up.
  const nested = '{"screens":[{"slices":[{"src":' + '['.repeat(5000) + ']'.repeat(5000) + ',"pts":[[0,0],[1,0],[0,1],[1,1]]}],"x":'
    + '['.repeat(5000) + ']'.repeat(5000) + '}],"name":' + '['.repeat(5000) + ']'.repeat(5000) + '}';
  const m = make({ store: storage({ 'trelvix-plazets': '[' + nested + ']', 'trelvix-screens': nested }) });
  assert.doesNotThrow(() => m.ui.act.load(0));
  assert.equal(m.toasts.pop(), 'Mapping "sin nombre" cargado. Con Deshacer vuelves al anterior.');
  assert.doesNotThrow(() => JSON.stringify(m.ui.screens()));
  const QZB = { desk: true, T: { dialog: { open: async () => '/tmp/a.qzmap' } }, invoke: async () => fileText };
  let fileText = nested;
  const toasts = [];
  const ui = ctx.QZMapUI({ doc: null, storage: storage(), esc: String, toast: (t) => toasts.push(t), getRes: () => [1920, 1080],
    QZB, setTimeout: () => 0, clearTimeout: () => {} });
  assert.equal(await ui.importFile(), true);
  toasts.length = 0;
  // A text beyond the size limit is refused before it is parsed, even when
  // it would parse into a sound mapping.
  const sound = JSON.stringify(good());
  fileText = sound + ' '.repeat(16 * 1024 * 1024);
  assert.equal(await ui.importFile(), false);
  assert.deepEqual(toasts, [BAD]);
  fileText = sound + ' '.repeat(1024);
  assert.equal(await ui.importFile(), true);
});

test('Repartir replaces the screens and sets the composition width', () => {
  const cases = [[3, 0.1, 5376, 'Listo: 3 proyectores y composición de 5376 × 1080.'], [4, 0, 7680, 'Listo: 4 proyectores y composición de 7680 × 1080.'],
    [2, 0.1, 3648, 'Listo: 2 proyectores y composición de 3648 × 1080.'],
    [2, 0.45, 3072, 'Listo: 2 proyectores y composición de 3072 × 1080.']];
  for (const [n, o, w, msg] of cases) {
    const { ui, toasts, sizes } = make();
    ui.act.split(n, o);
    assert.deepEqual(sizes, [[w, 1080]]);
    assert.deepEqual(toasts, [msg]);
    assert.deepEqual(plain(ui.screens().map((s) => s.name)), Array.from({ length: n }, (_, k) => 'Proyector ' + (k + 1)));
    ui.act.undo();
    assert.equal(ui.screens().length, 1);
  }
});

test('panel actions: limits, duplicate, remove, figure points', () => {
  const { ui, toasts } = make();
  for (let k = 0; k < 7; k++) ui.act.addScreen();
  assert.equal(ui.screens().length, 6);
  assert.equal(ui.screens()[5].name, 'Pantalla 6');
  assert.deepEqual(toasts.splice(0), ['Máximo 6 pantallas.', 'Máximo 6 pantallas.']);
  for (let k = 0; k < 16; k++) ui.act.addSlice();
  const s = ui.screens()[5];
  assert.equal(s.slices.length, 16);
  assert.deepEqual(plain(s.slices[1].pts), [[0.25, 0.25], [0.75, 0.25], [0.25, 0.75], [0.75, 0.75]]);
  assert.equal(s.slices[1].name, 'Recorte 2');
  ui.act.dup();
  assert.deepEqual(toasts.splice(0), ['Máximo 16 recortes por pantalla.', 'Máximo 16 recortes por pantalla.']);
  ui.act.remove();
  assert.equal(s.slices.length, 15);
  assert.deepEqual(plain(ui.state().sel), { kind: 'slice', i: 0 });
  ui.act.dup();
  assert.equal(s.slices[1].name, 'Recorte 1 copia');
  assert.notEqual(s.slices[1].id, s.slices[0].id);
  assert.deepEqual(plain(s.slices[1].pts), [[0.04, 0.04], [1.04, 0.04], [0.04, 1.04], [1.04, 1.04]]);
  // The last slice of a screen stays.
  ui.act.delScreen();
  assert.equal(ui.screens().length, 5);
  const one = ui.screens()[0];
  ui.act.remove();
  assert.equal(one.slices.length, 1);
  // Mask points: the middle of the longest edge (vertical weighed 0.5625).
  ui.act.addMask();
  const m = one.masks[0];
  m.pts = [[0, 0], [0.5, 0], [0.5, 0.8], [0, 0.8]];
  ui.act.addPoint();
  assert.deepEqual(plain(m.pts), [[0, 0], [0.25, 0], [0.5, 0], [0.5, 0.8], [0, 0.8]]);
  assert.equal(ui.state().point, 1);
  ui.act.delPoint();
  ui.act.delPoint();
  ui.act.delPoint();
  assert.equal(m.pts.length, 3);
});

test('undo keeps 80 steps; a new edit empties redo; nudges move by composition pixels', () => {
  const { ui } = make({ res: [1000, 500] });
  const s = ui.screens()[0].slices[0];
  for (let k = 0; k < 81; k++) ui.act.nudge(1, 0);
  assert.ok(Math.abs(s.pts[0][0] - 0.081) < 1e-9);
  assert.equal(ui.state().undo, 80);
  for (let k = 0; k < 80; k++) ui.act.undo();
  assert.ok(Math.abs(s.pts[0][0] - 0) > 0, 'the oldest step is gone');
  assert.ok(Math.abs(ui.screens()[0].slices[0].pts[0][0] - 0.001) < 1e-9);
  assert.equal(ui.state().redo, 80);
  ui.act.nudge(0, 10);
  assert.equal(ui.state().redo, 0);
  assert.ok(Math.abs(ui.screens()[0].slices[0].pts[0][1] - 0.02) < 1e-9);
});

test('.qzmap export and import through the shell: cleaned file name, filter, failures as messages', async () => {
  const calls = [];
  let answer = null;
  let fail = null;
  let fileText = '';
  const QZB = {
    desk: true,
    T: { dialog: {
      save: async (o) => { calls.push(['save', o]); return answer; },
      open: async (o) => { calls.push(['open', o]); return answer; },
    } },
    invoke: async (cmd, args) => {
      calls.push([cmd, args]);
      if (fail) throw fail;
      return cmd === 'read_text' ? fileText : null;
    },
  };
  const toasts = [];
  const ui = ctx.QZMapUI({ doc: null, storage: storage(), esc: String, toast: (m) => toasts.push(m), getRes: () => [1920, 1080],
    QZB, setTimeout: () => 0, clearTimeout: () => {} });
  const filter = { name: 'Mapping de Trelvix', extensions: ['qzmap'] };

  assert.equal(await ui.exportFile('a/b\\c:d*e?f"g<h>i|j'), false);
  assert.deepEqual(plain(calls.shift()), ['save', { defaultPath: 'abcdefghij.qzmap', filters: [filter] }]);
  assert.deepEqual(calls, [], 'a cancelled dialog writes nothing');
  assert.deepEqual(toasts, []);
  answer = '/tmp/x.qzmap';
  assert.equal(await ui.exportFile(''), true);
  assert.equal(calls.shift()[1].defaultPath, 'Mi lugar.qzmap');
  const [cmd, args] = calls.shift();
  assert.equal(cmd, 'write_text');
  assert.equal(args.path, '/tmp/x.qzmap');
  assert.match(args.contents, /^\{"tipo":"trelvix-mapping","name":"Mi lugar","res":\[1920,1080\],"screens":\[\{/);
  assert.equal(toasts.pop(), 'Mapping guardado en archivo.');
  fail = 'disco lleno';
  assert.equal(await ui.exportFile('x'), false);
  assert.equal(toasts.pop(), 'No se pudo guardar: disco lleno');

  // Import: the first of a list of paths; failures and non-JSON as messages.
  calls.length = 0;
  answer = ['/tmp/a.qzmap', '/tmp/b.qzmap'];
  assert.equal(await ui.importFile(), false);
  assert.deepEqual(plain(calls), [['open', { multiple: false, filters: [filter] }], ['read_text', { path: '/tmp/a.qzmap' }]]);
  assert.equal(toasts.pop(), 'No se pudo abrir: disco lleno');
  fail = null;
  fileText = 'not json';
  assert.equal(await ui.importFile(), false);
  assert.equal(toasts.pop(), 'Ese archivo no es un mapping de Trelvix.');
  fileText = JSON.stringify(snap([scr([sl()], { name: 'Del archivo' })], { res: [1920, 1080] }));
  assert.equal(await ui.importFile(), true);
  assert.equal(ui.screens()[0].name, 'Del archivo');
  assert.equal(toasts.pop(), 'Mapping "Sala" cargado. Con Deshacer vuelves al anterior.');
  // Some editors save with a byte-order mark first.
  fileText = '\uFEFF' + JSON.stringify(snap([scr([sl()], { name: 'Con marca' })], { res: [1920, 1080] }));
  assert.equal(await ui.importFile(), true);
  assert.equal(ui.screens()[0].name, 'Con marca');
  toasts.pop();
  answer = null;
  calls.length = 0;
  assert.equal(await ui.importFile(), false);
  assert.equal(calls.length, 1, 'a cancelled dialog reads nothing');
});

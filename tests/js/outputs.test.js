'use strict';
// Displays, routes, looks and sizes of the output module, and the arithmetic of
// the projector and stage pages, without a document.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts, plain } = require('./lib/scripts');

const ctx = loadScripts(['engine.js', 'outputs.js', 'output.js', 'stage.js', 'monitor.js']);
const O = ctx.QZOutputs;

const mon = (name, x, y, w = 1920, h = 1080, scaleFactor = 1) => ({ name, position: { x, y }, size: { width: w, height: h }, scaleFactor });

function storage(init = {}) {
  const m = new Map(Object.entries(init));
  return { m, getItem: (k) => (m.has(k) ? m.get(k) : null), setItem: (k, v) => m.set(k, String(v)) };
}

// A routing module over a show and a fake desktop with the given monitors.
async function make(mons, { store = storage(), open = new Set() } = {}) {
  const layer = (id, to) => ({ id, name: 'Layer ' + id, to, banks: [[null]], act: null });
  const S = { L: [layer('a', null), layer('b', null), layer('c', null)], res: [1280, 720] };
  const toasts = [];
  let changes = 0;
  const opened = [];
  const QZB = {
    desk: true,
    T: { window: { monitors: async () => mons, currentMonitor: async () => mons[0] || null, get: async () => null } },
  };
  const app = {
    QZB, doc: null, storage: store, state: () => S, esc: String, toast: (m) => toasts.push(m), uid: () => 'id' + changes,
    open: () => open, opened: () => [], screens: () => [], openWindow: (l, u, m) => opened.push([l, u, m.name]), closeWindow: () => {},
    changed: () => { changes++; }, setTimeout: () => 0,
  };
  const o = O(app);
  await o.detect();
  return { o, S, toasts, opened, open, store, changes: () => changes };
}

test('display numbering: DISPLAY<n> names, list positions, taken numbers, order', () => {
  const cases = [
    [['\\\\.\\DISPLAY1', '\\\\.\\DISPLAY5'], ['1', '5']],
    // X11 connector names: the place in the list, whatever digits they end in.
    [['HDMI-1', 'DP-3'], ['1', '2']],
    [['display2', 'DISPLAY2', 'x'], ['2', '2-2', '3']],
    [['a', 'DISPLAY1', 'b'], ['1', '1-2', '3']],
    [['DISPLAY12', 'DISPLAY3'], ['3', '12']],
    [['', ''], ['1', '2']],
  ];
  for (const [names, want] of cases) {
    const got = O.number(names.map((n, i) => mon(n, i * 1920, 0)), null).map((d) => d.n);
    assert.deepEqual(plain(got), want, names.join(','));
  }
  const ds = O.number([mon('HDMI-1', 0, 0), mon('DP-1', 1920, 0, 1280, 1024)], mon('DP-1', 1920, 0));
  assert.deepEqual(plain(ds.map((d) => [d.n, d.w, d.h, d.here])), [['1', 1920, 1080, false], ['2', 1280, 1024, true]]);
  // Identify labels keep the number whole.
  assert.notEqual(O.idLabel('1-2'), O.idLabel('12'));
  assert.equal(O.idLabel('1-2'), 'output-id-1-2');
});

test('placement on a monitor is its physical rectangle over its scale factor', () => {
  const cases = [
    [mon('a', 3840, 0, 1920, 1080, 1.5), { x: 2560, y: 0, width: 1280, height: 720 }],
    [mon('b', 1920, 0, 1280, 1024, 1), { x: 1920, y: 0, width: 1280, height: 1024 }],
    [mon('c', 0, 2160, 3840, 2160, 2), { x: 0, y: 1080, width: 1920, height: 1080 }],
    [{ name: 'd', position: { x: 100, y: 50 }, size: { width: 800, height: 600 }, scaleFactor: 0 }, { x: 100, y: 50, width: 800, height: 600 }],
    [{ name: 'e', position: { x: 100, y: 50 }, size: { width: 800, height: 600 } }, { x: 100, y: 50, width: 800, height: 600 }],
  ];
  for (const [m, want] of cases) assert.deepEqual(plain(O.place(m)), want, m.name);
});

test('sizes are even and clamped to 64..7680', () => {
  const cases = [[1001, 1002], [333, 334], [7000, 7000], [9000, 7680], [10, 64], ['', 64], ['x', 64], [1366, 1366], [-5, 64]];
  for (const [v, want] of cases) assert.equal(O.side(v), want, String(v));
});

test('routing: toggles, all and none, hide lists per display', async () => {
  const two = await make([mon('DISPLAY1', 0, 0), mon('DISPLAY5', 1920, 0)], { open: new Set(['output-disp-1', 'output-disp-5', 'stage']) });
  const { o, S } = two;
  assert.deepEqual(plain(o.displays()), ['1', '5']);
  // Unticking display 5 of a layer on every display leaves it on 1 only.
  o.toggle(0, '5', false);
  assert.deepEqual(plain(S.L[0].to), ['1']);
  let r = plain(o.routes());
  assert.deepEqual(Object.keys(r).sort(), ['output-disp-1', 'output-disp-5']);
  assert.deepEqual(r['output-disp-1'].hide, []);
  assert.deepEqual(r['output-disp-5'].hide, ['a']);
  // Ticking it again: both displays ticked is "Todas" (null).
  o.toggle(0, '5', true);
  assert.equal(S.L[0].to, null);
  o.setAll(1, false);
  assert.deepEqual(plain(S.L[1].to), []);
  r = plain(o.routes());
  assert.deepEqual(r['output-disp-1'].hide, ['b']);
  assert.deepEqual(r['output-disp-5'].hide, ['b']);
  o.setAll(1, true);
  assert.equal(S.L[1].to, null);
  assert.equal(two.changes(), 4);

  // With one display, ticking it is a list of that one display.
  const one = await make([mon('HDMI-1', 0, 0)]);
  one.o.setAll(2, false);
  one.o.toggle(2, '1', true);
  assert.deepEqual(plain(one.S.L[2].to), ['1']);
});

test('routes carry each display settings: size, shape, clean, screen', async () => {
  const store = storage({ 'trelvix-outputs': JSON.stringify({
    1: { res: 'comp', shape: 'fill', clean: true, screen: 's2' },
    2: { res: 'custom', w: 1001, h: 333 },
    3: { res: '1080x1920', shape: 'nonsense' },
  }) });
  const mons = [mon('a', 0, 0), mon('b', 1920, 0), mon('c', 3840, 0), mon('d', 5760, 0, 1280, 1024)];
  const { o } = await make(mons, { store, open: new Set(['output-disp-1', 'output-disp-2', 'output-disp-3', 'output-disp-4', 'output-disp-9']) });
  const r = plain(o.routes());
  assert.deepEqual(r['output-disp-1'], { hide: [], clean: true, size: null, shape: 'fill', screen: 's2' });
  assert.deepEqual(r['output-disp-2'], { hide: [], clean: false, size: [1002, 334], shape: 'keep', screen: '' });
  assert.deepEqual(r['output-disp-3'].size, [1080, 1920]);
  assert.equal(r['output-disp-3'].shape, 'keep');
  assert.deepEqual(r['output-disp-4'].size, [1280, 1024]);
  // A display that is gone: "monitor" falls back to the composition size.
  assert.equal(r['output-disp-9'].size, null);
  // Unreadable stored settings count as none.
  const bad = await make(mons, { store: storage({ 'trelvix-outputs': '{nope' }), open: new Set(['output-disp-1']) });
  assert.deepEqual(plain(bad.o.routes()['output-disp-1']), { hide: [], clean: false, size: [1920, 1080], shape: 'keep', screen: '' });
});

test('looks: saved names, applying switches routes at once, unknown layers go everywhere', async () => {
  const t = await make([mon('DISPLAY1', 0, 0), mon('DISPLAY5', 1920, 0)], { open: new Set(['output-disp-1', 'output-disp-5']) });
  const { o, S, toasts } = t;
  o.look(0);
  assert.equal(toasts.pop(), 'Todavía no hay preajustes. Se guardan en Salidas.');
  S.L[0].to = ['1'];
  o.saveLook('  Banda  ');
  S.L[0].to = null;
  S.L[1].to = ['5'];
  o.saveLook('');
  o.saveLook('x'.repeat(60));
  assert.deepEqual(plain(S.looks.map((l) => l.name)), ['Banda', 'Preajuste 2', 'x'.repeat(40)]);
  S.L.push({ id: 'new', name: 'Nuevo', to: [], banks: [[null]] });
  o.look(0);
  assert.equal(toasts.pop(), 'Salidas: Banda');
  assert.deepEqual(plain(S.L.map((l) => l.to)), [['1'], null, null, null]);
  assert.deepEqual(plain(o.routes()['output-disp-5'].hide), ['a']);
  o.look(1);
  assert.deepEqual(plain(o.routes()['output-disp-1'].hide), ['b']);
  assert.deepEqual(plain(o.routes()['output-disp-5'].hide), []);
  o.look(7);
  assert.equal(toasts.pop(), 'No hay ese preajuste.');
  o.delLook(0);
  assert.deepEqual(plain(S.looks.map((l) => l.name)), ['Preajuste 2', 'x'.repeat(40)]);
});

test('projector fit: keep, fill and stretch', () => {
  const cases = [
    [1920, 1080, 1280 / 1024, 'keep', { w: 1350, h: 1080, objectFit: 'contain' }],
    [1920, 1080, 1280 / 1024, 'fill', { w: 1920, h: 1536, objectFit: 'cover' }],
    [1920, 1080, 1280 / 1024, 'stretch', { w: 1920, h: 1080, objectFit: 'fill' }],
    [1080, 1920, 16 / 9, 'keep', { w: 1080, h: 608, objectFit: 'contain' }],
    [1080, 1920, 16 / 9, 'fill', { w: 3413, h: 1920, objectFit: 'cover' }],
  ];
  for (const [w, h, a, shape, want] of cases) assert.deepEqual(plain(ctx.QZOutput.fit(w, h, a, shape)), want, shape + ' ' + w);
  const map = { screens: [{ id: 's1' }, { id: 's2' }] };
  assert.equal(ctx.QZOutput.pickScreen(map, { screen: 's2' }).id, 's2');
  assert.equal(ctx.QZOutput.pickScreen(map, { screen: 'gone' }).id, 's1');
  assert.equal(ctx.QZOutput.pickScreen(map, null).id, 's1');
});

test('stage timer on a fake clock', () => {
  const end = 1_000_000;
  const cases = [
    [end - 11000, '00:11', false],
    [end - 10500, '00:11', false],
    [end - 10000, '00:10', true],
    [end - 300000, '05:00', false],
    [end - 3599000, '59:59', false],
    [end - 6000000, '100:00', false],
    [end, '00:00', true],
    [end + 5000, '-00:05', true],
    [end + 65000, '-01:05', true],
  ];
  for (const [now, text, late] of cases) assert.deepEqual(plain(ctx.QZStage.timer(end, now)), { text, late }, String(now - end));
  assert.equal(ctx.QZStage.timer(0, end), null);
  assert.equal(ctx.QZStage.timer(undefined, end), null);
});

test('stage and monitor texts', () => {
  const Q = ctx.QZ;
  const clip = (id, extra) => Object.assign({ id, k: 'gen', g: 'plasma' }, extra);
  const S = {
    bpm: 128, bank: 0, sel: { li: 1, ci: 0 }, t0: 0,
    L: [
      { id: 'a', name: 'Fondo', op: 1, act: 'c1', banks: [[clip('c1', { label: 'Humo' })]] },
      { id: 'b', name: '<b>Letras</b>', op: 0.5, act: 'c2', banks: [[clip('c2', { k: 'text', txt: 'Hola\nmundo' })]] },
      { id: 'c', name: 'Nada', op: 0.25, act: null, banks: [[null]] },
    ],
    kit: {},
  };
  assert.deepEqual(plain(ctx.QZStage.texts(S, Q)), { now: 'Humo + Hola mundo', next: '—', msg: '' });
  S.kit = { moments: [{ name: 'Intro' }, { name: 'Tema 1' }], moment: -1, stage: { msg: 'Dos minutos\n<i>ya</i>' } };
  assert.deepEqual(plain(ctx.QZStage.texts(S, Q)), { now: 'Humo + Hola mundo', next: 'Intro', msg: 'Dos minutos\n<i>ya</i>' });
  S.kit.moment = 1;
  assert.deepEqual(plain(ctx.QZStage.texts(S, Q)), { now: 'Tema 1', next: '—', msg: 'Dos minutos\n<i>ya</i>' });
  const m = plain(ctx.QZMonitor.texts(S, Q));
  assert.equal(m.pv, '<b>Letras</b> › Hola mundo');
  assert.equal(m.lv, 'Humo + Hola mundo');
  assert.deepEqual(m.rows, [
    { name: 'Nada', op: '25%', clip: 'Apagada', on: false },
    { name: '<b>Letras</b>', op: '50%', clip: 'Hola mundo', on: true },
    { name: 'Fondo', op: '100%', clip: 'Humo', on: true },
  ]);
  assert.equal(ctx.QZMonitor.beatOf(S, 60000 / 128 * 5 + 1), 5);
  assert.equal(ctx.QZMonitor.beatOf({ t0: 5000, bpm: 120 }, 0), 0);
  S.sel = { li: 2, ci: 0 };
  assert.equal(ctx.QZMonitor.texts(S, Q).pv, 'Nada seleccionado');
  S.L.forEach((l) => { l.act = null; });
  assert.equal(ctx.QZMonitor.texts(S, Q).lv, 'Nada al aire');
});

// The window set over a fake shell: windows appear when created and go when
// closed, reporting `destroyed`; shell events are delivered by hand.
function desk() {
  const live = new Map();
  const shellEvents = {};
  const handle = (label) => {
    const on = {};
    const h = {
      label,
      once: (ev, fn) => { (on[ev] = on[ev] || []).push(fn); return Promise.resolve(() => {}); },
      setFullscreen: async () => {},
      close: async () => {
        live.delete(label);
        for (const fn of on.destroyed || []) fn({ label });
        if (shellEvents['trelvix:window-destroyed']) shellEvents['trelvix:window-destroyed']({ payload: { label } });
      },
    };
    return h;
  };
  const T = {
    window: {
      create: (label) => { const h = handle(label); live.set(label, h); return h; },
      get: async (label) => live.get(label) || null,
    },
    event: { listen: async (name, fn) => { shellEvents[name] = fn; return () => {}; } },
  };
  return { QZB: { desk: true, T }, live, shellEvents };
}

test('"Quitar todas" closes every output window the shell has open, announced or not', async () => {
  const d = desk();
  const outs = new Set();
  const toasts = [];
  const win = O.windows({ QZB: d.QZB, doc: null, outs, toast: (m) => toasts.push(m), setTimeout: (fn) => fn() });
  const m = mon('x', 0, 0);
  for (const label of ['output-disp-1', 'output-disp-2', 'stage']) await win.openWin(label, 'output.html', m);
  // Only display 1 has said hello so far.
  outs.add('output-disp-1');
  assert.deepEqual(plain(win.opened()).sort(), ['output-disp-1', 'output-disp-2', 'stage']);
  const S = { L: [], res: [1280, 720] };
  const routing = O({ QZB: d.QZB, doc: null, storage: storage(), state: () => S, esc: String, toast: (t) => toasts.push(t),
    open: () => outs, opened: win.opened, screens: () => [], openWindow: win.openWin, closeWindow: win.closeWin,
    changed: () => {}, setTimeout: () => 0 });
  await routing.closeAll();
  assert.deepEqual([...d.live.keys()], ['stage']);
  assert.deepEqual([...outs], []);
  assert.deepEqual(plain(win.opened()), ['stage']);
});

test('a window the shell reports gone leaves the open set, whoever opened or closed it', () => {
  const d = desk();
  // Announced before this page was loaded: no handle of this page knows them.
  const outs = new Set(['output-disp-1', 'stage']);
  const gone = [];
  const win = O.windows({ QZB: d.QZB, doc: null, outs, toast: () => {}, onGone: (l) => gone.push(l) });
  const note = d.shellEvents['trelvix:window-destroyed'];
  note({ payload: { label: 'output-disp-1' } });
  note({ payload: {} });
  assert.deepEqual([...outs], ['stage']);
  assert.deepEqual(gone, ['output-disp-1']);
  assert.deepEqual(plain(win.opened()), []);
});

test('a failed window page leaves the open set; the operator is told whether it comes back', async () => {
  const d = desk();
  const outs = new Set(['output-disp-2', 'stage']);
  const toasts = [];
  const gone = [];
  O.windows({ QZB: d.QZB, doc: null, outs, toast: (m) => toasts.push(m), onGone: (l) => gone.push(l) });
  const note = d.shellEvents['trelvix:window-crashed'];
  note({ payload: { label: 'output-disp-2', reloading: true, count: 1 } });
  note({ payload: { label: 'stage', reloading: false, count: 3 } });
  assert.deepEqual([...outs], []);
  assert.deepEqual(gone, ['output-disp-2', 'stage']);
  assert.deepEqual(toasts, [
    'La ventana del Display 2 falló; se está abriendo de nuevo con el show.',
    'La pantalla de escenario falló 3 veces en un minuto y se queda en negro. Ciérrala y vuelve a abrirla.',
  ]);
});

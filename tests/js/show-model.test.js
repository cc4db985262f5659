'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { control, T0 } = require('./lib/control');
const { loadScripts, plain } = require('./lib/scripts');

test('a new show: four layers, one bank of eight, two layers on air', () => {
  const { app } = control();
  app.defaults();
  const S = app.state();
  assert.deepEqual(Object.keys(S), ['v', 'kit', 'logo', 'fx', 'groups', 'cues', 'vol', 'xfade', 'xtype', 'knobs',
    'bpm', 't0', 'master', 'black', 'res', 'cols', 'banks', 'bank', 'snap', 'sel', 'selL', 'L']);
  assert.deepEqual(plain(S.L.map((l) => [l.name, l.bl, l.op])), [['Layer 1', 0, 1], ['Layer 2', 1, 0.7], ['Layer 3', 0, 1], ['Layer 4', 0, 1]]);
  assert.deepEqual(plain(S.banks), [{ name: 'Banco 1' }]);
  assert.equal(S.cols, 8);
  for (const l of S.L) {
    assert.equal(l.banks.length, 1);
    assert.equal(l.banks[0].length, 8);
    assert.equal(l.start, T0);
    assert.match(l.id, /^[0-9a-z]{8}$/);
  }
  const row = (li) => plain(S.L[li].banks[0].map((c) => c && [c.g, c.hue]));
  assert.deepEqual(row(0), [['plasma', 0], ['tunel', 0], ['retro', 0], ['estrellas', 0], ['flor', 0], null, null, null]);
  assert.deepEqual(row(1), [['anillos', 0], ['barras', 0.3], ['flash', 0.6], null, null, null, null, null]);
  assert.deepEqual(plain(S.L.map((l) => l.act)), [S.L[0].banks[0][0].id, S.L[1].banks[0][0].id, null, null]);
  assert.deepEqual(plain(S.knobs), [1, 2, 3, 4, 5, 6, 7, 8].map((i) => ({ name: 'Perilla ' + i, v: 0 })));
  for (const k of ['notices', 'titles', 'over', 'moments', 'macros']) assert.deepEqual(plain(S.kit[k]), []);
  assert.equal(S.kit.moment, -1);
  assert.deepEqual([S.bpm, S.t0, S.master, S.black, plain(S.res), S.snap], [120, T0, 1, false, [1280, 720], 0]);
  const ids = S.L.flatMap((l) => [l.id, ...l.banks[0].filter(Boolean).map((c) => c.id)]);
  assert.equal(new Set(ids).size, ids.length);
});

test('mkL builds a layer with every new value', () => {
  const { app } = control();
  const l = plain(app.mkL('Intro', 3, 2, 5));
  assert.match(l.id, /^[0-9a-z]{8}$/);
  delete l.id;
  assert.deepEqual(l, {
    name: 'Intro', banks: [[null, null, null, null, null], [null, null, null, null, null]], act: null, prev: null,
    start: 0, op: 1, bl: 3, solo: false, byp: false, tr: { t: 1, d: 0.5 }, auto: 0, every: 0, mask: 0, an: {}, fx: [],
    vol: 1, group: null, side: 0,
  });
});

test('normClip fills only keys that are null or absent', () => {
  const { app } = control();
  const cases = [
    [{ k: 'gen', g: 'plasma', sp: 0, vol: 0 }, { sp: 0, vol: 0, trg: 0, s: 1, al: 1, out: 1, tr: -1 }],
    [{ k: 'video', sp: null, hue: undefined, trg: 2 }, { sp: 1, hue: 0, trg: 2 }],
    [{ k: 'cam', x: -1, r: 180, in: 0.2, out: 0.5 }, { x: -1, r: 180, in: 0.2, out: 0.5, y: 0 }],
    [{ k: 'text', txt: 'Hola', glow: 0, secs: 10 }, { glow: 0, secs: 10, font: 'Sora', size: 1, mode: 'text', cmode: 'dur', clock: '21:00', end: '' }],
  ];
  for (const [clip, want] of cases) {
    const c = app.normClip(clip);
    assert.equal(c, clip, 'changed in place');
    for (const [k, v] of Object.entries(want)) assert.equal(c[k], v, k);
    assert.deepEqual(plain(c.an), {});
    assert.deepEqual(plain(c.fx), []);
  }
  assert.equal(app.normClip({ k: 'gen' }).font, undefined, 'text keys only on text clips');
  assert.equal(app.normClip(null), null);
});

test('clip factories', () => {
  const { app } = control();
  const g = app.gen('tunel', 0.4);
  assert.deepEqual([g.k, g.g, g.hue, g.sp], ['gen', 'tunel', 0.4, 1]);
  const t = app.txt('Hola');
  assert.deepEqual([t.k, t.txt, t.col, t.pulse, t.mode], ['text', 'Hola', '#ffffff', 1, 'text']);
  assert.equal(app.txt('x', '#00ff00').col, '#00ff00');
  const c = app.camClip('dev1', 'Cámara');
  assert.deepEqual([c.k, c.dev, c.name, c.trg], ['cam', 'dev1', 'Cámara', 0]);
  const s = app.screenClip('Pantalla 1');
  assert.deepEqual([s.k, s.name, s.fit], ['screen', 'Pantalla 1', 0]);
  assert.notEqual(g.id, t.id);
  assert.deepEqual(plain(app.emptyRow(3)), [null, null, null]);
});

test('clipName', () => {
  const { app } = control();
  const cases = [
    [{ k: 'gen', g: 'plasma' }, 'Plasma'],
    [{ k: 'gen', g: 'plasma', label: 'Fondo' }, 'Fondo'],
    [{ k: 'gen', g: 'plasma', label: '' }, 'Plasma'],
    [{ k: 'text', txt: '¡FELIZ\nCUMPLEAÑOS!\r\nMAMÁ' }, '¡FELIZ CUMPLEAÑOS! MAMÁ'],
    [{ k: 'text', txt: 'Inicio', mode: 'count' }, 'Cuenta regresiva'],
    [{ k: 'text', txt: 'Inicio', mode: 'count', label: 'Show' }, 'Show'],
    [{ k: 'video', name: 'a.mp4' }, 'a.mp4'],
    [{ k: 'image', name: 'b.png' }, 'b.png'],
    [{ k: 'cam', name: 'Cámara HD' }, 'Cámara HD'],
    [{ k: 'screen', name: 'Pantalla 2' }, 'Pantalla 2'],
  ];
  for (const [c, want] of cases) assert.equal(app.clipName(c), want);
});

test('mkKnobs always gives eight knobs with values in 0..1', () => {
  const { app } = control();
  const k = plain(app.mkKnobs([{ name: 'Brillo', v: 7 }, { name: '', v: 'x' }, { v: 0.25 }]));
  assert.equal(k.length, 8);
  assert.deepEqual(k.slice(0, 4), [
    { name: 'Brillo', v: 1 }, { name: 'Perilla 2', v: 0 }, { name: 'Perilla 3', v: 0.25 }, { name: 'Perilla 4', v: 0 },
  ]);
  assert.equal(app.mkKnobs('nada')[7].name, 'Perilla 8');
  assert.equal(app.mkKnobs([{ v: -3 }, null])[0].v, 0);
});

test('knob use counts the first and the last knob, in a layer and in a clip effect', () => {
  const { QZInspector } = loadScripts(['inspector.js']);
  const S = { L: [{ an: { op: { m: 9 } }, fx: [], banks: [[{ an: {}, fx: [{ an: { a: { m: 16 } } }] }]] }], groups: [], fx: [] };
  assert.deepEqual(plain(QZInspector.knobUse(S)), [1, 0, 0, 0, 0, 0, 0, 1]);
});

test('uid, esc and pct', () => {
  const { app } = control({ random: Math.random });
  for (let i = 0; i < 50; i++) assert.match(app.uid(), /^[0-9a-z]{1,8}$/);
  assert.equal(control({ random: () => 0.5 }).app.uid(), 'i');
  const escCases = [
    ['Tom & Jerry', 'Tom &amp; Jerry'],
    ['<script>alert("x")</script>', '&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;'],
    ["It's", 'It&#39;s'],
    ['&lt;', '&amp;lt;'],
    [42, '42'],
  ];
  for (const [s, want] of escCases) assert.equal(app.esc(s), want);
  assert.deepEqual([0, 0.456, 1, 0.005].map(app.pct), ['0%', '46%', '100%', '1%']);
});

test('cl reads the current bank and is null outside the show', () => {
  const { app } = control();
  app.defaults();
  const S = app.state();
  assert.equal(app.cl(0, 1).g, 'tunel');
  assert.equal(app.cl(0, 7), null);
  assert.equal(app.cl(9, 0), null);
  assert.equal(app.cl(-1, 0), null);
});

test('toast sets text, never markup, and the latest one lasts 4500 ms', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const { app, doc } = control();
  const el = doc.getElementById('toast');
  app.toast('<img src=x onerror=alert(1)>');
  assert.equal(el.textContent, '<img src=x onerror=alert(1)>');
  assert.equal(el.innerHTML, undefined, 'markup is never written');
  assert.equal(el.hidden, false);
  t.mock.timers.tick(3000);
  app.toast('Segundo');
  t.mock.timers.tick(4499);
  assert.equal(el.hidden, false);
  assert.equal(el.textContent, 'Segundo');
  t.mock.timers.tick(1);
  assert.equal(el.hidden, true);
});

test('kit norm: nothing on air, lists cleaned, overlay paths converted', () => {
  const { QZTools } = loadScripts(['tools.js']);
  const empty = plain(QZTools.norm());
  assert.deepEqual(empty, {
    notice: { text: '', mode: 'franja', bg: '#ff2e88', ink: '#ffffff', secs: 0, on: false, at: 0 },
    notices: [], title: { name: '', sub: '', on: false, at: 0 }, titles: [], titleStyle: 'barra',
    titleColor: '#ff2e88', over: [], moments: [], moment: -1, macros: [], stage: { msg: '', secs: 300, endAt: 0 },
  });
  assert.deepEqual(plain(QZTools.norm('x')), empty);
  const saved = {
    notice: { text: 'Hola', mode: 'corre', on: true, at: 5 },
    notices: [{ id: 'a', text: 'x' }, 'basura', null],
    title: { id: 't', name: 'DJ', on: true, at: 9 },
    titleStyle: '', titleColor: '#00ff00',
    over: [{ id: 'o1', kind: 'logo', path: '/l.png', src: 'old', on: true, size: 0.3 }, { kind: 'frame', name: 'sin archivo' },
      { kind: 'frame', src: 'blob:1' }],
    moments: [{ id: 'm', name: 'Uno', actions: ['clear', 3, 'bank/1'] }, { id: 'n', actions: 'x' }],
    moment: 4,
    macros: 'nada',
    stage: { msg: 'Hola', secs: 60, endAt: 99 },
  };
  const k = plain(QZTools.norm(saved, (p) => 'conv:' + p));
  assert.deepEqual(k.notice, { text: 'Hola', mode: 'corre', bg: '#ff2e88', ink: '#ffffff', secs: 0, on: false, at: 0 });
  assert.deepEqual(k.notices, [{ id: 'a', text: 'x' }]);
  assert.deepEqual(k.title, { name: 'DJ', sub: '', id: 't', on: false, at: 0 });
  assert.deepEqual([k.titleStyle, k.titleColor], ['barra', '#00ff00']);
  assert.equal(k.over.length, 2, 'an item with neither path nor src is dropped');
  assert.deepEqual(k.over[0], { id: 'o1', pos: 1, size: 0.3, op: 1, kind: 'logo', path: '/l.png', src: 'conv:/l.png', on: false });
  assert.equal(k.over[1].src, 'blob:1');
  assert.match(k.over[1].id, /^[0-9a-z]{1,8}$/);
  assert.deepEqual(k.moments, [{ id: 'm', name: 'Uno', actions: ['clear', 'bank/1'] }, { id: 'n', actions: [] }]);
  assert.deepEqual([k.moment, k.macros], [-1, []]);
  assert.deepEqual(k.stage, { msg: 'Hola', secs: 60, endAt: 0 });
  assert.equal(saved.notice.on, true, 'the saved kit is not changed');
  assert.equal(QZTools.norm(saved).over[0].src, 'old', 'without a converter the saved src stays');
});

'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { control, named, T0 } = require('./lib/control');

const BAD = 'Ese archivo no es un proyecto de Trelvix válido.';

// The defaults every clip gets, and an empty kit: what revived shows hold.
const CLIP = { sp: 1, hue: 0, trg: 0, vol: 0, fit: 0, tr: -1, trd: 0.5, x: 0, y: 0, s: 1, r: 0, al: 1, dir: 0, in: 0,
  out: 1, sync: 0, an: {}, fx: [] };
const TEXT = { font: 'Sora', size: 1, glow: 1, move: 0, mspd: 1, anim: 0, aspd: 1, mode: 'text', cmode: 'dur',
  secs: 300, clock: '21:00', end: '' };
const KIT = {
  notice: { text: '', mode: 'franja', bg: '#ff2e88', ink: '#ffffff', secs: 0, on: false, at: 0 },
  notices: [], title: { name: '', sub: '', on: false, at: 0 }, titles: [], titleStyle: 'barra',
  titleColor: '#ff2e88', over: [], moments: [], moment: -1, macros: [], stage: { msg: '', secs: 300, endAt: 0 },
};
const KNOBS = [1, 2, 3, 4, 5, 6, 7, 8].map((i) => ({ name: 'Perilla ' + i, v: 0 }));
const LAYER = { to: null, mute: false, solo: false, byp: false, prev: null, start: T0, op: 1, bl: 0,
  tr: { t: 1, d: 0.5 }, auto: 0, every: 0, fx: [], an: {}, mask: 0, vol: 1, group: null, side: 0 };
const clip = (id, o) => Object.assign({ id }, CLIP, o);

const saved = (app) => named(JSON.parse(app.serialize()));

test('the oldest format (one row of clips, act as a column) revives to a one-bank show', () => {
  const { app } = control();
  const old = {
    bpm: 128,
    L: [
      {
        name: 'Capa 1', act: 2, op: 0.5, bl: 3, fx: [{ t: 'mir', a: 0.3, m: 2 }],
        clips: [
          { k: 'gen', g: 'plasma', hue: 0.2, fx: [{ t: 'kal', a: 0.8, m: 1 }] },
          { k: 'gen', g: 'tunel', trg: 1 },
          { k: 'text', txt: 'Hola', col: '#ff0000' },
          null,
          { k: 'gen', g: 'ya-no-existe' },
          { k: 'video', path: '/m/a.mp4', name: 'a.mp4', seek: { f: 0.5, n: 1 } },
          { k: 'gen', g: 'flor' },
          { k: 'gen', g: 'retro' },
          { k: 'gen', g: 'flash' },
          { k: 'gen', g: 'barras' },
        ],
      },
      { name: 'Capa tres', act: 0, clips: [{ k: 'cam', dev: 'd1', name: 'Cam' }] },
    ],
  };
  assert.equal(app.revive(old), true);
  assert.deepEqual(saved(app), {
    bpm: 128, master: 1, res: [1280, 720], snap: 0, sel: { li: 0, ci: 0 }, selL: 0,
    L: [
      Object.assign({}, LAYER, {
        name: 'Layer 1', act: 'L0/0/2', op: 0.5, bl: 3, id: 'L0',
        fx: [{ t: 'mir', a: 0, an: { a: { m: 6, b: 1, to: 0.3 } } }],
        banks: [[
          clip('L0/0/0', { k: 'gen', g: 'plasma', hue: 0.2, fx: [{ t: 'kal', a: 0, an: { a: { m: 5, b: 1, to: 0.8 } } }] }),
          clip('L0/0/1', { k: 'gen', g: 'tunel', trg: 1 }),
          Object.assign(clip('L0/0/2', { k: 'text', txt: 'Hola', col: '#ff0000' }), TEXT),
          null,
          null,
          clip('L0/0/5', { k: 'video', path: '/m/a.mp4', name: 'a.mp4' }),
          clip('L0/0/6', { k: 'gen', g: 'flor' }),
          clip('L0/0/7', { k: 'gen', g: 'retro' }),
        ]],
      }),
      Object.assign({}, LAYER, {
        name: 'Capa tres', act: 'L1/0/0', id: 'L1',
        banks: [[clip('L1/0/0', { k: 'cam', dev: 'd1', name: 'Cam' }), null, null, null, null, null, null, null]],
      }),
    ],
    fx: [], v: 7, logo: null, xfade: 0, xtype: 1, knobs: KNOBS, vol: 1, cues: [], groups: [], cols: 8,
    banks: [{ name: 'Banco 1' }], t0: T0, black: false, mute: false, kit: KIT, bank: 0,
  });
});

test('a banked save without the newer keys revives with their defaults', () => {
  const { app } = control();
  const v5 = {
    v: 5, bpm: 90, cols: 6, bank: 1, sel: { li: 1, ci: 9 }, selL: 1, xfade: 3, xtype: 99, master: 0.8, black: true,
    res: [1920, 1080], snap: 4, mode: 'prev', looks: [{ id: 'k', name: 'Preajuste 1', to: {} }],
    banks: [{ name: 'Entrada' }, { name: 'Pico' }],
    knobs: [{ name: 'Brillo', v: 7 }, { v: 'x' }],
    groups: [{ id: 'g1', name: 'Grupo 1', bl: 42 }, { id: 'g2', name: 'Grupo 2', op: 0.5, fx: [{ t: 'none' }] }],
    logo: { path: '/l.png', name: 'l.png', pos: 2, on: true, src: 'viejo' },
    kit: { notice: { text: 'Bienvenidos', on: true, at: 77 }, over: [{ id: 'o', kind: 'frame', path: '/f.png', on: true }] },
    L: [
      {
        id: 'l1', name: 'Capa 2', group: 'g1', bl: 11, auto: 9, every: 4, mask: 7, side: 3, to: [1, '5'], solo: 1,
        tr: { d: 2 }, act: 'c2', prev: 'c1', start: 5,
        banks: [
          [{ id: 'c1', k: 'gen', g: 'plasma' }, null, null, null, null, null, null, { id: 'cx', k: 'gen', g: 'flor' }],
          [{ id: 'c2', k: 'image', path: '/i.png', name: 'i.png', src: 'viejo', trg: 5 }],
          [{ id: 'c3', k: 'gen', g: 'tunel' }],
        ],
      },
      { name: '', act: 'no-esta', group: 'g9', side: 2, banks: 'basura' },
    ],
  };
  assert.equal(app.revive(v5), true);
  const S = app.state();
  assert.equal(S.L[0].banks[1][0].src, 'asset:///i.png', 'media get a loadable URL on the desktop');
  assert.equal(S.logo.src, 'asset:///l.png');
  assert.equal(S.kit.over[0].src, 'asset:///f.png');
  const empty6 = [null, null, null, null, null, null];
  assert.deepEqual(saved(app), {
    bpm: 90, master: 0.8, res: [1920, 1080], snap: 4, sel: { li: 0, ci: 0 }, selL: 1,
    v: 7, cols: 6, bank: 1, xfade: 1, xtype: 1, black: false, mode: 'prev',
    looks: [{ id: 'k', name: 'Preajuste 1', to: {} }],
    banks: [{ name: 'Entrada' }, { name: 'Pico' }],
    knobs: [{ name: 'Brillo', v: 1 }, { name: 'Perilla 2', v: 0 }].concat(KNOBS.slice(2)),
    groups: [
      { id: 'G0', name: 'Grupo 1', bl: 0, op: 1, an: {}, fx: [] },
    ],
    logo: { path: '/l.png', name: 'l.png', pos: 2, on: true },
    kit: Object.assign({}, KIT, {
      notice: Object.assign({}, KIT.notice, { text: 'Bienvenidos' }),
      over: [{ id: 'o', pos: 1, size: 0.14, op: 1, kind: 'frame', path: '/f.png', on: false }],
    }),
    L: [
      Object.assign({}, LAYER, {
        id: 'L0', name: 'Layer 2', group: 'G0', to: ['1', '5'], solo: true, tr: { t: 1, d: 2 }, every: 4,
        act: 'L0/1/0',
        banks: [
          [clip('L0/0/0', { k: 'gen', g: 'plasma' }), null, null, null, null, null],
          [clip('L0/1/0', { k: 'image', path: '/i.png', name: 'i.png' }), null, null, null, null, null],
        ],
      }),
      Object.assign({}, LAYER, { id: 'L1', name: 'Layer', act: null, side: 2, banks: [empty6, empty6] }),
    ],
    fx: [], vol: 1, cues: [], t0: T0, mute: false,
  });
});

test('a current save survives serialize and revive unchanged', () => {
  const { app } = control();
  app.defaults();
  const S = app.state();
  S.L[2].banks[0][3] = app.txt('Hola\nmundo', '#00ff00');
  S.L[2].act = S.L[2].banks[0][3].id;
  S.groups.push({ id: 'grp', name: 'Grupo 1', op: 1, bl: 0, byp: false, solo: false, an: {}, fx: [{ t: 'hue', a: 0.5, an: {} }] });
  S.L[2].group = 'grp';
  S.cues.push({ tc: '00:00:10:00', id: 'blackout' });
  S.grade = { k: 'calido', amt: 0.5 };
  const first = JSON.parse(app.serialize());
  assert.equal(app.reviveText(JSON.stringify(first)), null);
  const second = app.serialize();
  // Loading adds only the keys a new show leaves absent.
  for (const l of first.L) Object.assign(l, { to: null, mute: false });
  first.mute = false;
  assert.deepEqual(JSON.parse(second), first);
  assert.equal(app.reviveText(second), null);
  assert.equal(app.serialize(), second);
});

test('limits: layers are refused, banks and columns are cut or padded', () => {
  const layers = (n) => Array.from({ length: n }, (_, i) => ({ name: 'L' + i, banks: [[]] }));
  const { app } = control();
  app.defaults();
  const before = app.serialize();
  assert.equal(app.revive({ L: layers(17) }), false);
  assert.equal(app.serialize(), before);
  assert.equal(app.revive({ L: layers(16) }), true);
  assert.equal(app.state().L.length, 16);

  const cases = [[150, 100], [2, 4], [0, 8], [undefined, 8], [12, 12], ['x', 8]];
  for (const [cols, want] of cases) {
    const row = Array.from({ length: 120 }, () => ({ k: 'gen', g: 'plasma' }));
    assert.equal(app.revive({ cols, L: [{ banks: [row, [], row] }] }), true);
    const S = app.state();
    assert.equal(S.cols, want, `cols ${cols}`);
    for (const r of S.L[0].banks) assert.equal(r.length, want);
  }
  const banks = Array.from({ length: 20 }, (_, i) => ({ name: 'B' + i }));
  assert.equal(app.revive({ banks, L: [{ banks: [] }] }), true);
  assert.equal(app.state().banks.length, 16);
  assert.equal(app.state().L[0].banks.length, 16);
});

test('layer names: "Capa n" becomes "Layer n", others are kept', () => {
  const { app } = control();
  const cases = [['Capa 3', 'Layer 3'], ['Capa 12', 'Layer 12'], ['Capa tres', 'Capa tres'], ['capa 3', 'capa 3'],
    ['Capa 3 ', 'Capa 3 '], [undefined, 'Layer'], ['', 'Layer'], [7, '7'], ['Fondo', 'Fondo']];
  assert.equal(app.revive({ L: cases.map(([name]) => ({ name })) }), true);
  assert.deepEqual(app.state().L.map((l) => l.name).join('|'), cases.map(([, want]) => want).join('|'));
});

test('effect lists: known keys, at most 12, old modulation becomes an animation', () => {
  const { app } = control();
  const list = [
    { t: 'kal', a: 0.8, m: 1 },
    { t: 'mir', a: 0.4, m: 2 },
    { t: 'pix', a: 0.1, m: 0 },
    { t: 'none', a: 1 },
    { t: 'no-existe', a: 1 },
    { t: 'constructor' },
    'hue',
    null,
  ];
  const out = JSON.parse(JSON.stringify(app.fixFx(list)));
  assert.deepEqual(out, [
    { t: 'kal', a: 0, an: { a: { m: 5, b: 1, to: 0.8 } } },
    { t: 'mir', a: 0, an: { a: { m: 6, b: 1, to: 0.4 } } },
    { t: 'pix', a: 0.1, an: {} },
  ]);
  const many = Array.from({ length: 13 }, (_, i) => ({ t: 'hue', a: i / 20 }));
  assert.equal(app.fixFx(many).length, 12);
  assert.equal(app.fixFx(many)[11].a, 11 / 20, 'the first twelve are kept');
  assert.equal(app.fixFx(undefined).length, 0);
});

test('without the desktop shell saved media, logo and overlays are dropped', () => {
  const { app } = control({ desk: false });
  const d = {
    logo: { path: '/l.png', on: true },
    kit: { over: [{ kind: 'logo', path: '/o.png' }] },
    L: [{
      act: 'v',
      banks: [[{ id: 'v', k: 'video', path: '/a.mp4' }, { k: 'image', path: '/b.png' }, { k: 'cam', dev: 'x' },
        { k: 'screen', name: 'P' }, { k: 'text', txt: 'T' }, { k: 'gen', g: 'plasma' }]],
    }],
  };
  assert.equal(app.revive(d), true);
  const S = app.state();
  assert.deepEqual(S.L[0].banks[0].slice(0, 6).map((c) => c && c.k).join(','), ',,cam,screen,text,gen');
  assert.equal(S.L[0].act, null);
  assert.equal(S.logo, null);
  assert.equal(S.kit.over.length, 0);
});

test('fixClip', () => {
  const { app } = control();
  assert.equal(app.fixClip(null), null);
  assert.equal(app.fixClip({}), null);
  assert.equal(app.fixClip('gen'), null);
  assert.equal(app.fixClip({ k: 'gen', g: 'nada' }), null);
  assert.equal(app.fixClip({ k: 'video', name: 'sin ruta' }), null);
  const cases = [[5, 0], [-1, 0], ['1', 0], [null, 0], [1, 1], [2, 2]];
  for (const [trg, want] of cases) assert.equal(app.fixClip({ k: 'gen', g: 'plasma', trg }).trg, want);
  const c = app.fixClip({ id: 'keep', k: 'video', path: '/x.mp4', seek: { f: 1, n: 2 } });
  assert.deepEqual([c.id, c.src, 'seek' in c], ['keep', 'asset:///x.mp4', false]);
  assert.match(app.fixClip({ k: 'cam' }).id, /^[0-9a-z]{1,8}$/);
});

test('the selection, bank and layer are reset when they point outside the show', () => {
  const { app } = control();
  const cases = [
    [{ cols: 6, sel: { li: 0, ci: 9 } }, { li: 0, ci: 0 }],
    [{ cols: 6, sel: { li: 0, ci: 5 } }, { li: 0, ci: 5 }],
    [{ cols: 6, sel: { li: 1, ci: 6 } }, { li: 0, ci: 0 }], // one past the last column
    [{ sel: { li: 3, ci: 1 } }, { li: 0, ci: 0 }],
    [{ sel: 'x' }, { li: 0, ci: 0 }],
  ];
  for (const [extra, want] of cases) {
    assert.equal(app.revive(Object.assign({ L: [{}, {}] }, extra)), true);
    assert.deepEqual(JSON.parse(JSON.stringify(app.state().sel)), want);
  }
  assert.equal(app.revive({ bank: 3, selL: 2, L: [{}, {}] }), true);
  assert.deepEqual([app.state().bank, app.state().selL], [0, 0]);
});

test('tempo and composition size are brought into range', () => {
  const { app } = control();
  const cases = [
    [{ bpm: 0 }, 40, [1280, 720]],
    [{ bpm: 500 }, 240, [1280, 720]],
    [{ bpm: 'rápido' }, 120, [1280, 720]],
    [{ bpm: null }, 120, [1280, 720]],
    [{ bpm: 123.4, res: [1920, 1080] }, 123.4, [1920, 1080]],
    [{ res: [1281, 99999] }, 120, [1282, 7680]],
    [{ res: [10, -5] }, 120, [64, 64]],
    [{ res: 'grande' }, 120, [1280, 720]],
    [{ res: [1920] }, 120, [1280, 720]],
    [{ res: [NaN, 720] }, 120, [1280, 720]],
  ];
  for (const [extra, bpm, res] of cases) {
    assert.equal(app.revive(Object.assign({ L: [{}] }, extra)), true);
    assert.equal(app.state().bpm, bpm, JSON.stringify(extra));
    assert.deepEqual(JSON.parse(JSON.stringify(app.state().res)), res);
  }
});

test('crossfader position is read as a number, and a layer keeps only a group that exists', () => {
  const { app } = control();
  const xfades = [[0.25, 0.25], ['0.75', 0.75], [3, 1], [-2, 0], ['mitad', 0], [null, 0], [undefined, 0]];
  for (const [xfade, want] of xfades) {
    assert.equal(app.revive({ xfade, L: [{}] }), true);
    assert.equal(app.state().xfade, want, `xfade ${xfade}`);
  }
  // A saved group without an id is no group any layer can name.
  const groups = [{ id: 'g1', name: 'Grupo 1' }, { name: 'Grupo 2' }];
  const layers = [[{ group: 'g1' }, 'g1'], [{ group: 'g9' }, null], [{}, null], [{ group: null }, null]];
  assert.equal(app.revive({ groups, L: layers.map(([l]) => l) }), true);
  assert.deepEqual(app.state().L.map((l) => l.group), layers.map(([, want]) => want));
});

test('garbage is refused and leaves the show untouched', () => {
  const { app } = control();
  app.defaults();
  const before = app.serialize();
  const inputs = ['no es json', '', '[]', '42', 'null', '"texto"', '{}', '{"L":"x"}', '{"L":[]}', '{"L":[null]}',
    '{"L":[1,2]}', '{"L":[{}, "x"]}',
    JSON.stringify({ L: Array.from({ length: 40 }, () => ({})) })];
  for (const text of inputs) {
    assert.equal(app.reviveText(text), BAD, text);
    assert.equal(app.serialize(), before, text);
  }
});

test('serialize leaves out run-time fields and media without a file', () => {
  const { app } = control();
  app.defaults();
  const S = app.state();
  S.black = true;
  S.routes = { 'output-disp-1': { hide: [] } };
  const l = S.L[2];
  l.banks[0] = [
    { id: 'v1', k: 'video', path: '/a.mp4', src: 'asset:///a.mp4', seek: { f: 0.2, n: 3 }, name: 'a.mp4' },
    { id: 'v2', k: 'video', src: 'blob:x', name: 'soltado.mp4' },
    { id: 'i1', k: 'image', src: 'blob:y' },
    { id: 'c1', k: 'cam', dev: 'd' },
    null, null, null, null,
  ];
  l.act = 'v1';
  l.prev = 'c1';
  S.logo = { src: 'blob:logo', on: true };
  S.kit.over = [{ id: 'a', path: '/a.png', src: 'asset:///a.png', on: true }, { id: 'b', src: 'blob:z' }];
  const out = JSON.parse(app.serialize());
  assert.equal('routes' in out, false);
  assert.equal(out.black, false);
  assert.deepEqual(out.L.map((x) => x.prev), [null, null, null, null]);
  assert.deepEqual(out.L[2].banks[0].slice(0, 4), [
    { id: 'v1', k: 'video', path: '/a.mp4', name: 'a.mp4' }, null, null, { id: 'c1', k: 'cam', dev: 'd' }]);
  assert.equal(out.L[2].act, 'v1');
  assert.equal(out.logo, null);
  assert.deepEqual(out.kit.over, [{ id: 'a', path: '/a.png', on: true }]);
  assert.equal(S.black, true, 'the show itself is not changed');
  assert.equal(l.prev, 'c1');
  assert.equal(l.banks[0][0].src, 'asset:///a.mp4');
  S.logo = { path: '/l.png', src: 'asset:///l.png', on: true };
  assert.deepEqual(JSON.parse(app.serialize()).logo, { path: '/l.png', on: true });
});

test('autosave: written once, 300 ms after the last commit of a burst', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const { app, storage } = control();
  app.defaults();
  app.commit();
  t.mock.timers.tick(200);
  app.state().bpm = 140;
  app.commit();
  t.mock.timers.tick(299);
  assert.equal(storage.writes.length, 0);
  t.mock.timers.tick(1);
  assert.equal(storage.writes.length, 1);
  assert.equal(storage.writes[0][0], 'trelvix-v7');
  assert.equal(JSON.parse(storage.writes[0][1]).bpm, 140);
  t.mock.timers.tick(1000);
  assert.equal(storage.writes.length, 1);

  storage.broken = true;
  app.commit();
  t.mock.timers.tick(300);
  await new Promise(setImmediate); // the refusal is reported
  storage.broken = false;
  app.commit();
  t.mock.timers.tick(300);
  assert.equal(storage.writes.length, 2, 'a refused write is tried again with the next commit');
});

test('start: the newest non-empty autosave, else a new show', () => {
  const good = (bpm) => JSON.stringify({ bpm, L: [{ name: 'Uno' }] });
  const cases = [
    [{ 'trelvix-v7': good(100), 'trelvix-v6': good(90) }, 100],
    [{ 'trelvix-v6': good(90), 'trelvix-v4': good(80) }, 90],
    [{ 'trelvix-v7': '', 'trelvix-v5': good(85) }, 85],
    [{ 'trelvix-v7': 'roto', 'trelvix-v6': good(90) }, 120],
    [{ 'trelvix-v7': JSON.stringify({ L: [] }), 'trelvix-v6': good(90) }, 120],
    [{}, 120],
  ];
  for (const [keys, bpm] of cases) {
    const { app } = control({ storage: keys });
    app.start();
    const S = app.state();
    assert.equal(S.bpm, bpm, JSON.stringify(keys));
    assert.equal(S.L.length, bpm === 120 ? 4 : 1);
    assert.equal(S.mode, 'live');
    assert.equal(app.isDirty(), true);
  }
  const broken = control();
  broken.storage.broken = true;
  broken.app.start();
  assert.equal(broken.app.state().L.length, 4);
});

test('the demonstration texts are removed once, unless changed', () => {
  const show = {
    L: [{
      act: 'a',
      banks: [[
        { id: 'a', k: 'text', txt: 'TRELVIX', col: '#ff2e88' },
        { id: 'b', k: 'text', txt: '¡FELIZ\nCUMPLEAÑOS!', col: '#19d3ff' },
        { id: 'c', k: 'text', txt: 'MIS XV', col: '#ffd23f' },
        { id: 'd', k: 'text', txt: 'MIS XV', col: '#ffd240' },
        { id: 'e', k: 'text', txt: 'TRELVIX', col: '#ff2e88', label: 'Mío' },
        { id: 'f', k: 'text', txt: 'TRELVIX ', col: '#ff2e88' },
        { id: 'g', k: 'gen', g: 'plasma', txt: 'TRELVIX', col: '#ff2e88' },
      ]],
    }],
  };
  const ids = (app) => app.state().L[0].banks[0].map((c) => (c ? c.id : '-')).join('');
  const first = control({ storage: { 'trelvix-v7': JSON.stringify(show) } });
  first.app.start();
  assert.equal(ids(first.app), '---defg-');
  assert.equal(first.app.state().L[0].act, null);
  assert.equal(first.storage.map.get('trelvix-sin-ejemplos'), '1');
  assert.deepEqual(first.storage.writes.map((w) => w[0]), ['trelvix-sin-ejemplos'], 'the clean-up does not save the show');

  const again = control({ storage: { 'trelvix-v7': JSON.stringify(show), 'trelvix-sin-ejemplos': '1' } });
  again.app.start();
  assert.equal(ids(again.app), 'abcdefg-');
  assert.equal(again.app.state().L[0].act, 'a');
});

// The autosave keeps the text of rows whose clips did not move; whatever the
// change, what it writes is the show's whole saved text.
test('autosave after clip moves, in-place edits, undo and redo: always the whole saved text', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const w = control({ ids: ['toast', 'undoBtn', 'redoBtn'] });
  const { app, storage } = w;
  app.start();
  const S = app.state();
  app.addBank();
  app.addLayer();
  const edit = app.mods.edit;
  const steps = [
    ['delete a clip', () => app.removeClip(0, 1)],
    ['launch', () => app.trig(1, 0)],
    ['speed of a clip changed in place', () => { S.L[1].banks[0][1].sp = 2; app.commit(); }],
    ['the same row again, moved clips only', () => app.removeClip(1, 2)],
    ['media with and without a file', () => {
      S.L[2].banks[0][0] = { id: 'v1', k: 'video', path: '/a.mp4', src: 'asset:///a.mp4', seek: { f: 0.2, n: 3 }, name: 'a.mp4' };
      S.L[2].banks[0][1] = { id: 'v2', k: 'video', src: 'blob:x', name: 'soltado.mp4' };
      app.placeAt(2, 2, app.gen('plasma'));
    }],
    ['undo', () => { edit.flush(); edit.undo(); }],
    ['redo', () => edit.redo()],
    ['bank', () => app.setBank(1)],
    ['column added', () => app.addCol()],
    ['bank deleted', () => { app.setBank(0); app.delBank(); }],
    ['layer moved', () => app.moveLayerTo(0, 2)],
  ];
  for (const [name, f] of steps) {
    f();
    t.mock.timers.tick(300);
    for (let i = 0; i < 50 && storage.map.get('trelvix-v7') !== app.serialize(); i++) t.mock.timers.tick(0);
    assert.equal(storage.map.get('trelvix-v7'), app.serialize(), name);
  }
});

test('saved text built from row texts is the plain one, also when a text holds the marker', () => {
  const { app } = control();
  app.defaults();
  const S = app.state();
  S.L[0].name = '\u0001rows';
  S.L[1].banks[0][4] = app.txt ? app.txt('"\u0001rows0"') : S.L[1].banks[0][4];
  const model = app.model;
  assert.equal(model.serialize(S, model.savedRow), app.serialize());
});

// Hostile saved shows: a table of known-bad saves and a small generator of
// mutated ones, plus the show invariants every loaded show must keep. Shared
// by the node and the browser tests (plain data in, plain data out).
'use strict';

// A valid saved show with a bit of everything: two banks, a group, effects,
// a text, a camera and a video clip, an on-air clip in each of two layers.
function base() {
  const clip = (id, k, extra) => Object.assign({ id, k, sp: 1, hue: 0, trg: 0, an: {}, fx: [] }, extra);
  const layer = (id, name, rows, extra) => Object.assign({ id, name, banks: rows, act: null, prev: null, start: 0,
    op: 1, bl: 0, solo: false, byp: false, tr: { t: 1, d: 0.5 }, auto: 0, every: 0, mask: 0, an: {}, fx: [], vol: 1,
    group: null, side: 0 }, extra);
  return {
    v: 7, kit: { notices: [{ id: 'n1', text: 'Hola', mode: 'franja' }], moments: [{ id: 'm', name: 'A', actions: ['clear'] }] },
    logo: null, fx: [{ t: 'kal', a: 0.4, an: {} }], groups: [{ id: 'g1', name: 'Grupo 1', op: 1, bl: 0, byp: false,
      solo: false, an: {}, fx: [] }], cues: [{ tc: '00:00:01:00', id: 'clip/1/1' }], vol: 1, xfade: 0, xtype: 1,
    knobs: [{ name: 'Perilla 1', v: 0.5 }], bpm: 120, t0: 0, master: 1, black: false, res: [640, 360], cols: 4,
    banks: [{ name: 'Banco 1' }, { name: 'Banco 2' }], bank: 0, snap: 0, sel: { li: 0, ci: 0 }, selL: 0, mode: 'live',
    L: [
      layer('la', 'Layer 1', [
        [clip('c1', 'gen', { g: 'plasma', fx: [{ t: 'mir', a: 0.5, an: {} }] }), clip('c2', 'gen', { g: 'tunel' }),
          clip('c3', 'text', { txt: 'Hola', col: '#ff0000' }), null],
        [clip('c4', 'gen', { g: 'flor' }), null, null, null],
      ], { act: 'c1', auto: 1, every: 4, group: 'g1' }),
      layer('lb', 'Layer 2', [
        [clip('c5', 'gen', { g: 'anillos', trg: 1 }), clip('c6', 'cam', { dev: 'd', name: 'Cam' }),
          clip('c7', 'video', { path: '/no/existe.mp4', name: 'existe.mp4' }), clip('c8', 'gen', { g: 'barras', trg: 2 })],
        [null, null, null, null],
      ], { act: 'c5', bl: 1, op: 0.7, group: 'g1' }),
    ],
  };
}

const deep = (n) => '['.repeat(n) + ']'.repeat(n);

// [name, saved text] of known-bad saves.
function table() {
  const b = () => base();
  const text = (f) => { const s = b(); f(s); return JSON.stringify(s); };
  return [
    ['a null bank', text((s) => { s.banks = [null]; s.L.forEach((l) => { l.banks = [l.banks[0]]; }); })],
    ['banks that are not records', text((s) => { s.banks = [5, 'x', { name: 3 }, []]; })],
    ...['constructor', 'toString', '__proto__', 'hasOwnProperty', 'valueOf'].map((k) =>
      ['clip kind ' + k, text((s) => { s.L[0].banks[0][1].k = k; s.L[0].act = 'c2'; })]),
    ['generator key constructor', text((s) => { s.L[0].banks[0][0].g = 'constructor'; })],
    ['effect keys that name Object members', text((s) => { s.fx = [{ t: 'constructor' }, { t: '__proto__' }, { t: 'none' }]; })],
    ['cues nested 200000 deep', '{"L":[{}],"cues":' + deep(200000) + '}'],
    ['a layer nested 5000 deep', '{"L":[{"an":' + deep(5000) + '}]}'],
    ...['"x"', '3', '-1', '"4"', 'null', '1e400', '[]'].map((v) => ['snap ' + v,
      text((s) => { s.snap = '@'; }).replace('"snap":"@"', '"snap":' + v)]),
    ...['"abc"', '-4', '0.5', '7', 'true'].map((v) => ['every ' + v,
      text((s) => { s.L[0].every = '@'; }).replace('"every":"@"', '"every":' + v)]),
    ['duplicate layer ids', text((s) => { s.L[1].id = 'la'; s.snap = 4; })],
    ['duplicate clip ids across layers', text((s) => { s.L[1].banks[0][0].id = 'c1'; s.L[1].act = 'c1'; s.snap = 4; })],
    ['duplicate clip ids in one layer', text((s) => { s.L[0].banks[1][0].id = 'c2'; })],
    ['ids that are not texts', text((s) => { s.L[0].id = 5; s.L[0].banks[0][0].id = {}; s.groups[0].id = ['g1']; })],
    ['__proto__ keys in records', text((s) => { s.L[0].op = 0.4; s.L[0].banks[0][0].hue = 0.1; })
      .replace('"op":0.4', '"__proto__":{"op":0.3,"x":1},"op":0.4')
      .replace('"hue":0.1', '"hue":0.1,"__proto__":{"sp":9}')
      .replace('"bpm":120', '"__proto__":{"snap":4},"bpm":120')],
    ['eight unused groups', text((s) => {
      s.groups = [s.groups[0], ...Array.from({ length: 7 }, (_, i) => ({ id: 'u' + i, name: 'Grupo ' + (i + 2) }))];
    })],
    ['groups that are not records', text((s) => { s.groups = [null, 5, s.groups[0], s.groups[0]]; })],
    ['an old effect with m and a non-object an', text((s) => { s.L[0].fx = [{ t: 'kal', a: 0.8, m: 1, an: 5 }]; })],
    ['animation maps that are not records', text((s) => { s.L[0].an = 'x'; s.L[0].banks[0][0].an = [1]; s.groups[0].an = 3; })],
    ['no selection', text((s) => { delete s.sel; delete s.selL; })],
    ['a layer without start or tr', text((s) => { delete s.L[0].start; s.L[0].tr = 'x'; })],
    ['tempo and size nonsense', text((s) => { s.bpm = 'rápido'; s.res = [NaN, 'x']; s.cols = 'muchas'; })],
    ['act and prev pointing elsewhere', text((s) => { s.L[0].act = 'c5'; s.L[0].prev = 'c6'; s.L[1].act = {}; })],
    ['seventeen layers', text((s) => { s.L = Array.from({ length: 17 }, () => s.L[0]); })],
  ];
}

// Small deterministic generator.
function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const ODD = [null, -1, 0, 0.5, 3, 7, 1e9, -1e9, '', 'abc', 'constructor', '__proto__', 'toString', 'none', true,
  false, [], [null], {}, { k: 'gen' }, [[[[[]]]]], 'c1', 'la', 'g1'];

// `n` saved texts, each the base show with 1..4 random values replaced,
// removed or deepened.
function mutated(n, seed = 1) {
  const r = rng(seed);
  const pick = (a) => a[Math.floor(r() * a.length)];
  const out = [];
  for (let i = 0; i < n; i++) {
    const s = base();
    const edits = 1 + Math.floor(r() * 4);
    for (let e = 0; e < edits; e++) {
      // Walk down to a random container.
      let parent = s;
      let key = pick(Object.keys(s));
      for (let d = 0; d < 6; d++) {
        const v = parent[key];
        if (v === null || typeof v !== 'object' || !Object.keys(v).length || r() < 0.3) break;
        parent = v;
        key = pick(Object.keys(v));
      }
      const what = r();
      if (what < 0.15 && !Array.isArray(parent)) delete parent[key];
      else if (what < 0.2) parent[key] = JSON.parse(deep(100 + Math.floor(r() * 200)));
      else parent[key] = JSON.parse(JSON.stringify(pick(ODD)));
    }
    out.push(JSON.stringify(s));
  }
  return out;
}

// The invariants of a loaded show; returns the list of broken ones.
function invariants(S, fxKeys, genKeys) {
  const bad = [];
  const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const check = (ok, what) => { if (!ok) bad.push(what); };
  check(Array.isArray(S.L) && S.L.length >= 1 && S.L.length <= 16, 'layer count');
  check(Array.isArray(S.banks) && S.banks.length >= 1 && S.banks.length <= 16 && S.banks.every(isObj)
    && S.banks.every((b) => typeof b.name === 'string'), 'banks');
  check(Number.isInteger(S.cols) && S.cols >= 4 && S.cols <= 100, 'cols');
  check(Number.isInteger(S.bank) && S.bank >= 0 && S.bank < S.banks.length, 'bank');
  check(Number.isInteger(S.selL) && S.selL >= 0 && S.selL < S.L.length, 'selL');
  check(isObj(S.sel) && Number.isInteger(S.sel.li) && S.sel.li >= 0 && S.sel.li < S.L.length
    && Number.isInteger(S.sel.ci) && S.sel.ci >= 0 && S.sel.ci < S.cols, 'sel');
  check([0, 1, 4, 8].includes(S.snap), 'snap');
  check(typeof S.bpm === 'number' && S.bpm >= 40 && S.bpm <= 240, 'bpm');
  check(Array.isArray(S.groups) && S.groups.length <= 8 && S.groups.every(isObj), 'groups');
  const gids = new Set();
  for (const g of S.groups || []) {
    check(typeof g.id === 'string' && !gids.has(g.id), 'group id unique');
    gids.add(g.id);
    check(S.L.some((l) => l.group === g.id), 'group used');
  }
  const fxOk = (list) => Array.isArray(list) && list.length <= 12
    && list.every((e) => isObj(e) && e.t !== 'none' && fxKeys.includes(e.t) && isObj(e.an) && !('m' in e));
  check(fxOk(S.fx), 'composition effects');
  for (const g of S.groups || []) check(fxOk(g.fx) && isObj(g.an), 'group effects');
  const lids = new Set();
  const cids = new Set();
  for (const l of S.L) {
    check(isObj(l), 'layer record');
    if (!isObj(l)) continue;
    check(typeof l.id === 'string' && l.id !== '' && !lids.has(l.id), 'layer id unique');
    lids.add(l.id);
    const proto = Object.getPrototypeOf(l);
    check(proto !== null && Object.getPrototypeOf(proto) === null, 'layer prototype');
    check(Array.isArray(l.banks) && l.banks.length === S.banks.length
      && l.banks.every((row) => Array.isArray(row) && row.length === S.cols), 'layer shape');
    const mine = new Set();
    for (const row of l.banks || []) {
      for (const c of row || []) {
        if (c === null) continue;
        check(isObj(c) && ['gen', 'text', 'video', 'image', 'cam', 'screen'].includes(c.k), 'clip kind');
        check(c.k !== 'gen' || genKeys.includes(c.g), 'generator key');
        check(typeof c.id === 'string' && c.id !== '' && !cids.has(c.id), 'clip id unique');
        check([0, 1, 2].includes(c.trg), 'trigger mode');
        check(fxOk(c.fx) && isObj(c.an), 'clip effects');
        cids.add(c.id);
        mine.add(c.id);
      }
    }
    check(l.act === null || mine.has(l.act), 'act in layer');
    check(l.prev === null || mine.has(l.prev), 'prev in layer');
    check(l.group === null || gids.has(l.group), 'layer group');
    check([0, 4, 8, 16, 32].includes(l.every), 'every');
    check([0, 1, 2, 3].includes(l.auto), 'auto');
    check(typeof l.start === 'number' && Number.isFinite(l.start), 'start');
    check(fxOk(l.fx) && isObj(l.an), 'layer effects');
  }
  return bad;
}

module.exports = { base, table, mutated, invariants, rng };

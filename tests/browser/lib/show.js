// Show records for engine tests, shaped as the show model stores them.
'use strict';

let n = 0;
const id = (p) => `${p}${(++n).toString(36).padStart(7, '0')}`;

function clip(g, extra = {}) {
  return {
    id: id('c'), k: 'gen', g, sp: 1, hue: 0, trg: 0, vol: 0, fit: 0, tr: -1, trd: 0.5,
    x: 0, y: 0, s: 1, r: 0, al: 1, dir: 0, in: 0, out: 1, sync: 0, an: {}, fx: [], ...extra,
  };
}

// A layer with `clips` in its one bank row; the first clip is on air,
// launched long ago, unless `act` says otherwise.
function layer(clips, extra = {}) {
  const row = [...clips];
  while (row.length < 4) row.push(null);
  return {
    id: id('l'), name: 'Layer', banks: [row], act: clips[0] ? clips[0].id : null, prev: null, start: 1000,
    op: 1, bl: 0, solo: false, byp: false, tr: { t: 1, d: 0.5 }, auto: 0, every: 0, mask: 0,
    an: {}, fx: [], vol: 1, group: null, side: 0, ...extra,
  };
}

function show(L, extra = {}) {
  return {
    v: 7, kit: {}, logo: null, fx: [], groups: [], cues: [], vol: 1, xfade: 0, xtype: 1,
    knobs: Array.from({ length: 8 }, (_, i) => ({ name: `Perilla ${i + 1}`, v: 0 })),
    bpm: 120, t0: 0, master: 1, black: false, res: [64, 36], cols: 4, banks: [{ name: 'Banco 1' }],
    bank: 0, snap: 0, sel: { li: 0, ci: 0 }, selL: 0, L, mode: 'live', ...extra,
  };
}

function group(extra = {}) {
  return { id: id('g'), name: 'Grupo 1', op: 1, bl: 0, byp: false, solo: false, an: {}, fx: [], ...extra };
}

module.exports = { clip, layer, show, group };

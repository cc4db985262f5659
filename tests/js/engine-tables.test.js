'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts, plain } = require('./lib/scripts');

const { QZ } = loadScripts(['fxextra.js', 'engine.js']);

test('generator table: 16 built-in rows then the 8 extra ones, in order', () => {
  const keys = Object.keys(QZ.GENS);
  assert.equal(keys.length, 24);
  assert.deepEqual(keys.slice(0, 3), ['plasma', 'tunel', 'retro']);
  assert.deepEqual(keys.slice(15), ['confeti', 'olas', 'hexa', 'aurora', 'cuadros', 'espectro', 'humo', 'rayos', 'orbes']);
  for (const k of keys) assert.equal(typeof QZ.GENS[k].n, 'string', k);
});

test('effect table: none, 29 built-in effects, then Contorno with its parameters', () => {
  const keys = Object.keys(QZ.FX);
  assert.equal(keys.length, 31);
  assert.equal(keys[0], 'none');
  assert.equal(QZ.FX.none.d, undefined);
  assert.equal(keys[30], 'cont');
  const cats = [];
  for (const k of keys.slice(1)) if (!cats.includes(QZ.FX[k].d)) cats.push(QZ.FX[k].d);
  assert.deepEqual(cats, ['Color', 'Distorsión', 'Estilo', 'Ritmo', 'Recorte']);
  assert.equal(QZ.FX.cont.lab, 'Brillo');
  assert.deepEqual(plain(QZ.FX.cont.p.map((p) => [p[0], p[2]])),
    [['th', 0.35], ['sp', 0.5], ['hu', 0], ['da', 0], ['bg', 1]]);
});

test('label tables have their sizes and ends', () => {
  const cases = [
    [QZ.BLENDS, 11, 'Normal', 'Sobreexponer'],
    [QZ.TRANSITIONS, 16, 'Corte', 'Por negro'],
    [QZ.MASKS, 4, 'No', 'Recortar con silueta'],
    [QZ.FITS, 6, 'Llenar', 'Original'],
    [QZ.ANIMS, 17, 'Fijo', 'Perilla 8'],
  ];
  for (const [t, n, first, last] of cases) {
    assert.equal(t.length, n);
    assert.equal(t[0], first);
    assert.equal(t[n - 1], last);
  }
  assert.equal(QZ.KNOBS, 8);
  assert.equal(QZ.ANIMS[9], 'Perilla 1');
});

test('colour styles come from the extra module; without it the tables hold built-ins only', () => {
  assert.deepEqual(plain(Object.keys(QZ.GRADES)), ['calido', 'frio', 'cine', 'bnc', 'neon', 'suave', 'fuerte', 'sepia']);
  const sep = plain(QZ.GRADES.sepia[1](1, 1, 1).map((v) => +v.toFixed(3)));
  assert.deepEqual(sep, [1.351, 1.203, 0.937]);
  const alone = loadScripts(['engine.js']).QZ;
  assert.equal(Object.keys(alone.GENS).length, 16);
  assert.equal(Object.keys(alone.FX).length, 30);
  assert.deepEqual(plain(alone.GRADES), {});
});

test('clip look-ups', () => {
  const c = (id) => ({ id, k: 'gen', g: 'plasma' });
  const l = { banks: [[null, c('a'), null], [c('b'), null, c('c')]] };
  assert.deepEqual(plain(QZ.allClips(l).map((x) => x.id)), ['a', 'b', 'c']);
  assert.equal(QZ.findClip(l, 'c').id, 'c');
  for (const id of [null, undefined, '', 'zz']) assert.equal(QZ.findClip(l, id), null);
  const S = { bank: 1, sel: { li: 0, ci: 2 }, L: [l] };
  assert.equal(QZ.clipAtSel(S).id, 'c');
  for (const sel of [{ li: 0, ci: 1 }, { li: 3, ci: 0 }, { li: 0, ci: 9 }]) {
    assert.equal(QZ.clipAtSel({ ...S, sel }), null);
  }
  assert.equal(QZ.clipAtSel({ ...S, bank: 5 }), null);
});

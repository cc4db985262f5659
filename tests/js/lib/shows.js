// Saved shows of a given size for the tests and benchmarks that need a big
// one: `layers` x `banks` x `cols`, every cell a generator clip, the first
// clip of the bottom layer on air. Plain data in, plain data out.
'use strict';
const { base } = require('./hostile');

const GENS = ['plasma', 'tunel', 'retro', 'estrellas', 'flor', 'anillos', 'barras', 'flash'];

function gridShow(layers, banks, cols) {
  const s = base();
  const proto = s.L[0];
  let n = 0;
  const clip = () => {
    n++;
    return { id: 'c' + n.toString(36), k: 'gen', g: GENS[n % GENS.length], sp: 1, hue: 0, trg: 0, an: {}, fx: [] };
  };
  Object.assign(s, {
    kit: {}, cues: [], fx: [], groups: [], cols, bank: 0, sel: { li: 0, ci: 0 }, selL: 0,
    banks: Array.from({ length: banks }, (_, i) => ({ name: 'Banco ' + (i + 1) })),
  });
  s.L = Array.from({ length: layers }, (_, li) => Object.assign(JSON.parse(JSON.stringify(proto)), {
    id: 'l' + li, name: 'Layer ' + (li + 1), group: null, auto: 0, act: null,
    banks: Array.from({ length: banks }, () => Array.from({ length: cols }, clip)),
  }));
  s.L[0].act = s.L[0].banks[0][0].id;
  return s;
}

// The largest show the limits allow, and the small one it is compared with.
const LARGEST = [16, 16, 100];
const SMALL = [4, 1, 8];

module.exports = { gridShow, LARGEST, SMALL };

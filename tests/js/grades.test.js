'use strict';
// Colour tables: the eight built-in styles baked at 17 steps, and the .cube
// reader, with files shaped like those colour tools write.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('./lib/scripts');

const { QZX } = loadScripts(['fxextra.js']);

// The styles as written in the colour-style table, independently of the module.
const L = (r, g, b) => 0.299 * r + 0.587 * g + 0.114 * b;
const sat = ([r, g, b], k) => { const l = L(r, g, b); return [r, g, b].map((v) => l + (v - l) * k); };
const curve = (x, k) => (x < 0.5 ? 0.5 * (2 * x) ** k : 1 - 0.5 * (2 * (1 - x)) ** k);
const STYLES = {
  calido: (r, g, b) => [1.08 * r + 0.02, 1.01 * g, 0.88 * b],
  frio: (r, g, b) => [0.88 * r, g, 1.1 * b + 0.02],
  cine: (r, g, b) => {
    const t = L(r, g, b) - 0.5;
    return sat([curve(r, 1.15) + 0.28 * t, curve(g, 1.15) + 0.04 * t, curve(b, 1.15) - 0.3 * t], 1.08);
  },
  bnc: (r, g, b) => { const l = curve(L(r, g, b), 1.35); return [l, l, l]; },
  neon: (r, g, b) => sat([curve(r, 1.25), curve(g, 1.25), curve(b, 1.25)], 1.8),
  suave: (r, g, b) => sat([0.84 * r + 0.1, 0.84 * g + 0.1, 0.84 * b + 0.12], 0.75),
  fuerte: (r, g, b) => sat([curve(r, 1.6), curve(g, 1.6), curve(b, 1.6)], 1.2),
  sepia: (r, g, b) => [0.393 * r + 0.769 * g + 0.189 * b, 0.349 * r + 0.686 * g + 0.168 * b, 0.272 * r + 0.534 * g + 0.131 * b],
};
const byte = (v) => Math.min(255, Math.max(0, Math.round(v * 255)));
const entry = (t, r, g, b) => Array.from(t.data.subarray(((b * t.size + g) * t.size + r) * 3, ((b * t.size + g) * t.size + r) * 3 + 3));

test('every built-in style bakes into a 17-step table of its own function', () => {
  const steps = [0, 3, 8, 11, 16];
  for (const [k, f] of Object.entries(STYLES)) {
    const t = QZX.builtinGrade(k);
    assert.equal(t.size, 17, k);
    assert.equal(t.data.length, 17 ** 3 * 3, k);
    for (const r of steps) for (const g of steps) for (const b of steps) {
      assert.deepEqual(entry(t, r, g, b), f(r / 16, g / 16, b / 16).map(byte), `${k} at ${r},${g},${b}`);
    }
  }
  assert.deepEqual(entry(QZX.builtinGrade('sepia'), 16, 16, 16), [255, 255, 239]);
  for (const k of ['none', 'file', 'constructor', '__proto__', '']) assert.equal(QZX.builtinGrade(k), null, k);
});

// A 33-step table the way grading tools write one: title, domain, six decimals.
function cube33(f, { min = [0, 0, 0], max = [1, 1, 1], drop = 0, eol = '\n' } = {}) {
  const n = 33;
  const out = ['# Created by a test', 'TITLE "Prueba 33"', `LUT_3D_SIZE ${n}`,
    `DOMAIN_MIN ${min.join(' ')}`, `DOMAIN_MAX ${max.join(' ')}`, ''];
  let count = 0;
  for (let b = 0; b < n; b++) for (let g = 0; g < n; g++) for (let r = 0; r < n; r++) {
    if (count++ >= n ** 3 - drop) break;
    const v = f(r / (n - 1), g / (n - 1), b / (n - 1));
    out.push(v.map((x, i) => (min[i] + x * (max[i] - min[i])).toFixed(6)).join(' '));
  }
  return out.join(eol) + eol;
}

test('.cube files: accepted tables, in file order, domain scaled', () => {
  const warm = STYLES.calido;
  const clamp01 = (v) => v.map((x) => Math.min(1, Math.max(0, x)));
  const cases = [
    ['33 steps', cube33((r, g, b) => clamp01(warm(r, g, b))), 33, [32, 0, 16], clamp01(warm(1, 0, 0.5)).map(byte)],
    ['carriage returns', cube33((r, g, b) => [r, g, b], { eol: '\r\n' }), 33, [5, 6, 7], [5, 6, 7].map((x) => byte(x / 32))],
    ['domain 0..1023', cube33((r, g, b) => [r, g, b], { max: [1023, 1023, 1023] }), 33, [32, 16, 0], [255, byte(0.5), 0]],
    ['per-channel domain', cube33((r, g, b) => [r, g, b], { min: [0, 0, -1], max: [2, 1, 1] }), 33, [32, 32, 32], [255, 255, 255]],
    ['2 steps, keywords and extra fields', 'TITLE x\nLUT_3D_SIZE 2\nLUT_3D_INPUT_RANGE 0 1\n0 0 0\n1 0 0 extra\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n',
      2, [1, 0, 1], [255, 0, 255]],
    ['a byte-order mark first', '\uFEFFLUT_3D_SIZE 2\n' + '0 0 0\n'.repeat(7) + '1 1 1\n', 2, [1, 1, 1], [255, 255, 255]],
    ['out-of-range values clamp', 'LUT_3D_SIZE 2\n' + '-0.5 2 0.5\n'.repeat(8), 2, [1, 1, 1], [0, 255, 128]],
  ];
  for (const [name, text, n, at, want] of cases) {
    const t = QZX.parseCube(text);
    assert.ok(t, name);
    assert.equal(t.size, n, name);
    assert.equal(t.data.length, n ** 3 * 3, name);
    assert.deepEqual(entry(t, ...at), want, name);
  }
});

test('.cube files that are no usable 3D table are refused', () => {
  const id = (r, g, b) => [r, g, b];
  const cases = [
    ['an entry missing', cube33(id, { drop: 1 })],
    ['one entry too many', 'LUT_3D_SIZE 2\n' + '0 0 0\n'.repeat(9)],
    ['a 1D table', 'LUT_1D_SIZE 2\n0 0 0\n1 1 1\n'],
    ['a 1D size after a 3D table', cube33(id) + 'LUT_1D_SIZE 33\n'],
    ['size 1', 'LUT_3D_SIZE 1\n0 0 0\n'],
    ['size 66', 'LUT_3D_SIZE 66\n0 0 0\n'],
    ['no size', '0 0 0\n'.repeat(8)],
    ['a size that is no number', 'LUT_3D_SIZE dos\n' + '0 0 0\n'.repeat(8)],
    ['empty', ''],
    ['not text', null],
  ];
  for (const [name, text] of cases) assert.equal(QZX.parseCube(text), null, name);
});

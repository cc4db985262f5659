'use strict';
// The engine's shaders in the real program (WebKitGTK over Mesa): every
// generator and every effect compiles and draws, with no error report, and
// the generators draw what headless Chromium (SwiftShader) draws.
const test = require('./lib/runner');
const assert = require('node:assert/strict');
const { launch } = require('./lib/program');
const { waitFor } = require('./lib/net');
const { session: browser } = require('../browser/lib/harness');
const { engineShots } = require('../browser/lib/engine-shots');

// Generators built on the hash h21: its sin() differs between drivers in the
// last bits, which the factor 43758 turns into other random values (evenly
// spread on both). Their pictures differ pixel by pixel, and the coarse value
// noise of "Fuego" and "Humo" even in mean level, so only the share of lit
// pixels is compared for them.
const HASHED = new Set(['estrellas', 'lluvia', 'confeti', 'fuego', 'hexa', 'cuadros', 'humo']);

async function inChromium() {
  const s = await browser();
  try {
    const p = await s.page(['fxextra.js', 'engine.js']);
    return await p.evaluate(engineShots);
  } finally {
    await s.close();
  }
}

async function inProgram() {
  const app = await launch();
  try {
    await waitFor(() => app.session.execute(() => document.readyState === 'complete' && typeof QZ === 'object'),
      10000, 'the engine module did not load');
    return await app.session.run(engineShots);
  } finally {
    await app.close();
  }
}

test('every generator and effect compiles and draws in the program as in Chromium', async () => {
  const [web, desk] = [await inChromium(), await inProgram()];
  for (const r of [web, desk]) {
    assert.equal(r.created, null);
    assert.deepEqual(r.errors, []);
    assert.equal(r.glError, 0);
    assert.equal(Object.keys(r.gens).length, 24);
    assert.equal(Object.keys(r.fx).length, 30);
  }
  for (const [g, d] of Object.entries(desk.gens)) {
    const w = web.gens[g];
    assert.ok(d.lit > 0.02, `${g} draws next to nothing in the program (lit ${d.lit})`);
    // Mean difference of the block colours, 0..255.
    let diff = 0;
    for (let i = 0; i < d.grid.length; i++) diff += Math.abs(d.grid[i] - w.grid[i]);
    diff /= d.grid.length;
    if (HASHED.has(g)) {
      assert.ok(Math.abs(d.lit - w.lit) < 0.2, `${g}: lit ${d.lit} in the program, ${w.lit} in Chromium`);
    } else {
      // Includes every body that uses smoothstep with its edges reversed.
      assert.ok(diff < 3, `${g}: blocks differ by ${diff.toFixed(2)} between the program and Chromium`);
    }
  }
  for (const [k, d] of Object.entries(desk.fx)) assert.ok(d > 0.5, `${k} changed the picture by ${d} in the program`);
});

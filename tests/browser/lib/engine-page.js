// Helpers injected into engine test pages (runs in the page, not in node).
'use strict';
const PAGE = `
window.TT = {
  make(opts) {
    const cv = document.createElement('canvas');
    document.body.appendChild(cv);
    const e = QZ.createEngine(cv, opts || {});
    return { cv, e, gl: cv.getContext('webgl2') };
  },
  // Every pixel of the canvas as [r, g, b, a] bytes, rows bottom-up.
  pixels(gl) {
    const w = gl.drawingBufferWidth, h = gl.drawingBufferHeight;
    const p = new Uint8Array(w * h * 4);
    gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, p);
    return { w, h, p };
  },
  at(gl, x, y) {
    const p = new Uint8Array(4);
    gl.readPixels(x, y, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, p);
    return Array.from(p);
  },
  // Share of pixels whose brightest channel exceeds \`lim\`, and the mean level.
  stats(gl, lim = 8) {
    const { p } = TT.pixels(gl);
    let lit = 0, sum = 0;
    for (let i = 0; i < p.length; i += 4) {
      const m = Math.max(p[i], p[i + 1], p[i + 2]);
      if (m > lim) lit++;
      sum += p[i] + p[i + 1] + p[i + 2];
    }
    const n = p.length / 4;
    return { lit: lit / n, mean: sum / (3 * n) };
  },
};
`;

const test = require('node:test');
const assert = require('node:assert/strict');
const { session } = require('./harness');

// One browser for a test file; `page()` opens a page with both engine
// scripts and the helpers above.
function engineSession(extra = []) {
  let s = null;
  test.before(async () => { s = await session(); });
  test.after(async () => { await s.close(); });
  return { page: (more = []) => s.page(['fxextra.js', 'engine.js', { content: PAGE }, ...extra, ...more]) };
}

// Each channel of `got` within `tol` of `want`.
function near(got, want, tol, msg) {
  for (let i = 0; i < want.length; i++) {
    assert.ok(Math.abs(got[i] - want[i]) <= tol, `${msg}: got ${got} want ${want}`);
  }
}

module.exports = { PAGE, engineSession, near };

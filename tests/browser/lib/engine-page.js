// Helpers injected into engine test pages (runs in the page, not in node).
'use strict';
module.exports = `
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

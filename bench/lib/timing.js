'use strict';
// Timing for the benchmarks: the frame-measuring loop of those that run the
// compositor in headless Chromium and a copy-pass floor (run in the page, put
// there as the script `PAGE`), their summaries and the result files.
const fs = require('node:fs');
const path = require('node:path');

const WARM = 20; // frames run before measuring: shader compiles, first uploads

// `frames` timed calls of `draw(i)` after WARM untimed ones, each ended by a
// one-pixel read of `gl` so the GPU work is inside the measurement.
// `before(i)` and `after(i)` run outside it, `after` for measured frames only.
function time(frames, gl, draw, { before = null, after = null } = {}) {
  const px = new Uint8Array(4);
  const times = [];
  for (let i = 0; i < frames + WARM; i++) {
    if (before) before(i);
    const t0 = performance.now();
    draw(i);
    gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
    if (i >= WARM) {
      times.push(performance.now() - t0);
      if (after) after(i);
    }
  }
  return times;
}

// The floor to compare with: one full-screen textured copy pass at w × h.
function floor(w, h, frames) {
  const cv = document.createElement('canvas');
  cv.width = w; cv.height = h;
  const gl = cv.getContext('webgl2', { antialias: false, alpha: false });
  const sh = (t, s) => { const x = gl.createShader(t); gl.shaderSource(x, s); gl.compileShader(x); return x; };
  const p = gl.createProgram();
  gl.attachShader(p, sh(gl.VERTEX_SHADER, '#version 300 es\nin vec2 p;out vec2 uv;void main(){uv=p*.5+.5;gl_Position=vec4(p,0.,1.);}'));
  gl.attachShader(p, sh(gl.FRAGMENT_SHADER, '#version 300 es\nprecision highp float;in vec2 uv;out vec4 o;uniform sampler2D t;void main(){o=vec4(texture(t,uv).rgb,1.);}'));
  gl.bindAttribLocation(p, 0, 'p');
  gl.linkProgram(p);
  gl.useProgram(p);
  const b = gl.createBuffer();
  gl.bindBuffer(gl.ARRAY_BUFFER, b);
  gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 3, -1, -1, 3]), gl.STATIC_DRAW);
  gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
  gl.enableVertexAttribArray(0);
  const tx = gl.createTexture();
  gl.bindTexture(gl.TEXTURE_2D, tx);
  const data = new Uint8Array(w * h * 4).map((_, i) => (i * 7) & 255);
  gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, w, h, 0, gl.RGBA, gl.UNSIGNED_BYTE, data);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
  return BF.time(frames, gl, () => gl.drawArrays(gl.TRIANGLES, 0, 3));
}

// Defines `BF` in the page.
const PAGE = `window.BF = (() => {\n  const WARM = ${WARM};\n  return { time: ${time}, floor: ${floor} };\n})();`;

// Median, 95th percentile and mean of times in ms.
function summary(t) {
  const s = [...t].sort((a, b) => a - b);
  const q = (f) => s[Math.min(s.length - 1, Math.floor(f * s.length))];
  return { median: +q(0.5).toFixed(2), p95: +q(0.95).toFixed(2), mean: +(s.reduce((a, b) => a + b, 0) / s.length).toFixed(2) };
}

// Writes `res` to bench/out/<name>.json and prints it.
function report(name, res) {
  const out = path.join(__dirname, '..', 'out');
  fs.mkdirSync(out, { recursive: true });
  fs.writeFileSync(path.join(out, name + '.json'), JSON.stringify(res, null, 2));
  console.log(JSON.stringify(res, null, 2));
}

module.exports = { PAGE, summary, report };

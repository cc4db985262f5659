#!/usr/bin/env node
// Frame time of the compositor at 1280 x 720 in headless Chromium (software
// WebGL2), median over N frames, against one full-screen copy pass as floor.
// Also four text layers with their entrances running, a colour grade and the
// overlay, with the 2D canvases uploaded per frame, and the same texts still.
//   node bench/engine/run.js [frames=300]
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { session, TOP } = require('../../tests/browser/lib/harness');
const { clip, layer, show } = require('../../tests/browser/lib/show');

const FRAMES = Number(process.argv[2]) || 300;
const GENS8 = ['plasma', 'tunel', 'retro', 'flor', 'anillos', 'barras', 'espiral', 'fuego'];

function scene(kind) {
  const L = GENS8.map((g, i) => {
    const fx = kind === 'gens' ? [] : [{ t: 'hue', a: 0.3, an: {} }, { t: 'vin', a: 0.5, an: {} }];
    return layer([clip(g), clip('degradado')], { fx, bl: i % 3 === 0 ? 0 : 2, op: 0.8 });
  });
  return show(L, { res: [1280, 720] });
}

// Runs in the page: median, mean and p95 of frame times in ms, each frame
// ended by a one-pixel read so the GPU work is inside the measurement.
async function measure(S, frames, transition) {
  const cv = document.createElement('canvas');
  const e = QZ.createEngine(cv, {});
  const gl = cv.getContext('webgl2');
  const px = new Uint8Array(4);
  const spec = Array.from({ length: 32 }, (_, i) => 0.3 + 0.4 * Math.abs(Math.sin(i)));
  e.setState(S);
  const base = 1e6;
  const times = [];
  for (let i = 0; i < frames + 20; i++) {
    const now = base + i * 16.7;
    if (transition && i % 30 === 0) {
      // Keep a 1 s "Barrido" in flight on the top layer for the whole run.
      const l = S.L[S.L.length - 1];
      const row = l.banks[0];
      l.prev = l.act; l.act = l.act === row[0].id ? row[1].id : row[0].id; l.start = now;
      l.tr = { t: 2, d: 1 };
      e.setState(S);
    }
    e.setAudio({ bass: 0.4, mid: 0.2, high: 0.1, spec });
    const t0 = performance.now();
    e.frame(1 / 60, now, null);
    gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
    if (i >= 20) times.push(performance.now() - t0);
  }
  return times;
}

async function floor(frames) {
  const cv = document.createElement('canvas');
  cv.width = 1280; cv.height = 720;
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
  const data = new Uint8Array(1280 * 720 * 4).map((_, i) => (i * 7) & 255);
  gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, 1280, 720, 0, gl.RGBA, gl.UNSIGNED_BYTE, data);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
  const px = new Uint8Array(4);
  const times = [];
  for (let i = 0; i < frames + 20; i++) {
    const t0 = performance.now();
    gl.drawArrays(gl.TRIANGLES, 0, 3);
    gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
    if (i >= 20) times.push(performance.now() - t0);
  }
  return times;
}

// Four text layers, a grade and the overlay (a title and running text), on
// a clock that moves 16.7 ms per frame. Entrances relaunch every 2 s so one
// always runs; `still` keeps them without entrance. Counts canvas uploads.
async function measureText(frames, still) {
  const cv = document.createElement('canvas');
  const e = QZ.createEngine(cv, {});
  const gl = cv.getContext('webgl2');
  const px = new Uint8Array(4);
  let ups = 0;
  const ti = WebGL2RenderingContext.prototype.texImage2D;
  WebGL2RenderingContext.prototype.texImage2D = function () {
    if (arguments[arguments.length - 1] instanceof HTMLCanvasElement) ups++;
    return ti.apply(this, arguments);
  };
  const base = 1.7e12;
  const words = ['Bienvenidos a la fiesta', 'Primera canción de la noche', 'Aplausos para la banda', 'Gracias por venir'];
  const L = words.map((txt, i) => ({ id: 'l' + i, act: 't' + i, start: base, op: 1, bl: 2, tr: { t: 0, d: 0 },
    banks: [[{ id: 't' + i, k: 'text', txt, col: '#ffd23f', font: 'Sora', size: 0.6, glow: 1, pulse: 1, move: 0,
      mspd: 1, anim: still ? 0 : 1 + (i % 3), aspd: 1, mode: 'text', an: {}, fx: [] }]] }));
  const S = { res: [1280, 720], t0: 0, bpm: 120, master: 1, L, grade: { k: 'cine', amt: 0.8 },
    kit: still ? {} : { title: { name: 'DJ Invitado', sub: 'En vivo', style: 'barra', color: '#ff2e88', on: true, at: base },
      notice: { text: 'Barra libre hasta las 2', mode: 'corre', bg: '#19d3ff', ink: '#000000', on: true, at: base } } };
  e.setState(S);
  const times = [];
  const perFrame = [];
  for (let i = 0; i < frames + 20; i++) {
    const now = base + i * 16.7;
    if (!still && i % 120 === 0) {
      for (const l of S.L) l.start = now;
      e.setState(S);
    }
    const u0 = ups;
    const t0 = performance.now();
    e.frame(1 / 60, now, null);
    gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
    if (i >= 20) { times.push(performance.now() - t0); perFrame.push(ups - u0); }
  }
  WebGL2RenderingContext.prototype.texImage2D = ti;
  return { times, uploads: perFrame.reduce((a, b) => a + b, 0) / perFrame.length, maxUploads: Math.max(...perFrame) };
}

function summary(t) {
  const s = [...t].sort((a, b) => a - b);
  const q = (f) => s[Math.min(s.length - 1, Math.floor(f * s.length))];
  return { median: +q(0.5).toFixed(2), p95: +q(0.95).toFixed(2), mean: +(s.reduce((a, b) => a + b, 0) / s.length).toFixed(2) };
}

(async () => {
  const s = await session();
  try {
    const page = await s.page(['overlay.js', 'fxextra.js', 'engine.js']);
    const run = (fn, ...a) => page.evaluate(fn, ...a);
    const res = {};
    res.floor = summary(await run(floor, FRAMES));
    res.gens8 = summary(await run(`(${measure})(${JSON.stringify(scene('gens'))}, ${FRAMES}, false)`));
    res.gens8_fx2_transition = summary(await run(`(${measure})(${JSON.stringify(scene('fx'))}, ${FRAMES}, true)`));
    for (const [k, still] of [['text4_entrances_grade_overlay', false], ['text4_still', true]]) {
      const r = await run(`(${measureText})(${FRAMES}, ${still})`);
      res[k] = summary(r.times);
      res[k].canvasUploadsPerFrame = +r.uploads.toFixed(2);
      res[k].canvasUploadsMax = r.maxUploads;
    }
    res.renderer = await run(() => {
      const gl = document.createElement('canvas').getContext('webgl2');
      const d = gl.getExtension('WEBGL_debug_renderer_info');
      return d ? gl.getParameter(d.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER);
    });
    res.frames = FRAMES;
    for (const k of ['gens8', 'gens8_fx2_transition', 'text4_entrances_grade_overlay', 'text4_still']) res[k].ratio = +(res[k].median / res.floor.median).toFixed(1);
    const out = path.join(TOP, 'bench', 'out');
    fs.mkdirSync(out, { recursive: true });
    fs.writeFileSync(path.join(out, 'engine.json'), JSON.stringify(res, null, 2));
    console.log(JSON.stringify(res, null, 2));
    if (page.errors.length) console.error(page.errors);
  } finally {
    await s.close();
  }
})();

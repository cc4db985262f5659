#!/usr/bin/env node
// Frame time of the compositor at 1280 x 720 in headless Chromium (software
// WebGL2), median over N frames, against one full-screen copy pass as floor.
// Also four text layers with their entrances running, a colour grade and the
// overlay, with the 2D canvases uploaded per frame, and the same texts still.
//   node bench/engine/run.js [frames=300]
'use strict';
const { session } = require('../../tests/browser/lib/harness');
const { clip, layer, show } = require('../../tests/browser/lib/show');
const { PAGE, summary, report } = require('../lib/timing');

const FRAMES = Number(process.argv[2]) || 300;
const GENS8 = ['plasma', 'tunel', 'retro', 'flor', 'anillos', 'barras', 'espiral', 'fuego'];

function scene(kind) {
  const L = GENS8.map((g, i) => {
    const fx = kind === 'gens' ? [] : [{ t: 'hue', a: 0.3, an: {} }, { t: 'vin', a: 0.5, an: {} }];
    return layer([clip(g), clip('degradado')], { fx, bl: i % 3 === 0 ? 0 : 2, op: 0.8 });
  });
  return show(L, { res: [1280, 720] });
}

// Runs in the page: frame times in ms of the show S, with a transition kept
// in flight on its top layer when `transition`.
async function measure(S, frames, transition) {
  const cv = document.createElement('canvas');
  const e = QZ.createEngine(cv, {});
  const gl = cv.getContext('webgl2');
  const spec = Array.from({ length: 32 }, (_, i) => 0.3 + 0.4 * Math.abs(Math.sin(i)));
  e.setState(S);
  const base = 1e6;
  const before = (i) => {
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
  };
  return BF.time(frames, gl, (i) => e.frame(1 / 60, base + i * 16.7, null), { before });
}

// Four text layers, a grade and the overlay (a title and running text), on
// a clock that moves 16.7 ms per frame. Entrances relaunch every 2 s so one
// always runs; `still` keeps them without entrance. Counts canvas uploads.
async function measureText(frames, still) {
  const cv = document.createElement('canvas');
  const e = QZ.createEngine(cv, {});
  const gl = cv.getContext('webgl2');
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
  const perFrame = [];
  let u0 = 0;
  const times = BF.time(frames, gl, (i) => e.frame(1 / 60, base + i * 16.7, null), {
    before: (i) => {
      if (!still && i % 120 === 0) {
        for (const l of S.L) l.start = base + i * 16.7;
        e.setState(S);
      }
      u0 = ups;
    },
    after: () => perFrame.push(ups - u0),
  });
  WebGL2RenderingContext.prototype.texImage2D = ti;
  return { times, uploads: perFrame.reduce((a, b) => a + b, 0) / perFrame.length, maxUploads: Math.max(...perFrame) };
}

(async () => {
  const s = await session();
  try {
    const page = await s.page([{ content: PAGE }, 'overlay.js', 'fxextra.js', 'engine.js']);
    const run = (fn, ...a) => page.evaluate(fn, ...a);
    const res = {};
    res.floor = summary(await run(([w, h, n]) => BF.floor(w, h, n), [1280, 720, FRAMES]));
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
    report('engine', res);
    if (page.errors.length) console.error(page.errors);
  } finally {
    await s.close();
  }
})();

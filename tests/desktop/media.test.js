'use strict';
// Local files load in the pages through QZB.src: documents, pictures and
// video, from paths with spaces and letters beyond ASCII.
const test = require('./lib/runner');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { launch, tempDir } = require('./lib/program');

let app;
let dir;
test.before(async () => {
  app = await launch();
  dir = tempDir('trelvix media ñ-');
});
test.after(async () => {
  await app.close();
});

test('QZB.src turns a local path into a URL the page can fetch', async () => {
  const file = path.join(dir, 'notas #1 ?á.txt');
  fs.writeFileSync(file, 'contenido ñ');
  const r = await app.session.evaluate(async (p) => {
    const url = QZB.src(p);
    const res = await fetch(url);
    return [url.startsWith('http://127.0.0.1:'), res.status, await res.text()];
  }, file);
  assert.deepEqual(r, { ok: true, value: [true, 200, 'contenido ñ'] });
});

test('a video from a local path plays and draws into WebGL', async () => {
  const file = path.join(dir, 'clip de prueba.mp4');
  execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc=size=64x48:rate=10', '-t', '2',
    '-pix_fmt', 'yuv420p', '-c:v', 'libx264', '-y', file]);
  const r = await app.session.evaluate((p) => new Promise((resolve, reject) => {
    const v = document.createElement('video');
    v.crossOrigin = 'anonymous';
    v.muted = true;
    v.onerror = () => reject('media error ' + (v.error && v.error.code));
    // On a busy machine playing can start before the picture's size is known.
    const draw = () => {
      if (!v.videoWidth || v.readyState < 2) { setTimeout(draw, 50); return; }
      const gl = document.createElement('canvas').getContext('webgl2');
      const tex = gl.createTexture();
      gl.bindTexture(gl.TEXTURE_2D, tex);
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, v);
      resolve([v.videoWidth, v.videoHeight, gl.getError()]);
    };
    v.onplaying = draw;
    v.src = QZB.src(p);
    v.play().catch(reject);
  }), file);
  assert.deepEqual(r, { ok: true, value: [64, 48, 0] });
});

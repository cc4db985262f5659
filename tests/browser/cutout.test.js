'use strict';
// Background removal with the real segmentation model from vendor/selfie, on
// a drawn person: the cut-out keeps the person and clears the corners, frames
// are shrunk to 1280 wide, a paused video is not sent again, and a clip with
// removal lets the layer below show around the person.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { session, SRC } = require('./lib/harness');
const { PAGE } = require('./lib/engine-page');
const { MEDIA_PAGE } = require('./lib/media');

// Runs in the page: a person (head, hair, neck, shoulders) over a flat blue
// wall, scaled to a w x h picture.
const PERSON = `
window.person = function (g, w, h, k) {
  g.save();
  g.scale(w / 640, h / 360);
  g.fillStyle = '#6d8fb0'; g.fillRect(0, 0, 640, 360);
  const grd = g.createLinearGradient(0, 230, 0, 360);
  grd.addColorStop(0, '#2b3a55'); grd.addColorStop(1, '#1c2638');
  g.fillStyle = grd; g.beginPath(); g.moveTo(200, 360);
  g.bezierCurveTo(200, 260, 240, 240, 320, 238); g.bezierCurveTo(400, 240, 440, 260, 440, 360); g.fill();
  g.fillStyle = '#d9a88a'; g.fillRect(300, 190, 40, 55);
  g.beginPath(); g.ellipse(320, 150, 50, 64, 0, 0, Math.PI * 2); g.fill();
  g.fillStyle = '#3b2a20'; g.beginPath(); g.ellipse(320, 110, 54, 34, 0, Math.PI, 0); g.fill();
  g.fillStyle = '#222'; g.beginPath(); g.arc(302, 145, 5, 0, 7); g.arc(338, 145, 5, 0, 7); g.fill();
  g.fillStyle = '#ffffff'; g.fillRect((k || 0) % 2, 0, 1, 1);
  g.restore();
};
window.personStream = async function (w, h) {
  const cv = document.createElement('canvas');
  cv.width = w; cv.height = h;
  const g = cv.getContext('2d');
  let k = 0;
  person(g, w, h, k);
  const v = document.createElement('video');
  v.muted = true;
  v.srcObject = cv.captureStream(30);
  await v.play();
  return { v, paint: () => person(g, w, h, ++k) };
};
`;

let s;
let dir;
test.before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'trelvix-cutout-'));
  s = await session({
    serve: { mounts: { '/': SRC, '/m/': dir }, pages: { '/elsewhere/blank.html': '<!doctype html><body></body>' } },
    launch: { args: ['--autoplay-policy=no-user-gesture-required'] },
  });
});
test.after(async () => {
  await s.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

let p;
test('the cut-out keeps the person, clears the wall, shrinks to 1280 wide and skips paused frames', async () => {
  p = await s.page([{ content: MEDIA_PAGE }, { content: PERSON }, 'cutout.js', 'fxextra.js', 'engine.js', { content: PAGE }]);
  const r = await p.evaluate(async () => {
    const errs = [];
    const big = await personStream(1920, 1080);
    const c = QZCutout((m) => errs.push(m));
    const t0 = performance.now();
    let ver = 0;
    while (ver < 2 && performance.now() - t0 < 60000) {
      big.paint();
      ver = c.update(big.v);
      await new Promise((ok) => setTimeout(ok, 30));
    }
    const o = c.canvas.getContext('2d');
    const px = (x, y) => Array.from(o.getImageData(x, y, 1, 1).data);
    const size = [c.canvas.width, c.canvas.height];
    // Picture coordinates of 640 x 360 scaled by 2: face, chest, corners, wall.
    const face = px(640, 300);
    const chest = px(640, 620);
    const wall = [px(10, 10), px(1270, 10), px(10, 710), px(1270, 710), px(200, 360), px(1080, 360)].map((a) => a[3]);

    // A video element that no longer moves is not sent again.
    const small = await personStream(960, 540);
    const d = QZCutout();
    let v2 = 0;
    while (v2 < 1 && performance.now() - t0 < 60000) {
      small.paint();
      v2 = d.update(small.v);
      await new Promise((ok) => setTimeout(ok, 30));
    }
    small.v.pause();
    const spin = async (ms) => {
      const t1 = performance.now();
      while (performance.now() - t1 < ms) {
        d.update(small.v);
        await new Promise((ok) => setTimeout(ok, 30));
      }
      return d.update(small.v);
    };
    const held = await spin(800);
    const later = [await spin(500), await spin(100)];
    // Two cutters in one window take turns with the one model: both move on,
    // also when each round takes long (a slow machine's frames).
    const x = QZCutout();
    const y = QZCutout();
    const other = await personStream(640, 360);
    small.v.play();
    const t2 = performance.now();
    let turns = [0, 0];
    while ((turns[0] < 2 || turns[1] < 2) && performance.now() - t2 < 30000) {
      small.paint();
      other.paint();
      turns = [x.update(small.v), y.update(other.v)];
      // A slow frame: the rounds themselves are the case, nothing waits on them.
      await new Promise((ok) => setTimeout(ok, 400));
    }
    return { errs, ver, size, face, chest, wall, small: [d.canvas.width, d.canvas.height], held, later, turns };
  });
  assert.ok(r.turns[0] >= 2 && r.turns[1] >= 2, `both cutters move on: ${r.turns}`);
  assert.deepEqual(r.errs, []);
  assert.ok(r.ver >= 2);
  assert.deepEqual(r.size, [1280, 720]);
  assert.ok(r.face[3] > 200, `face kept: ${r.face}`);
  assert.ok(r.face[0] > r.face[2], `the face keeps its colour: ${r.face}`);
  assert.ok(r.chest[3] > 200, `chest kept: ${r.chest}`);
  for (const a of r.wall) assert.ok(a < 30, `wall cleared: ${r.wall}`);
  assert.deepEqual(r.small, [960, 540]);
  assert.deepEqual(r.later, [r.held, r.held]);
  assert.deepEqual(p.errors, []);
});

test('a video clip with removal shows nothing until its first cut-out, then the layer below around the person', async () => {
  // The drawn person as a two-second WebM.
  const shot = await s.page([{ content: PERSON }]);
  const url = await shot.evaluate(() => {
    const cv = document.createElement('canvas');
    cv.width = 640; cv.height = 360;
    person(cv.getContext('2d'), 640, 360, 0);
    return cv.toDataURL('image/png');
  });
  await shot.close();
  fs.writeFileSync(path.join(dir, 'person.png'), Buffer.from(url.split(',')[1], 'base64'));
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-loop', '1', '-i', path.join(dir, 'person.png'), '-t', '2', '-r', '10',
    '-c:v', 'libvpx-vp9', '-pix_fmt', 'yuv420p', path.join(dir, 'person.webm')]);

  // The same window: its model is loaded already.
  const r = await p.evaluate(async () => {
    const errs = [];
    const { e, gl } = TT.make({ onError: (m) => errs.push(m) });
    const bg = { id: 'bg', k: 'gen', g: 'color', an: {}, fx: [] };
    const v = { id: 'v', k: 'video', src: '/m/person.webm', name: 'Persona', fit: 2, nobg: true, an: {}, fx: [] };
    const S = { res: [160, 90], t0: 0, bpm: 120, master: 1, L: [
      { id: 'l0', act: 'bg', start: 1, op: 1, tr: { t: 0, d: 0 }, banks: [[bg]] },
      { id: 'l1', act: 'v', start: 1, op: 1, tr: { t: 0, d: 0 }, banks: [[v]] }] };
    e.setState(S);
    const el = VIDS[VIDS.length - 1];
    await MT.until(() => el.readyState >= 2, 8000, 'the video');
    e.frame(1 / 60, Date.now(), null);
    // Canvas rows from the bottom: (80, 52) is the face, (3, 87) the top left corner.
    const before = [TT.at(gl, 80, 52), TT.at(gl, 3, 87)];
    await MT.run(e, () => TT.at(gl, 80, 52)[1] > 100, 60000, 'the cut-out');
    const after = [TT.at(gl, 80, 52), TT.at(gl, 3, 87), TT.at(gl, 156, 3)];
    return { errs, before, after };
  });
  const pink = r.before[1];
  assert.deepEqual(r.before[0], pink, 'nothing of the clip before its first cut-out');
  assert.ok(pink[0] > 150 && pink[1] < 80, `the generator below: ${pink}`);
  assert.deepEqual(r.after[1], pink, 'the corner shows the layer below');
  assert.deepEqual(r.after[2], pink, 'the corner shows the layer below');
  assert.notDeepEqual(r.after[0], pink, 'the face is drawn');
  assert.deepEqual(r.errs, []);
  assert.deepEqual(p.errors, []);
});

test('a model that cannot load is told once and cut-outs stay at version 0', async () => {
  const p = await s.open();
  await p.goto(`${s.url}/elsewhere/blank.html`);
  await p.addScriptTag({ content: PERSON });
  await p.addScriptTag({ url: `${s.url}/cutout.js` });
  const r = await p.evaluate(async () => {
    const errs = [];
    const a = QZCutout((m) => errs.push(m));
    const b = QZCutout((m) => errs.push('second ' + m));
    const st = await personStream(320, 180);
    const t0 = performance.now();
    while (!errs.length && performance.now() - t0 < 60000) await new Promise((ok) => setTimeout(ok, 50));
    // The failed load tells its callers in one go: one task later a second
    // report would be there.
    await new Promise((ok) => setTimeout(ok, 0));
    return { errs, v: [a.update(st.v), b.update(st.v)] };
  });
  assert.deepEqual(r.errs, ['No se pudo preparar el recorte de fondo en esta computadora.']);
  assert.deepEqual(r.v, [0, 0]);
});

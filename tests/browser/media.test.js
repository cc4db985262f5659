'use strict';
// Media clips in headless Chromium: videos made by FFmpeg at test time
// (directions, entry and exit points, tempo sync, seek requests, sound
// levels), pictures under the six fits, the fake camera, and a screen capture
// received by a second page over the broadcast channel.
const test = require('node:test');
const assert = require('node:assert/strict');
const { session, SRC } = require('./lib/harness');
const { PAGE, near } = require('./lib/engine-page');
const { clip, layer, show } = require('./lib/show');
const { makeFixtures, MEDIA_PAGE } = require('./lib/media');

let s;
let fx;
test.before(async () => {
  fx = makeFixtures(['timed', 'long', 'tall', 'wide', 'empty', 'sound']);
  s = await session({
    serve: { mounts: { '/': SRC, '/m/': fx.dir } },
    launch: { args: ['--autoplay-policy=no-user-gesture-required', '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'] },
  });
});
test.after(async () => {
  await s.close();
  fx.close();
});
const page = () => s.page([{ content: MEDIA_PAGE }, 'fxextra.js', 'engine.js', { content: PAGE }]);

const video = (src, extra = {}) => clip('', { k: 'video', src, name: 'v', fit: 2, ...extra });

test('forward play stays inside its segment and returns to the entry point', async () => {
  const p = await page();
  const cases = [
    // [in, out, seek f, how far it must run first]: out < 1 jumps back at the exit
    // point; out 1 runs to the end, the element loops to 0 and is moved to `in`.
    [0.2, 0.6, 0.58, 5.8],
    [0.8, 1, 0.97, 9.6],
  ];
  for (const [a, z, f, past] of cases) {
    const c = video('/m/timed.webm', { in: a, out: z });
    const S = show([layer([c])]);
    const r = await p.evaluate(async ({ S, f, past, a, z }) => {
      if (!window.ONE) window.ONE = TT.make();
      const { e, gl } = ONE;
      e.setState(S);
      const el = VIDS[VIDS.length - 1];
      // From 0 (the launch came before the duration was known) to the entry point.
      await MT.run(e, () => el.currentTime >= a * 10 - 0.05 && !el.seeking, 8000, 'the entry point');
      const first = el.currentTime;
      const lit = TT.at(gl, 30, 18);
      S.L[0].banks[0][0].seek = { f, n: 1 };
      let seen = 0;
      const low = [];
      await MT.run(e, () => {
        if (el.currentTime >= past) seen++;
        if (seen && el.currentTime < past - 1 && !el.seeking) low.push(el.currentTime);
        return low.length >= 2;
      }, 8000, 'the jump back');
      return { first, lit, low, paused: el.paused, rate: el.playbackRate, z };
    }, { S, f, past, a, z });
    assert.ok(r.first >= a * 10 - 0.05 && r.first < a * 10 + 1.2, `start at ${r.first}`);
    assert.ok(r.lit[0] > 20, `the video's grey reaches the canvas: ${r.lit}`);
    for (const t of r.low) assert.ok(t >= a * 10 - 0.05 && t < a * 10 + 0.8, `after the jump at ${t} (in ${a}, out ${z})`);
    assert.equal(r.paused, false);
    assert.equal(r.rate, 1);
  }
  assert.deepEqual(p.errors, []);
});

test('"Una sola vez" holds its exit frame until relaunched from the entry point', async () => {
  const p = await page();
  const c = video('/m/timed.webm', { dir: 3, in: 0.1, out: 0.3 });
  const S = show([layer([c])]);
  const r = await p.evaluate(async (S) => {
    const { e, gl } = TT.make();
    e.setState(S);
    const el = VIDS[VIDS.length - 1];
    await MT.ready(e, gl);
    S.L[0].banks[0][0].seek = { f: 0.27, n: 1 };
    await MT.run(e, () => el.paused && el.currentTime > 2.8, 8000, 'the stop');
    const stop = el.currentTime;
    for (let i = 0; i < 10; i++) { e.frame(1 / 60, Date.now(), null); await MT.sleep(20); }
    const held = [el.currentTime, el.paused, el.loop];
    S.L[0].start = Date.now();
    e.setState(S);
    await MT.settle(el);
    return { stop, held, again: el.currentTime, paused: el.paused };
  }, S);
  assert.ok(r.stop >= 2.97 - 0.01 && r.stop < 3.06, `stopped at ${r.stop}`);
  assert.deepEqual(r.held, [r.stop, true, false]);
  assert.ok(Math.abs(r.again - 1) < 0.05, `relaunch at ${r.again}`);
  assert.equal(r.paused, false);
  assert.deepEqual(p.errors, []);
});

test('stepped directions: reverse from out − 0.05 towards in, bounce there and back', async () => {
  const p = await page();
  const cases = [
    // [dir, in, out, dt per frame, positions after each frame, cycle]
    [1, 0, 0.5, 0.25, [4.75, 4.5, 4.25, 4], 5],
    [2, 0.1, 0.3, 0.75, [1.75, 2.5, 2.75, 2, 1.25, 1.5], 4],
  ];
  for (const [dir, a, z, dt, want, cyc] of cases) {
    const c = video('/m/timed.webm', { dir, in: a, out: z });
    const S = show([layer([c])]);
    const r = await p.evaluate(async ({ S, dt, n }) => {
      const { e, gl } = TT.make();
      e.setState(S);
      const el = VIDS[VIDS.length - 1];
      await MT.ready(e, gl);
      S.L[0].start = Date.now();
      e.setState(S);
      const launched = el.currentTime;
      await MT.settle(el);
      const got = [];
      for (let i = 0; i < n; i++) {
        e.frame(dt, Date.now(), null);
        await MT.settle(el);
        got.push(el.currentTime);
      }
      return { launched, got, paused: el.paused, cycle: e.cycle(S.L[0].banks[0][0]) };
    }, { S, dt, n: want.length });
    if (dir === 1) assert.ok(Math.abs(r.launched - (z * 10 - 0.05)) < 0.01, `reverse starts at ${r.launched}`);
    else assert.ok(Math.abs(r.launched - a * 10) < 0.01, `bounce starts at ${r.launched}`);
    r.got.forEach((t, i) => assert.ok(Math.abs(t - want[i]) < 0.02, `dir ${dir} frame ${i}: ${t} want ${want[i]}`));
    assert.equal(r.paused, true);
    assert.ok(Math.abs(r.cycle - cyc) < 1e-9, `cycle ${r.cycle}`);
  }
  assert.deepEqual(p.errors, []);
});

test('tempo sync sets the rate from the segment length, clamped to 1/16..16', async () => {
  const p = await page();
  const cases = [
    // [in, out, sync beats, speed, rate]: 100 s over 4 beats at 120 BPM would be 50.
    [0, 1, 4, 1, 16],
    [0, 0.1, 8, 1, 2.5],
    [0, 0.01, 32, 1, 1 / 16],
    [0, 0.005, 32, 1, 1 / 16],
    [0.5, 0.8, 0, 3, 3],
  ];
  const L = cases.map(([a, z, sync, sp]) => layer([video('/m/long.webm', { in: a, out: z, sync, sp })]));
  const S = show(L, { bpm: 120 });
  const r = await p.evaluate(async (S) => {
    const { e } = TT.make();
    e.setState(S);
    const els = VIDS.slice(-S.L.length);
    await MT.until(() => S.L.every((l) => e.duration(l.act) > 0));
    e.frame(1 / 60, Date.now(), null);
    return S.L.map((l, i) => [els[i].playbackRate, e.cycle(l.banks[0][0])]);
  }, S);
  cases.forEach(([a, z, , , rate], i) => {
    assert.ok(Math.abs(r[i][0] - rate) < 1e-6, `case ${i}: rate ${r[i][0]} want ${rate}`);
    const len = Math.max(0.05, (z - a) * 100);
    assert.ok(Math.abs(r[i][1] - len / rate) < 1e-6, `case ${i}: cycle ${r[i][1]}`);
  });
});

test('a seek request is served once, clamped into the segment', async () => {
  const p = await page();
  const c = video('/m/timed.webm', { dir: 3, in: 0.2, out: 0.6 });
  const S = show([layer([c])]);
  const r = await p.evaluate(async (S) => {
    const { e, gl } = TT.make();
    const c = S.L[0].banks[0][0];
    e.setState(S);
    const el = VIDS[VIDS.length - 1];
    await MT.ready(e, gl);
    const step = async () => { e.frame(1 / 60, Date.now(), null); await MT.settle(el); return el.currentTime; };
    c.seek = { f: 0.9, n: 7 };
    const exit = await step();
    el.pause();
    el.currentTime = 3;
    await MT.settle(el);
    const again = await step();
    c.seek = { f: 0.01, n: 8 };
    const entry = await step();
    return [exit, again, entry, e.position(c.id)];
  }, S);
  assert.ok(r[0] >= 5.99 && r[0] < 6.2, `beyond the exit point goes to it: ${r[0]}`);
  assert.ok(Math.abs(r[1] - 3) < 0.05, `the same request again is not served: ${r[1]}`);
  assert.ok(r[2] >= 2 - 0.01 && r[2] < 2.2, `before the entry point goes to it: ${r[2]}`);
  assert.ok(Math.abs(r[3] - r[2] / 10) < 0.05);
});

test('sound levels follow layer, show, crossfader side and transition; stepped videos stay silent', async () => {
  const p = await page();
  const mk = (extra) => video('/m/timed.webm', { vol: 1, ...extra });
  const cases = [
    // [layer fields, clip fields, level]
    [{ side: 1 }, {}, 0.75],
    [{ side: 2 }, {}, 0.25],
    [{ side: 2, vol: 0.5 }, { vol: 0.8 }, 0.1],
    [{ side: 1, mute: true }, {}, 0],
    [{ side: 1 }, { dir: 1 }, 0],
    [{ side: 1 }, { dir: 2 }, 0],
    [{ side: 1 }, { vol: 0 }, 0],
  ];
  const L = cases.map(([l, c]) => layer([mk(c)], l));
  const S = show(L, { xfade: 0.25, vol: 1 });
  const r = await p.evaluate((S) => {
    const sets = [];
    const mixer = { set(el, v, lid) { sets.push([VIDS.indexOf(el), v, lid]); }, drop() {} };
    const { e } = TT.make({ audio: true, mixer });
    e.setState(S);
    e.mixAudio(Date.now());
    const mute = S.mute;
    S.mute = true;
    e.mixAudio(Date.now());
    S.mute = mute;
    return { sets, ids: S.L.map((l) => l.id) };
  }, S);
  const first = r.sets.slice(0, cases.length).sort((a, b) => a[0] - b[0]);
  cases.forEach(([, , want], i) => {
    near([first[i][1]], [want], 1e-9, `case ${i}`);
    assert.equal(first[i][2], want > 0 ? r.ids[i] : undefined);
  });
  for (const x of r.sets.slice(cases.length)) assert.equal(x[1], 0);
});

test('during a fade the incoming video rises and the outgoing falls with the picture', async () => {
  const p = await page();
  const a = video('/m/timed.webm', { vol: 1 });
  const b = video('/m/timed.webm', { vol: 0.5 });
  const S = show([layer([a, b], { act: b.id, prev: a.id, start: 1e6, tr: { t: 1, d: 1 } })]);
  const r = await p.evaluate((S) => {
    const lv = new Map();
    const mixer = { set(el, v) { lv.set(VIDS.indexOf(el), v); }, drop() {} };
    const { e } = TT.make({ audio: true, mixer });
    e.setState(S);
    const out = [];
    for (const t of [0, 250, 500, 1000]) {
      e.mixAudio(1e6 + t);
      out.push([lv.get(VIDS.length - 2), lv.get(VIDS.length - 1)]);
    }
    return out;
  }, S);
  const want = [[1, 0], [0.75, 0.125], [0.5, 0.25], [0, 0.5]];
  r.forEach((x, i) => near(x, want[i], 1e-9, `step ${i}`));
});

// Source placement of a tall (24 x 48, bands top to bottom) and a wide
// (96 x 24, bands left to right) picture in a 64 x 36 composition, against
// the fit table: [fw, fh] the covered fraction, q = (uv - .5) / fit + .5.
test('the six fits place a non-square picture as the fit table says', async () => {
  const p = await page();
  const W = 64;
  const H = 36;
  const pics = { tall: [24, 48], wide: [96, 24] };
  const fit = (mode, [w, h]) => {
    const ra = (W / H) / (w / h);
    switch (mode) {
      case 0: return ra > 1 ? [1, ra] : [1 / ra, 1];
      case 1: return ra > 1 ? [1 / ra, 1] : [1, ra];
      case 2: return [1, 1];
      case 3: return [1, ra];
      case 4: return [1 / ra, 1];
      default: return [w / W, h / H];
    }
  };
  const COLS = [[255, 0, 0], [0, 255, 0], [0, 0, 255], [255, 255, 255]];
  // Probe points away from band edges and the picture's own edge.
  const probes = [];
  for (const x of [1, 9, 20, 27, 36, 44, 55, 62]) for (const y of [1, 7, 13, 22, 29, 34]) probes.push([x, y]);
  const twin = (name, mode, x, y) => {
    const f = fit(mode, pics[name]);
    const qx = ((x + 0.5) / W - 0.5) / f[0] + 0.5;
    const qy = ((y + 0.5) / H - 0.5) / f[1] + 0.5;
    if (qx < 0 || qx > 1 || qy < 0 || qy > 1) return [0, 0, 0];
    const along = name === 'tall' ? 1 - qy : qx; // picture top is texture y = 1
    const band = along * 4;
    const edge = Math.min(Math.abs(qx) * pics[name][0], Math.abs(1 - qx) * pics[name][0],
      Math.abs(qy) * pics[name][1], Math.abs(1 - qy) * pics[name][1], Math.abs(band - Math.round(band)) * 12);
    if (edge < 1.5) return null; // too near an edge to call
    return COLS[Math.min(3, Math.floor(band))];
  };
  const L = [];
  for (const name of Object.keys(pics)) for (let m = 0; m < 6; m++) L.push([name, m]);
  const got = await p.evaluate(async ({ L, probes }) => {
    const { e, gl } = TT.make();
    const out = [];
    for (const [name, m] of L) {
      const c = { id: `i-${name}-${m}`, k: 'image', src: `/m/${name}.png`, name, fit: m, an: {}, fx: [] };
      const S = { res: [64, 36], t0: 0, bpm: 120, master: 1, L: [{ id: 'l', act: c.id, start: 1, op: 1, tr: { t: 0, d: 0 }, banks: [[c]] }] };
      e.setState(S);
      e.frame(1 / 60, 1e6, null);
      await MT.until(() => { e.frame(1 / 60, 1e6, null); return TT.stats(gl).lit > 0.05; }, 5000, name);
      out.push(probes.map(([x, y]) => TT.at(gl, x, y).slice(0, 3)));
    }
    return out;
  }, { L, probes });
  let checked = 0;
  L.forEach(([name, m], i) => {
    probes.forEach(([x, y], j) => {
      const want = twin(name, m, x, y);
      if (!want) return;
      checked++;
      near(got[i][j], want, 40, `${name} fit ${m} at ${x},${y}`);
    });
  });
  assert.ok(checked > 400, `${checked} probes`);
  assert.deepEqual(p.errors, []);
});

test('failures are told once with the clip name: a missing video, a missing, empty or sound-only file, a busy camera', async () => {
  const p = await page();
  const r = await p.evaluate(async () => {
    const errs = [];
    const { e } = TT.make({ onError: (m) => errs.push(m) });
    const v = { id: 'v1', k: 'video', src: '/m/none.webm', name: 'Falta', an: {}, fx: [] };
    const i = { id: 'i1', k: 'image', src: '/m/none.png', name: 'Foto', an: {}, fx: [] };
    const cut = { id: 'i2', k: 'image', src: '/m/empty.jpg', name: 'Cortada', an: {}, fx: [] };
    const mute = { id: 'v2', k: 'video', src: '/m/sound.webm', name: 'Solo sonido', an: {}, fx: [] };
    const c = { id: 'c1', k: 'cam', dev: 'no-such-camera', name: 'Cam 2', an: {}, fx: [] };
    const S = { res: [64, 36], t0: 0, bpm: 120, master: 1, L: [
      { id: 'l1', act: 'v1', start: 1, op: 1, tr: { t: 0, d: 0 }, banks: [[v, i, cut, mute]] },
      { id: 'l2', act: 'c1', start: 1, op: 1, tr: { t: 0, d: 0 }, banks: [[c]] }] };
    let asked = 0;
    let refused = 0;
    const gum = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
    navigator.mediaDevices.getUserMedia = (k) => { asked++; return gum(k).catch((x) => { refused++; throw x; }); };
    e.setState(S);
    await MT.until(() => errs.length >= 5, 10000, 'five reports').catch((x) => { throw new Error(x.message + ': ' + errs.join(' / ')); });
    // A camera that failed is asked again at the next state, but told once.
    for (let k = 2; k <= 3; k++) {
      e.setState(S);
      await MT.until(() => refused >= k, 10000, 'the camera to fail again');
    }
    for (let k = 0; k < 3; k++) e.frame(1 / 60, Date.now(), null);
    await MT.sleep(50);
    return errs.sort().concat([asked]);
  });
  assert.deepEqual(r, [
    '"Solo sonido" no tiene imagen, solo sonido. Usa un archivo de video.',
    'No se pudo abrir la cámara "Cam 2". Revisa que esté conectada y libre.',
    'No se pudo abrir la imagen "Cortada".',
    'No se pudo abrir la imagen "Foto".',
    'No se puede reproducir "Falta". Usa MP4 (H.264) o WebM.',
    3,
  ]);
});

test('a camera opens when wanted, shows the fake device and is let go with its clip', async () => {
  const p = await page();
  const r = await p.evaluate(async () => {
    let asked = 0;
    const gum = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
    navigator.mediaDevices.getUserMedia = (c) => { asked++; return gum(c); };
    const drops = [];
    const { e, gl } = TT.make({ mixer: { set() {}, drop(el) { drops.push(el); } } });
    const cam = { id: 'cam', k: 'cam', name: 'Cámara', fit: 2, an: {}, fx: [] };
    const S = { res: [64, 36], t0: 0, bpm: 120, master: 1, sel: { li: 0, ci: 0 }, bank: 0,
      L: [{ id: 'l', act: null, start: 1, op: 1, tr: { t: 0, d: 0 }, banks: [[cam]] }] };
    e.setState(S);
    await MT.sleep(200);
    const before = asked;
    S.L[0].act = 'cam';
    S.L[0].start = 2;
    e.setState(S);
    await MT.run(e, () => TT.stats(gl).lit > 0.3, 8000, 'the camera picture');
    const el = VIDS[VIDS.length - 1];
    const track = el.srcObject && el.srcObject.getVideoTracks()[0];
    const size = [el.videoWidth, el.videoHeight];
    e.setState(S);
    S.L[0].banks = [[]];
    S.L[0].act = null;
    e.setState(S);
    return { before, asked, size, ended: track && track.readyState, gone: el.srcObject === null, drops: drops.length };
  });
  assert.equal(r.before, 0, 'a camera that is not wanted is not opened');
  assert.equal(r.asked, 1);
  assert.ok(r.size[0] > 0 && r.size[1] > 0);
  assert.equal(r.ended, 'ended');
  assert.equal(r.gone, true);
  assert.equal(r.drops, 1);
});

test('a screen capture reaches a second page over qz-screen, flipped and at most 1280 wide', async () => {
  const sender = await page();
  const receiver = await page();
  const S = show([layer([clip('', { k: 'screen', name: 'Pantalla', fit: 2 })])]);
  await receiver.evaluate((S) => {
    const { e, gl } = TT.make();
    e.setState(S);
    window.RX = { e, gl, n: 0, sizes: [] };
    const ch = new BroadcastChannel('qz-screen');
    ch.onmessage = (m) => {
      RX.n++;
      RX.sizes.push([m.data.b.width, m.data.b.height]);
      e.setFrame(m.data.id, m.data.b);
    };
    // A frame for a clip this page has no resource for is closed.
    const oc = new OffscreenCanvas(8, 8);
    oc.getContext('2d').fillRect(0, 0, 8, 8);
    const stray = oc.transferToImageBitmap();
    e.setFrame('nobody', stray);
    RX.stray = stray.width;
  }, S);
  const sent = await sender.evaluate(async (S) => {
    // A 1400 x 700 capture: top half red, bottom half blue.
    const cv = document.createElement('canvas');
    cv.width = 1400;
    cv.height = 700;
    const g = cv.getContext('2d');
    const paint = () => {
      g.fillStyle = '#ff0000'; g.fillRect(0, 0, 1400, 350);
      g.fillStyle = '#0000ff'; g.fillRect(0, 350, 1400, 350);
    };
    paint();
    const stream = cv.captureStream(30);
    const ch = new BroadcastChannel('qz-screen');
    const bmps = [];
    const at = [];
    const broadcast = (id, b) => { bmps.push(b); at.push(performance.now()); ch.postMessage({ id, b }); b.close(); };
    const { e } = TT.make({ broadcast });
    e.setState(S);
    e.setStream(S.L[0].act, stream);
    await MT.run(e, () => { paint(); return bmps.length >= 4; }, 10000, 'four frames sent');
    const gaps = at.slice(1).map((t, i) => t - at[i]);
    return { gaps, closed: bmps.every((b) => b.width === 0) };
  }, S);
  for (const g of sent.gaps) assert.ok(g >= 39, `frames ${g} ms apart (one per 40 ms at most)`);
  assert.equal(sent.closed, true, 'the sender closes its bitmaps');
  const got = await receiver.evaluate(async () => {
    await MT.until(() => RX.n > 0);
    RX.e.frame(1 / 60, Date.now(), null);
    // Canvas rows count from the bottom: y 30 is the top of the picture.
    return { n: RX.n, size: RX.sizes[0], top: TT.at(RX.gl, 30, 30), bottom: TT.at(RX.gl, 30, 5), stray: RX.stray };
  });
  assert.deepEqual(got.size, [1280, 640]);
  near(got.top, [255, 0, 0, 255], 8, 'top of the capture');
  near(got.bottom, [0, 0, 255, 255], 8, 'bottom of the capture');
  assert.equal(got.stray, 0);
  assert.deepEqual(sender.errors, []);
  assert.deepEqual(receiver.errors, []);
});

test('a capture the operator ends is told once and draws nothing more', async () => {
  const p = await page();
  const S = show([layer([clip('', { k: 'screen', name: 'Pantalla', fit: 2 })])]);
  const r = await p.evaluate(async (S) => {
    const errs = [];
    const { e, gl } = TT.make({ onError: (m) => errs.push(m) });
    e.setState(S);
    const cv = document.createElement('canvas');
    cv.width = 64; cv.height = 36;
    const g = cv.getContext('2d');
    g.fillStyle = '#00ff00'; g.fillRect(0, 0, 64, 36);
    const stream = cv.captureStream(30);
    e.setStream(S.L[0].act, stream);
    await MT.run(e, () => { g.fillRect(0, 0, 64, 36); return TT.at(gl, 5, 5)[1] > 200; }, 5000, 'the capture');
    stream.getVideoTracks()[0].stop();
    stream.getVideoTracks()[0].dispatchEvent(new Event('ended'));
    e.frame(1 / 60, Date.now(), null);
    return { errs, after: TT.at(gl, 5, 5) };
  }, S);
  assert.deepEqual(r.errs, ['Se dejó de compartir la pantalla. Vuelve a capturarla desde el clip.']);
  assert.deepEqual(r.after, [0, 0, 0, 255]);
});

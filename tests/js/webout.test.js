// The stream-output driver without a page: key, graphics state, port check, frame pacing.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const vm = require('node:vm');
const { loadScripts } = require('./lib/scripts');

const QZMedia = loadScripts(['media-tools.js']).QZMedia;
const j = (x) => JSON.parse(JSON.stringify(x));

function rig(stored, win) {
  const calls = [];
  const store = new Map(stored ? [['trelvix-webout', stored]] : []);
  const sizes = [];
  const doc = { createElement: () => {
    const c = { width: 0, height: 0, getContext: () => ({ drawImage: () => sizes.push([c.width, c.height]) }),
      toBlob: (cb) => cb({ arrayBuffer: async () => new ArrayBuffer(4) }) };
    return c;
  } };
  let viewers = 0;
  const QZB = { desk: true, invoke: async (c, a) => {
    calls.push([c, a instanceof Uint8Array ? 'bytes' : j(a ?? null)]);
    if (c === 'webout_start') return { video: 'http://x/k/video', graphics: 'http://x/k/graficos' };
    if (c === 'webout_frame') return viewers;
    return null;
  } };
  const w = QZMedia.webOut({ QZB, win, storage: { getItem: (k) => store.get(k) ?? null, setItem: (k, v) => store.set(k, v) }, doc,
    rand: (n) => Array.from({ length: n }, (_, i) => i * 17) });
  return { w, calls, store, sizes, setViewers: (n) => { viewers = n; } };
}
const tick = () => new Promise((z) => setTimeout(z, 5));

test('key from 8 bytes as 16 hex characters; graphics state keeps frames and logos with a file', () => {
  assert.equal(QZMedia.webKey(() => [0, 1, 15, 16, 255, 171, 205, 239]), '00010f10ffabcdef');
  const S = { res: [1920, 1080], kit: { title: { on: false }, notice: { on: true, text: 'Hola' }, over: [
    { id: 'a', kind: 'frame', path: '/m/a.png', on: true }, { id: 'b', kind: 'logo', path: '/m/b.png', on: false },
    { id: 'c', kind: 'frame', path: '/m/c.png', on: true }, { id: 'd', kind: 'logo', src: 'blob:x', on: true }] } };
  const { json, images } = QZMedia.webState(S);
  const v = JSON.parse(json);
  assert.deepEqual(v.res, [1920, 1080]);
  assert.deepEqual(v.kit.over.map((o) => [o.src, o.on, 'path' in o]), [['img/oa', true, false], ['img/ob', false, false], ['img/oc', true, false]]);
  assert.deepEqual(j(images), { oa: '/m/a.png', ob: '/m/b.png', oc: '/m/c.png' });
  assert.deepEqual(v.kit.notice, { on: true, text: 'Hola' });
});

test('a port out of range is refused before anything stops; the next start uses a stored one', async () => {
  const t = rig('{"port":9000}');
  await t.w.start();
  assert.deepEqual(t.calls[0], ['webout_start', { port: 9000, key: '0011223344556677', lan: false }]);
  for (const p of [70000, 80, 'x']) assert.equal(t.w.set('port', p), false);
  assert.equal(t.w.cfg.port, 9000);
  assert.ok(t.w.urls, 'still running');
  assert.equal(t.calls.length, 1);
  assert.equal(t.w.set('port', 9100), true);
  assert.equal(t.calls.length, 1, 'changing the port does not restart');
  assert.equal(JSON.parse(t.store.get('trelvix-webout')).port, 9100);
  // A stored port the server cannot take: refused before the old output stops.
  const u = rig('{"port":70000}');
  await assert.rejects(u.w.start());
  assert.deepEqual(u.calls, []);
});

test('frames: scaled to 1280 wide, one in flight, 500 ms apart without viewers and 32 ms with', async () => {
  const t = rig();
  await t.w.start();
  const S = { res: [1920, 1080], kit: {} };
  const cv = { width: 1920, height: 1080 };
  t.w.frame(cv, S, 1000);
  t.w.frame(cv, S, 1001); // still in flight
  await tick();
  assert.deepEqual(t.sizes, [[1280, 720]]);
  t.w.frame(cv, S, 1400);
  await tick();
  assert.equal(t.sizes.length, 1, '500 ms without viewers');
  t.setViewers(2);
  t.w.frame(cv, S, 1501);
  await tick();
  assert.equal(t.w.viewers, 2);
  t.w.frame(cv, S, 1520);
  await tick();
  t.w.frame(cv, S, 1534);
  await tick();
  assert.equal(t.sizes.length, 3, '32 ms with viewers');
  const states = t.calls.filter((c) => c[0] === 'webout_state');
  assert.equal(states.length, 1, 'the same state is sent once');
  t.w.frame({ width: 640, height: 360 }, S, 1600);
  await tick();
  assert.deepEqual(t.sizes.at(-1), [640, 360]);
});

// The composition's GL context as far as the read-back touches it: bindings,
// the blit that scales, and pixels marked with the read's number.
function fakeGl(width, height) {
  const K = { READ_FRAMEBUFFER: 1, DRAW_FRAMEBUFFER: 2, PIXEL_PACK_BUFFER: 3, RENDERBUFFER: 4, SCISSOR_TEST: 5, RGBA8: 6,
    COLOR_ATTACHMENT0: 7, COLOR_BUFFER_BIT: 8, LINEAR: 9, RGBA: 10, UNSIGNED_BYTE: 11, NO_ERROR: 0,
    READ_FRAMEBUFFER_BINDING: 21, DRAW_FRAMEBUFFER_BINDING: 22, PIXEL_PACK_BUFFER_BINDING: 23, RENDERBUFFER_BINDING: 24 };
  // As the engine leaves it, with a few extra bindings to be put back.
  const bound = { 1: null, 2: null, 3: 'pack', 4: 'rb-engine', 5: true };
  const ops = [];
  let reads = 0;
  let lost = false;
  const gl = { ...K, drawingBufferWidth: width, drawingBufferHeight: height,
    isContextLost: () => lost,
    getParameter: (p) => bound[p - 20],
    isEnabled: (c) => bound[c],
    enable: (c) => { bound[c] = true; },
    disable: (c) => { bound[c] = false; },
    bindFramebuffer: (t, f) => { bound[t] = f; },
    bindBuffer: (t, b) => { bound[t] = b; },
    bindRenderbuffer: (t, r) => { bound[t] = r; },
    createFramebuffer: () => 'fb',
    createRenderbuffer: () => 'rb',
    renderbufferStorage: (t, f, w, h) => ops.push(['storage', w, h]),
    framebufferRenderbuffer: () => {},
    blitFramebuffer: (...a) => ops.push(['blit', bound[1], bound[2], bound[5], ...a.slice(0, 8), a[9] === K.LINEAR]),
    readPixels: (x, y, w, h, f, t, dst) => {
      ops.push(['read', bound[1], bound[3], w, h, dst.length]);
      dst.fill(++reads);
    },
    getError: () => 0,
  };
  return { gl, ops, bound, lose: () => { lost = true; } };
}

// A web view with workers: the page reads the scaled picture back and posts
// the pixels; the worker encodes and returns them with the JPEG.
test('frames go to a worker: read back scaled on the GPU with the bindings left as found, one in flight, the newest next, misses counted, the pixel buffer reused; a failing worker or a lost context leaves the page to encode', async () => {
  const posted = [];
  let fail = false;
  let terminated = 0;
  let reply = null;
  class Worker {
    postMessage(m, transfer) {
      posted.push({ w: m.w, h: m.h, q: m.q, px: m.px, mark: new Uint8Array(m.px)[0], moved: transfer[0] === m.px });
      reply = () => this.onmessage({ data: fail ? { error: 'sin 2d', px: m.px } : { blob: { arrayBuffer: async () => new ArrayBuffer(8) }, px: m.px } });
    }
    terminate() { terminated++; }
  }
  const win = { Worker, OffscreenCanvas: class {}, Blob, URL: { createObjectURL: () => 'blob:w', revokeObjectURL() {} } };
  const t = rig(null, win);
  await t.w.start();
  t.setViewers(1);
  const S = { res: [1920, 1080], kit: {} };
  const g = fakeGl(1920, 1080);
  const cv = { width: 1920, height: 1080, getContext: (k) => (k === 'webgl2' ? g.gl : null) };
  const same = { 1: null, 2: null, 3: 'pack', 4: 'rb-engine', 5: true };
  t.w.frame(cv, S, 1000);
  assert.deepEqual(g.bound, same, 'bindings as the engine left them');
  reply();
  await tick();
  assert.equal(t.w.viewers, 1);
  t.w.frame(cv, S, 1040);
  for (const now of [1080, 1090, 1120]) t.w.frame(cv, S, now); // still on its way
  assert.equal(t.w.dropped, 2, 'one frame counted per 32 ms');
  reply();
  await tick();
  t.w.frame(cv, S, 1200);
  assert.deepEqual(g.ops, [['storage', 1280, 720],
    ['blit', null, 'fb', false, 0, 0, 1920, 1080, 0, 0, 1280, 720, true], ['read', 'fb', null, 1280, 720, 1280 * 720 * 4],
    ['blit', null, 'fb', false, 0, 0, 1920, 1080, 0, 0, 1280, 720, true], ['read', 'fb', null, 1280, 720, 1280 * 720 * 4],
    ['blit', null, 'fb', false, 0, 0, 1920, 1080, 0, 0, 1280, 720, true], ['read', 'fb', null, 1280, 720, 1280 * 720 * 4]]);
  assert.deepEqual(posted.map((p) => [p.w, p.h, p.q, p.mark, p.moved]), [[1280, 720, 0.8, 1, true], [1280, 720, 0.8, 2, true], [1280, 720, 0.8, 3, true]]);
  assert.equal(posted[1].px, posted[0].px, 'the returned buffer is read into again');
  reply();
  await tick();

  // A composition at most 1280 wide is read as it is.
  const small = fakeGl(640, 360);
  t.w.frame({ width: 640, height: 360, getContext: () => small.gl }, S, 1300);
  assert.deepEqual(small.ops, [['read', null, null, 640, 360, 640 * 360 * 4]]);
  reply();
  await tick();
  assert.deepEqual(t.sizes, [], 'nothing drawn on the page');
  assert.equal(t.calls.filter((c) => c[0] === 'webout_frame').length, 4);

  g.lose();
  t.w.frame(cv, S, 1400);
  await tick();
  assert.equal(posted.length, 4, 'a lost context is not read');
  assert.deepEqual(t.sizes, [[1280, 720]], 'the page encodes that frame');

  fail = true;
  t.w.frame({ width: 640, height: 360, getContext: () => small.gl }, S, 1500);
  reply();
  await tick();
  assert.equal(terminated, 1);
  t.w.frame({ width: 640, height: 360, getContext: () => small.gl }, S, 1600);
  await tick();
  assert.equal(posted.length, 5, 'the failed worker gets no more frames');
  assert.deepEqual(t.sizes, [[1280, 720], [640, 360]], 'the page encodes instead');
});

// The worker's own script: rows read bottom up come out upright, and the
// pixel buffer goes back with the JPEG (a blob, read by the page).
test('the worker turns the rows upright, encodes at the quality asked and gives the buffer back', async () => {
  let src = '';
  const win = { Worker: class { postMessage() {} terminate() {} }, OffscreenCanvas: class {},
    Blob: class { constructor(parts) { src = parts.join(''); } }, URL: { createObjectURL: () => 'blob:w', revokeObjectURL() {} } };
  const t = rig(null, win);
  await t.w.start();
  const put = [];
  const out = [];
  const ctx = {
    ImageData: class { constructor(w, h) { this.width = w; this.height = h; this.data = new Uint8ClampedArray(w * h * 4); } },
    OffscreenCanvas: class {
      constructor(w, h) { this.width = w; this.height = h; }
      getContext() { return { putImageData: (img) => put.push(Array.from(img.data.filter((_, i) => i % 4 === 0))) }; }
      async convertToBlob(o) { out.push(['blob', o.type, o.quality]); return { jpeg: 5 }; }
    },
    postMessage: (m, transfer) => out.push(['post', m.blob.jpeg, new Uint8Array(m.px)[0], transfer.length === 1 && transfer[0] === m.px]),
  };
  vm.runInNewContext(src, ctx);
  const px = new Uint8Array(2 * 3 * 4);
  for (let y = 0; y < 3; y++) px.fill(10 * (y + 1), y * 8, y * 8 + 8); // bottom row first
  await ctx.onmessage({ data: { px: px.buffer, w: 2, h: 3, q: 0.8 } });
  assert.deepEqual(put, [[30, 30, 20, 20, 10, 10]]);
  assert.deepEqual(out, [['blob', 'image/jpeg', 0.8], ['post', 5, 10, true]]);
});

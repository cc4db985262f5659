// The stream-output driver without a page: key, graphics state, port check, frame pacing.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('./lib/scripts');

const QZMedia = loadScripts(['media-tools.js']).QZMedia;
const j = (x) => JSON.parse(JSON.stringify(x));

function rig(stored) {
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
  const w = QZMedia.webOut({ QZB, storage: { getItem: (k) => store.get(k) ?? null, setItem: (k, v) => store.set(k, v) }, doc,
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

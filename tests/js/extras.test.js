'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const X = require('../../src/extras.js');

test('"Agregar en fila": slots, channel limits, heights and fallbacks', () => {
  const cases = [
    [{ n: '4', type: 'RGB', ch: '1', y: '50' }, { chs: [1, 4, 7, 10], xs: [0.125, 0.375, 0.625, 0.875], y: 0.5, next: 13 }],
    [{ n: '200', type: 'RGB', ch: '1', y: '50' }, { count: 170, last: 508, next: 511 }],
    [{ n: '10', type: 'RGB', ch: '505', y: '50' }, { chs: [505, 508], xs: [0.05, 0.15], next: 511 }],
    [{ n: '3', type: 'Dimmer', ch: '', y: '0' }, { chs: [1, 2, 3], y: 0, next: 4 }],
    [{ n: '', type: 'RGBW', ch: 'x', y: '' }, { chs: [1], xs: [0.5], y: 0.5, next: 5 }],
    [{ n: '2', type: 'RGBW', ch: '510', y: '150' }, { chs: [], next: 510 }],
    [{ n: '1', type: 'Dimmer', ch: '512', y: '-5' }, { chs: [512], y: 0, next: 512 }],
  ];
  for (const [form, want] of cases) {
    const r = X.addRow(form);
    const label = JSON.stringify(form);
    if (want.chs) assert.deepEqual(r.added.map((f) => f.ch), want.chs, label);
    if (want.xs) assert.deepEqual(r.added.map((f) => Math.round(f.x * 1000) / 1000), want.xs, label);
    if ('y' in want) assert.ok(r.added.every((f) => f.y === want.y), label);
    if (want.count) assert.equal(r.added.length, want.count, label);
    if (want.last) assert.equal(r.added[r.added.length - 1].ch, want.last, label);
    assert.equal(r.next, want.next, label);
    assert.ok(r.added.every((f) => f.type === form.type), label);
  }
});

function picture(fill) {
  const px = new Uint8ClampedArray(64 * 36 * 4);
  for (let y = 0; y < 36; y++) for (let x = 0; x < 64; x++) px.set([...fill(x, y), 255], (y * 64 + x) * 4);
  return px;
}

test('sampling: values per type, pixel under each fixture, frame up to the highest channel', () => {
  const flat = picture(() => [200, 120, 40]);
  const fx = [{ type: 'RGBW', ch: 1, x: 0.5, y: 0.5 }, { type: 'Dimmer', ch: 5, x: 0.5, y: 0.5 }, { type: 'RGB', ch: 6, x: 0, y: 0 }];
  const r = X.sample(fx, flat);
  assert.deepEqual(r.frame, [160, 80, 0, 40, 135, 200, 120, 40]);
  assert.deepEqual(r.colors, ['rgb(200,120,40)', 'rgb(200,120,40)', 'rgb(200,120,40)']);
  // Column floor(x·64) capped at 63, row floor(y·36) capped at 35.
  const grid = picture((x, y) => [x, y, 7]);
  const at = X.sample([{ type: 'RGB', ch: 1, x: 1, y: 1 }, { type: 'RGB', ch: 4, x: 0.5, y: 0.26 }], grid);
  assert.deepEqual(at.frame, [63, 35, 7, 32, 9, 7]);
  // Later fixtures overwrite earlier ones; channels past 512 are dropped.
  assert.deepEqual(X.sample([{ type: 'RGB', ch: 1, x: 0, y: 0 }, { type: 'Dimmer', ch: 2, x: 0.99, y: 0 }], grid).frame, [0, 20, 7]);
  assert.equal(X.sample([{ type: 'RGBW', ch: 511, x: 0, y: 0 }], flat).frame.length, 512);
  assert.deepEqual(X.sample([{ type: 'RGB', ch: 513, x: 0, y: 0 }], flat).frame, []);
});

test('settings merge section by section over the defaults; bad storage leaves defaults', () => {
  const store = (v) => ({ getItem: () => v });
  assert.deepEqual(X.loadDmx(store(null)), X.defaults());
  assert.deepEqual(X.loadDmx(store('{bad')), X.defaults());
  assert.deepEqual(X.loadDmx({ getItem() { throw new Error('no'); } }), X.defaults());
  const v = X.loadDmx(store(JSON.stringify({ in: { on: true }, out: { ip: '127.0.0.1', fixtures: [{ type: 'RGB', ch: 1, x: 0.5, y: 0.5 }, { type: 'Laser', ch: 1, x: 0, y: 0 }] } })));
  assert.deepEqual(v.in, { on: true, lan: false });
  assert.deepEqual([v.out.on, v.out.ip, v.out.universe, v.out.fixtures.length], [false, '127.0.0.1', 0, 1]);
});

test('addresses, file stamps, button label and recording format order', () => {
  for (const [t, want] of [['127.0.0.1', '127.0.0.1'], [' 10.0.0.255 ', '10.0.0.255'], ['300.1.1.1', null], ['1.2.3', null],
    ['1.2.3.4.5', null], ['a.b.c.d', null], ['1.2.3.0256', null], ['10.0.0.256', null], ['256.0.0.1', null]]) assert.equal(X.validIp(t), want, t);
  assert.equal(X.stamp(new Date(2025, 2, 7, 21, 5, 9)), '2025-03-07 21.05.09');
  assert.equal(X.recLabel(65000), '■ Detener 1:05');
  assert.equal(X.recLabel(659999), '■ Detener 10:59');
  assert.deepEqual(X.pickFormat((m) => m === 'video/webm'), { mime: 'video/webm', ext: 'webm' });
  assert.deepEqual(X.pickFormat((m) => m.startsWith('video/')), { mime: 'video/mp4;codecs=avc1.42E028,mp4a.40.2', ext: 'mp4' });
  assert.deepEqual(X.pickFormat((m) => m === 'video/mp4' || m === 'video/webm'), { mime: 'video/mp4', ext: 'mp4' });
  assert.equal(X.pickFormat(() => false), null);
});

test('Art-Net output: a frame 33 ms after the last send goes out, one 32 ms after does not', async () => {
  const sent = [];
  const small = { drawImage() {}, getImageData: (x, y, w, h) => ({ data: new Uint8ClampedArray(w * h * 4).fill(200) }) };
  const doc = { getElementById: () => null, querySelectorAll: () => [], createElement: () => ({ getContext: () => small }) };
  const out = { on: true, ip: '127.0.0.1', universe: 0, fixtures: [{ type: 'Dimmer', ch: 1, x: 0.5, y: 0.5 }] };
  const ex = X({ canvas: {}, doc, getState: () => ({ cues: [] }), commit() {}, toast() {}, esc: String, exec() {}, cueOptions: () => [],
    storage: { getItem: () => JSON.stringify({ out }), setItem() {} },
    QZB: { desk: true, listen: async () => () => {}, invoke: async (cmd) => { if (cmd === 'artnet_send') sent.push(cmd); } } });
  for (const [t, want] of [[1000, 1], [1032, 1], [1033, 2], [1065, 2], [1066, 3]]) {
    ex.tick(t);
    await new Promise((ok) => setImmediate(ok)); // the send's promise chain settles
    assert.equal(sent.length, want, 'at ' + t);
  }
});

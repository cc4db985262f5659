// The phone-remote publisher without a page: setting, PIN, publishing and commands.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('./lib/scripts');

const QZRemote = loadScripts(['remoteui.js']).QZRemote;

function rig({ stored, fail } = {}) {
  const calls = [];
  const store = new Map(stored === undefined ? [] : [['trelvix-remote', stored]]);
  const ticks = [];
  const view = { v: 1 };
  const th = [['a', 'data:image/png;x'], ['b', 'data:image/png;y']];
  const ran = [];
  const r = QZRemote.core({
    show: () => view, thumbs: () => th, exec: (id, v, when) => ran.push(JSON.parse(JSON.stringify(when === undefined ? [id, v] : [id, v, when]))),
    QZB: { desk: true, invoke: async (c, a) => { calls.push(JSON.parse(JSON.stringify([c, a ?? null]))); if (fail && c === fail) throw new Error('Address in use (os error 98)'); return c === 'remote_start' ? { url: 'u', qr: '<svg/>' } : null; } },
    storage: { getItem: (k) => store.get(k) ?? null, setItem: (k, v) => store.set(k, v) },
    random: () => 4294967295,
    setInterval: (f) => { ticks.push(f); return ticks.length; }, clearInterval: () => {},
  });
  return { r, calls, store, view, th, ran, ticks };
}

test('PIN: one u32 mod 10^6 padded to six digits; a bad stored PIN is replaced', () => {
  assert.equal(QZRemote.newPin(() => 7), '000007');
  assert.equal(QZRemote.newPin(() => 4294967295), '967295');
  for (const [stored, pin] of [['{"pin":"12345"}', '967295'], ['{"pin":"abcdef"}', '967295'], ['{"pin":"123456","port":9000}', '123456'], ['not json', '967295']]) {
    const { r } = rig({ stored });
    assert.equal(r.cfg.pin, pin, stored);
  }
  assert.equal(rig({ stored: '{"port":9000}' }).r.cfg.port, 9000);
});

test('publishing: the view when it changed, thumbnails only when new or changed', async () => {
  const t = rig({ stored: '{"on":true,"pin":"123456"}' });
  await t.r.apply();
  assert.deepEqual(t.calls[0], ['remote_start', { port: 7777, pin: '123456', lan: true }]);
  assert.deepEqual(t.calls[1], ['remote_publish', { show: '{"v":1}', thumbs: { a: 'data:image/png;x', b: 'data:image/png;y' } }]);
  await t.r.publish();
  assert.equal(t.calls.length, 2, 'nothing changed: no call');
  t.th[1] = ['b', 'data:image/png;z'];
  await t.r.publish();
  assert.deepEqual(t.calls[2], ['remote_publish', { show: '{"v":1}', thumbs: { b: 'data:image/png;z' } }]);
  t.view.v = 2;
  await t.r.publish();
  assert.deepEqual(t.calls[3], ['remote_publish', { show: '{"v":2}', thumbs: {} }]);
  assert.equal(t.ticks.length, 1);
  t.r.onEvent({ id: 'layer/1/clip/1', v: 1 });
  t.r.onEvent({ id: 'tap', v: 1, t: 1700000000000.5 }); // stamped when the server took the command
  assert.deepEqual(t.ran, [['layer/1/clip/1', 1], ['tap', 1, 1700000000000.5]]);
});

test('a publish in flight when the server restarts leaves its thumbnails to be sent again', async () => {
  const calls = [];
  const gates = [];
  const th = [['a', 'data:image/png;x']];
  const r = QZRemote.core({
    show: () => ({ v: 1 }), thumbs: () => th, exec() {},
    QZB: { desk: true, invoke: (c, a) => {
      calls.push([c, JSON.parse(JSON.stringify(a ?? null))]);
      if (c === 'remote_start') return Promise.resolve({ url: 'u', qr: '' });
      return c === 'remote_publish' && !gates.length ? new Promise((ok) => gates.push(ok)) : Promise.resolve(null);
    } },
    storage: { getItem: () => '{"on":true,"pin":"123456"}', setItem() {} },
    setInterval: () => 1, clearInterval() {},
  });
  const first = r.apply();
  while (!gates.length) await new Promise((ok) => setImmediate(ok));
  await r.apply(); // a restart while the first publish waits
  gates[0]();
  await first;
  calls.length = 0;
  await r.publish();
  assert.deepEqual(calls, [['remote_publish', { show: '{"v":1}', thumbs: { a: 'data:image/png;x' } }]]);
});

// The panel's port field on a stand-in document.
test('the port field stores 1024 and 65535, and refuses 1023 and 65536', () => {
  const els = {};
  for (const id of ['rmBox', 'rmWeb', 'rmOn', 'rmPort', 'rmInfo']) {
    els[id] = { id, value: '', on: {}, addEventListener(ev, f) { this.on[ev] = f; } };
  }
  const store = new Map();
  const { QZRemote: Q } = loadScripts(['remoteui.js'], {
    document: { getElementById: (id) => els[id] || null },
    localStorage: { getItem: (k) => store.get(k) ?? null, setItem: (k, v) => store.set(k, v) },
    QZB: { desk: true, listen() {}, invoke: () => Promise.resolve(null) }, crypto,
  });
  Q({ show: () => ({}), thumbs: () => [], exec() {}, esc: String });
  for (const [typed, stored] of [['1024', 1024], ['1023', 1024], ['65535', 65535], ['65536', 65535]]) {
    els.rmPort.value = typed;
    els.rmPort.on.change();
    assert.equal(JSON.parse(store.get('trelvix-remote')).port, stored, typed);
  }
});

test('a failed start shows its text and turns the setting off; events while off are ignored', async () => {
  const t = rig({ stored: '{"on":true,"pin":"123456"}', fail: 'remote_start' });
  await t.r.apply();
  assert.equal(t.r.st.err, 'No se pudo encender (¿el puerto está ocupado?): Address in use (os error 98)');
  assert.equal(t.r.cfg.on, false);
  assert.equal(JSON.parse(t.store.get('trelvix-remote')).on, false);
  t.r.onEvent({ id: 'tap', v: 1 });
  assert.deepEqual(t.ran, []);
});

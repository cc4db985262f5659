'use strict';
// Outside input against the real program: OSC at a steady rate arrives whole,
// a flood neither grows the program nor freezes the page, and what it drops
// is counted in the events. Loopback only.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launch, tempDir } = require('./lib/program');
const { freePort, waitFor } = require('./lib/net');
const { padded, oscFloat, oscBundle, oscSender } = require('./lib/osc');

let app;
test.before(async () => {
  app = await launch();
});
test.after(async () => {
  await app.close();
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
function rssKb(pid) {
  const m = /VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) : 0;
}

test('a JSON call keeps its headers: write_bytes without bytes is "faltan los datos"', async () => {
  const file = path.join(tempDir('trelvix-live-'), 'x.bin');
  const r = await app.session.evaluate((p) => QZB.invoke('write_bytes', { a: 1 },
    { headers: { 'x-path': encodeURIComponent(p), 'x-append': '0' } }).then(() => 'resolved', (e) => e), file);
  assert.deepEqual(r, { ok: true, value: 'faltan los datos' });
  assert.equal(fs.existsSync(file), false);
});

test('OSC at 2,000 a second arrives whole; a flood is bounded, counted and leaves the page running', async () => {
  const port = await freePort();
  const setup = await app.session.evaluate(async (p) => {
    const w = window.__live = { got: 0, last: null, dropped: 0, gap: 0 };
    await QZB.listen('qz-osc', (e) => { w.got++; w.last = e; if (e.dropped) w.dropped = e.dropped; });
    await QZB.invoke('osc_start', { port: p, lan: false });
    let t = performance.now();
    setInterval(() => { const n = performance.now(); w.gap = Math.max(w.gap, n - t); t = n; }, 10);
    return true;
  }, port);
  assert.deepEqual(setup, { ok: true, value: true });
  const sock = await oscSender(port);
  const send = sock.send;

  // Steady: 2,000 messages in one second, each a new value of one fader.
  const t0 = Date.now();
  for (let i = 0; i < 2000; i++) {
    const due = t0 + i / 2;
    if (Date.now() < due) await sleep(due - Date.now());
    await send(oscFloat('/qz/master', ((i % 100) + 1) / 100));
  }
  // Every value reaches the page or is counted as replaced by a newer one of
  // the same fader (only when the page falls behind: a machine under load),
  // and the newest value is the one the page keeps.
  const live = () => app.session.evaluate(() => ({ got: window.__live.got, dropped: window.__live.dropped, last: window.__live.last }));
  let s = await live();
  await waitFor(async () => { s = await live(); return s.value.got + s.value.dropped >= 2000; }, 10000,
    'values neither received nor counted').catch(() => {});
  assert.equal(s.value.got + s.value.dropped, 2000, JSON.stringify(s.value));
  assert.deepEqual([s.value.last.addr, s.value.last.value], ['/qz/master', 1], JSON.stringify(s.value.last));
  const steadyDropped = s.value.dropped;

  // Flood: bundles of 160 messages (just under 4 KiB) as fast as they go,
  // for three seconds: faders and triggers.
  const before = rssKb(app.proc.pid);
  const faders = oscBundle(Array.from({ length: 160 }, (_, i) => oscFloat('/qz/f' + i, 0.5)));
  const triggers = oscBundle(Array.from({ length: 160 }, (_, i) => padded('/qz/t' + i)));
  let sent = 0;
  const end = Date.now() + 3000;
  while (Date.now() < end) {
    for (let k = 0; k < 50; k++) { sock.post(k % 2 ? faders : triggers); sent += 160; }
    await new Promise((r) => setImmediate(r));
  }
  // The page still answers after the flood...
  s = await app.session.evaluate(() => ({ got: window.__live.got, dropped: window.__live.dropped, gap: window.__live.gap }));
  // ...and a new value still arrives.
  await send(oscFloat('/qz/after', 0.75));
  let after = null;
  await waitFor(async () => { after = await app.session.evaluate(() => window.__live.last); return after.value && after.value.addr === '/qz/after'; },
    10000, 'no value after the flood').catch(() => {});
  const grown = rssKb(app.proc.pid) - before;
  sock.close();
  await app.session.evaluate(() => QZB.invoke('osc_stop'));
  assert.ok(s.value.dropped > steadyDropped, JSON.stringify(s.value));
  assert.ok(s.value.got - 2000 < sent, JSON.stringify(s.value));
  assert.equal(after.value.addr, '/qz/after');
  assert.ok(after.value.dropped >= s.value.dropped);
  assert.ok(grown < 150 * 1024, `the program grew by ${grown} KiB`);
});

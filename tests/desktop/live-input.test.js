'use strict';
// Outside input against the real program: OSC at a steady rate arrives whole,
// a flood neither grows the program nor freezes the page, and what it drops
// is counted in the events; right after a flood of OSC and Art-Net a clicked
// clip goes on air within two frames of the page. Loopback only.
const test = require('./lib/runner');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { execFileSync, spawn } = require('node:child_process');
const path = require('node:path');
const dgram = require('node:dgram');
const { launch, tempDir, gridDrawn } = require('./lib/program');
const { freePort, waitFor } = require('./lib/net');
const { padded, oscFloat, oscBundle, oscSender } = require('./lib/osc');
const x11 = require('./lib/x11');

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

// An ArtDmx packet: universe, then the levels of channels 1.. (an even count).
function artDmx(universe, levels) {
  const head = Buffer.from([...Buffer.from('Art-Net\0', 'latin1'), 0x00, 0x50, 0x00, 0x0e, 0, 0,
    universe & 0xff, (universe >> 8) & 0x7f, levels.length >> 8, levels.length & 0xff]);
  return Buffer.concat([head, Buffer.from(levels)]);
}

// The X click helper, started and waiting: click() resolves to the time the
// press went to the X server.
function clicker() {
  const bin = path.join(tempDir('trelvix-click-'), 'xclick');
  execFileSync('gcc', ['-O1', '-o', bin, path.join(__dirname, 'lib', 'xclick.c'), '-lXtst', '-lX11']);
  const proc = spawn(bin, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  let waiting = null;
  let rest = '';
  proc.stdout.on('data', (d) => {
    rest += d;
    for (let i; (i = rest.indexOf('\n')) >= 0; rest = rest.slice(i + 1)) lines.push(rest.slice(0, i));
    if (waiting && lines.length) { waiting(lines.shift()); waiting = null; }
  });
  const line = () => new Promise((r) => { if (lines.length) r(lines.shift()); else waiting = r; });
  return {
    ready: line(),
    click: async () => { proc.stdin.write('\n'); return Number(await line()); },
    end: () => proc.stdin.end(),
  };
}

test('right after a flood of OSC and Art-Net a clicked clip goes on air within two frames of the page', async (t) => {
  const { session } = app;
  await gridDrawn(session);
  const x = clicker();
  t.after(() => x.end());
  assert.equal(await x.ready, 'ready');
  const port = await freePort();
  // A filled cell of the bottom layer that is not on air, and where it is on
  // the page. Every frame of the page is written down (its time, epoch ms),
  // and the first whose drawing shows the cell on air: the cell is looked at
  // after each of the frame's callbacks, so that a change the frame loop
  // makes counts for the frame it made it in.
  const cell = await session.run(async (p) => {
    await QZB.invoke('osc_start', { port: p, lan: false });
    const c = [...document.querySelectorAll('#grid .cell[data-l="0"][data-id]')].find((e) => !e.classList.contains('act'));
    const sel = `#grid .cell[data-l="0"][data-c="${c.dataset.c}"]`;
    const fr = window.__frames = { t: [], seen: -1 };
    const note = (t) => {
      const at = performance.timeOrigin + t;
      if (fr.t[fr.t.length - 1] !== at) fr.t.push(at);
      if (fr.seen < 0 && document.querySelector(sel).classList.contains('act')) fr.seen = fr.t.length - 1;
    };
    const raf = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (fn) => raf((t) => { note(t); try { fn(t); } finally { note(t); } });
    const tick = () => requestAnimationFrame(tick);
    tick();
    scrollTo(0, 0);
    const r = c.getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  }, port);
  // Art-Net's port is fixed: another program may hold it for a moment.
  await waitFor(async () => (await app.invoke('artnet_start', { lan: false })).ok, 10000, 'Art-Net input did not start');
  // The pointer waits over the cell: the click is a real one of the X server.
  const win = x11.windows().filter((w) => w.title === 'Trelvix').sort((a, b) => b.width * b.height - a.width * a.height)[0];
  execFileSync('xdotool', ['mousemove', '--sync', String(win.x + cell.x), String(win.y + cell.y)]);

  // Faders of the show in bundles and one by one, triggers that name nothing,
  // and 16 universes whose 512 channels all change, as fast as they go.
  const osc = await oscSender(port);
  const dmx = dgram.createSocket('udp4');
  await new Promise((r) => dmx.bind(0, '127.0.0.1', r));
  dmx.unref();
  const faders = ['master', 'crossfader', 'knob/1', 'knob/2', 'layer/1/opacity', 'layer/2/opacity', 'layer/3/opacity', 'layer/4/volume'];
  const bundles = [0.2, 0.6].map((v) => oscBundle(Array.from({ length: 96 }, (_, i) => oscFloat('/qz/' + faders[i % faders.length], v))));
  bundles.push(oscBundle(Array.from({ length: 160 }, (_, i) => padded('/qz/t' + i))));
  const singles = faders.map((f, i) => oscFloat('/qz/' + f, (i + 1) / 10));
  const frames = Array.from({ length: 32 }, (_, i) => artDmx(i % 16, Array.from({ length: 512 }, (_, c) => (i * 31 + c * 7) & 255)));
  let n = 0;
  const end = Date.now() + 2500;
  while (Date.now() < end) {
    for (let k = 0; k < 40; k++, n++) {
      osc.post(bundles[n % bundles.length]);
      osc.post(singles[n % singles.length]);
      dmx.send(frames[n % frames.length], 6454, '127.0.0.1');
    }
    await new Promise((r) => setImmediate(r));
  }

  const pressed = await x.click();
  await waitFor(() => session.execute(() => window.__frames.seen >= 0), 10000, 'the clicked clip never went on air');
  const fr = await session.execute(() => window.__frames);
  osc.close();
  dmx.close();
  await app.invoke('osc_stop');
  await app.invoke('artnet_stop');
  const waited = fr.t.slice(0, fr.seen + 1).filter((at) => at >= pressed).length;
  t.diagnostic(`on air in frame ${waited} after the click; frame times from the click: ` +
    JSON.stringify(fr.t.slice(Math.max(0, fr.seen - 5), fr.seen + 1).map((at) => Math.round(at - pressed))));
  assert.ok(waited >= 1 && waited <= 2, `on air in frame ${waited} after the click`);
  // The page kept drawing through the flood.
  assert.ok(fr.t.filter((at) => at < pressed).length > 1);
});

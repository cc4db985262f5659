'use strict';
// OSC control against the real program with the picture running (127.0.0.1, lan off):
//   1. throughput: /qz/layer/1/opacity messages sent in bursts for a few seconds;
//      reported: messages per second that reached the show (each one is exec + commit)
//      and how many the native side dropped;
//   2. latency: single messages 30 ms apart, each with its own value; the time from
//      the datagram leaving to the first animation frame drawn with the new opacity
//      (the page's frame after the dispatcher ran), median and p95.
//   TRELVIX_BIN=build-x/trelvix xvfb-run -a node bench/control/run.js [seconds = 3] [probes = 200]
const { launch } = require('../../tests/desktop/lib/program');
const { freePort } = require('../../tests/desktop/lib/net');
const { oscFloat, oscSender, switchOscOn } = require('../../tests/desktop/lib/osc');

const SECONDS = Number(process.argv[2] || 3);
const PROBES = Number(process.argv[3] || 200);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const wall = () => performance.timeOrigin + performance.now();

const q = (xs, p) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(p * s.length))]; };

(async () => {
  const app = await launch();
  const ev = app.session.evaluate.bind(app.session);
  app.session.evaluate = async (...a) => { const r = await ev(...a); return r && typeof r === 'object' && 'ok' in r ? r.value : r; };
  let sock = null;
  try {
    const port = await freePort();
    sock = await oscSender(port);
    const send = sock.send;
    await app.session.evaluate(async () => {
      const w = window.__bench = { got: 0, first: 0, last: 0, dropped: 0, seen: [] };
      await QZB.listen('qz-osc', (e) => {
        const t = performance.timeOrigin + performance.now();
        if (!w.got) w.first = t;
        w.got++;
        w.last = t;
        if (e.dropped) w.dropped = e.dropped;
      });
      const f = document.querySelector('#grid [data-op="0"]');
      let shown = null;
      const frame = () => {
        const v = f.value;
        if (v !== shown) { shown = v; w.seen.push([Number(v), performance.timeOrigin + performance.now()]); }
        requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    });
    await app.session.evaluate(switchOscOn, port);

    // 1. throughput: 50 messages every 5 ms.
    let sent = 0;
    const end = Date.now() + SECONDS * 1000;
    while (Date.now() < end) {
      for (let i = 0; i < 50; i++) await send(oscFloat('/qz/layer/1/opacity', (sent++ % 100) / 100));
      await sleep(5);
    }
    await sleep(3000); // the backlog settles before the probes
    const t = await app.session.evaluate(() => { const w = window.__bench; return { got: w.got, span: w.last - w.first, dropped: w.dropped }; });
    console.log(`throughput: sent ${sent}, reached the show ${t.got} in ${(t.span / 1000).toFixed(2)} s = ${Math.round(t.got / (t.span / 1000))}/s, dropped ${t.dropped}`);

    // 2. latency: one message at a time.
    await app.session.evaluate(() => { window.__bench.seen = []; });
    const sentAt = [];
    for (let k = 0; k < PROBES; k++) {
      // The grid's range keeps two decimals: every probe differs from the one before.
      const v = 0.05 + (k % 90) / 100;
      const m = oscFloat('/qz/layer/1/opacity', v);
      sentAt.push([Math.round(v * 100) / 100, wall()]);
      await send(m);
      await sleep(30);
    }
    await sleep(300);
    const seen = await app.session.evaluate(() => window.__bench.seen);
    const lat = [];
    for (const [v, at] of sentAt) {
      const hit = seen.find(([sv, st]) => Math.abs(sv - v) < 1e-3 && st >= at);
      if (hit) lat.push(hit[1] - at);
    }
    console.log(`latency datagram -> frame with the new opacity: ${lat.length}/${PROBES} seen, median ${q(lat, 0.5).toFixed(1)} ms, p95 ${q(lat, 0.95).toFixed(1)} ms`);
  } finally {
    if (sock) sock.close();
    await app.close();
  }
})().catch((e) => { console.error(e); process.exit(1); });

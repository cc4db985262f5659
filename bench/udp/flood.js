'use strict';
// OSC and Art-Net floods against the real program on 127.0.0.1 (lan off):
//   1. 2,000 OSC messages a second for 2 s: all must arrive;
//   2. OSC bundles and Art-Net frames at full rate for N s (udp_bench flood);
//   3. 5 s of quiet, then the 2,000/s stream again.
// Reported: peak memory (RSS) of the program and of its web process, the
// longest main-loop stall (a command's round trip through the shell, sampled
// every 100 ms) and the longest gap of a 10 ms timer in the control window,
// each before, during and after the flood; events and drops seen by the page.
//   node bench/udp/flood.js <udp_bench> [seconds = 10]   (under xvfb-run, TRELVIX_BIN set)
const fs = require('node:fs');
const { execFile } = require('node:child_process');
const { launch } = require('../../tests/desktop/lib/program');
const { freePort } = require('../../tests/desktop/lib/net');
const { oscFloat, oscSender } = require('../../tests/desktop/lib/osc');

const BENCH = process.argv[2];
const SECONDS = Number(process.argv[3] || 10);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function status(pid) {
  try {
    const s = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    const kb = (k) => Number((new RegExp(k + ':\\s+(\\d+)').exec(s) || [0, 0])[1]);
    return { rss: kb('VmRSS'), name: (/Name:\s+(\S+)/.exec(s) || [0, ''])[1], ppid: kb('PPid') };
  } catch (_) { return null; }
}
function webProcesses(pid) {
  return fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map(Number)
    .filter((p) => { const s = status(p); return s && s.ppid === pid && /WebProces/.test(s.name); });
}
const mb = (kb) => (kb / 1024).toFixed(0) + ' MB';

async function main() {
  const app = await launch();
  const port = await freePort();
  try {
    await app.session.evaluate(async (p) => {
      const w = window.__flood = { osc: 0, dmx: 0, oscDropped: 0, dmxDropped: 0, gap: 0, last: null };
      await QZB.listen('qz-osc', (e) => { w.osc++; w.last = e.addr; if (e.dropped) w.oscDropped = e.dropped; });
      await QZB.listen('qz-dmx', (e) => { w.dmx++; if (e.dropped) w.dmxDropped = e.dropped; });
      await QZB.invoke('osc_start', { port: p, lan: false });
      await QZB.invoke('artnet_start', { lan: false });
      let t = performance.now();
      setInterval(() => { const n = performance.now(); w.gap = Math.max(w.gap, n - t); t = n; }, 10);
    }, port);
    const pid = app.proc.pid;
    const web = webProcesses(pid);
    const page = async () => (await app.session.evaluate(() => {
      const w = window.__flood; const r = { ...w }; w.gap = 0; return r;
    })).value;

    // Samplers: memory every 100 ms, a command's round trip every 100 ms.
    let phase = 'before';
    const peak = {}, stall = {};
    const note = (o, k, v) => { o[phase] = o[phase] || {}; o[phase][k] = Math.max(o[phase][k] || 0, v); };
    let sampling = true;
    const memory = (async () => {
      while (sampling) {
        note(peak, 'program', status(pid).rss);
        for (const w of web) { const s = status(w); if (s) note(peak, 'web', s.rss); }
        await sleep(100);
      }
    })();
    const loop = (async () => {
      while (sampling) {
        const t0 = Date.now();
        await app.session.evaluate(() => QZB.invoke('read_text', { path: '/nonexistent/x' }).catch(() => 0));
        note(stall, 'command', Date.now() - t0);
        await sleep(100);
      }
    })();

    const sock = await oscSender(port);
    const send = sock.send;
    async function steady() {
      const before = (await page()).osc;
      const t0 = Date.now();
      for (let i = 0; i < 4000; i++) {
        const due = t0 + i / 2;
        if (Date.now() < due) await sleep(due - Date.now());
        await send(oscFloat('/qz/steady', ((i % 100) + 1) / 100));
      }
      await sleep(1000);
      const p = await page();
      return { sent: 4000, arrived: p.osc - before };
    }

    await sleep(3000);
    note(stall, 'timer', (await page()).gap);
    const first = await steady();
    note(stall, 'timer', (await page()).gap);

    phase = 'during';
    await page();
    // The sender stands in for other machines: it must not take the processor
    // from the program under test, so it runs at the lowest priority.
    const sent = await new Promise((resolve, reject) => execFile('nice', ['-n', '19', BENCH, 'flood', String(port), String(SECONDS)],
      (err, out) => (err ? reject(err) : resolve(JSON.parse(out)))));
    const during = await page();
    note(stall, 'timer', during.gap);

    phase = 'after';
    await sleep(5000);
    const quiet = await page();
    note(stall, 'timer', quiet.gap);
    const second = await steady();
    note(stall, 'timer', (await page()).gap);
    sampling = false;
    await Promise.all([memory, loop]);
    sock.close();
    const end = await page();

    console.log(`flood: ${SECONDS} s of OSC bundles (160 messages each) and Art-Net frames on 127.0.0.1, lan off`);
    console.log(`  sent: ${sent.osc_bundles} bundles (${sent.osc_messages} OSC messages), ${sent.artnet_frames} Art-Net frames`);
    console.log(`  reached the page: ${end.osc} qz-osc, ${end.dmx} qz-dmx; counted as dropped: osc ${end.oscDropped}, dmx ${end.dmxDropped}`);
    for (const ph of ['before', 'during', 'after']) {
      const p = peak[ph] || {}, s = stall[ph] || {};
      console.log(`  ${ph.padEnd(6)}: peak RSS program ${mb(p.program || 0)}, web process ${mb(p.web || 0)};` +
        ` longest command round trip ${s.command || 0} ms, longest page timer gap ${Math.round(s.timer || 0)} ms`);
    }
    console.log(`  2,000/s stream before: ${first.arrived}/${first.sent} arrived; after: ${second.arrived}/${second.sent}`);
    process.exitCode = first.arrived === first.sent && second.arrived === second.sent ? 0 : 2;
  } finally {
    await app.close();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });

'use strict';
// OSC and Art-Net floods against the real program on 127.0.0.1 (lan off):
//   1. 2,000 OSC messages a second for 2 s: all must arrive;
//   2. quiet: the control window's frames and a page script's answer time;
//   3. one full-rate flood of each kind (udp_bench flood): OSC bundles of 160
//      messages, single OSC messages, Art-Net frames, and bundles with
//      Art-Net together, N s each, the same measured during the flood and
//      in the few seconds after it (the first script after the flood apart);
//   4. the 2,000/s stream again.
// Reported per program: the longest gap between two animation frames of the
// control window and the longest answer time of a page script (a WebDriver
// script, sampled every 100 ms), each against the quiet figure; peak memory
// (RSS) of the program and its web process; events and drops seen by the page.
//   node bench/udp/flood.js <udp_bench> [seconds = 5]
// under xvfb-run, TRELVIX_BIN set; with TRELVIX_BIN_BEFORE set too, that
// build runs first in the same run and both are reported side by side.
const fs = require('node:fs');
const { execFile } = require('node:child_process');
const { launch } = require('../../tests/desktop/lib/program');
const { freePort } = require('../../tests/desktop/lib/net');
const { oscFloat, oscSender } = require('../../tests/desktop/lib/osc');

const BENCH = process.argv[2];
const SECONDS = Number(process.argv[3] || 5);
const AFTER_MS = 3000;
const QUIET_MS = 4000;
const KINDS = ['bundles', 'messages', 'artnet', 'all'];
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

// Runs in the page: counts what arrives and records the frames.
async function pageSetup(p) {
  const w = window.__flood = { osc: 0, dmx: 0, oscDropped: 0, dmxDropped: 0, gap: 0, frames: 0 };
  await QZB.listen('qz-osc', (e) => { w.osc++; if (e.dropped) w.oscDropped = e.dropped; });
  await QZB.listen('qz-dmx', (e) => { w.dmx++; if (e.dropped) w.dmxDropped = e.dropped; });
  await QZB.invoke('osc_start', { port: p, lan: false });
  await QZB.invoke('artnet_start', { lan: false });
  let last = null;
  const frame = (t) => {
    if (last !== null) w.gap = Math.max(w.gap, t - last);
    last = t;
    w.frames++;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}

async function measure(label, bin) {
  const app = await launch({ bin });
  const port = await freePort();
  const result = { label, phases: {}, order: [] };
  try {
    await app.session.run(pageSetup, port);
    const pid = app.proc.pid;
    const web = webProcesses(pid);
    const { session } = app;

    // One probe: a page script that hands over (and resets) the frame record.
    const probe = async () => {
      const t0 = Date.now();
      const r = await session.execute(() => {
        const w = window.__flood; const r = { gap: w.gap, frames: w.frames, osc: w.osc, dmx: w.dmx,
          oscDropped: w.oscDropped, dmxDropped: w.dmxDropped };
        w.gap = 0; return r;
      });
      return { answer: Date.now() - t0, ...r };
    };

    let phase = 'start';
    const stat = (ph) => {
      if (!result.phases[ph]) { result.phases[ph] = { answer: 0, gap: 0, first: null, program: 0, web: 0, samples: 0 }; result.order.push(ph); }
      return result.phases[ph];
    };
    let sampling = true;
    let lastPage = null;
    const memory = (async () => {
      while (sampling) {
        const s = stat(phase);
        s.program = Math.max(s.program, (status(pid) || { rss: 0 }).rss);
        for (const w of web) { const x = status(w); if (x) s.web = Math.max(s.web, x.rss); }
        await sleep(100);
      }
    })();
    const probes = (async () => {
      while (sampling) {
        const ph = phase;
        const r = await probe();
        const s = stat(ph);
        if (s.first === null) s.first = r.answer;
        s.answer = Math.max(s.answer, r.answer);
        // A frame gap is told by the first probe after it ended.
        s.gap = Math.max(s.gap, r.gap);
        s.samples++;
        lastPage = r;
        await sleep(100);
      }
    })();

    const sock = await oscSender(port);
    async function steady() {
      const before = (await probe()).osc;
      const t0 = Date.now();
      for (let i = 0; i < 4000; i++) {
        const due = t0 + i / 2;
        if (Date.now() < due) await sleep(due - Date.now());
        await sock.send(oscFloat('/qz/steady', ((i % 100) + 1) / 100));
      }
      await sleep(1000);
      return { sent: 4000, arrived: (await probe()).osc - before };
    }

    await sleep(2000);
    result.first = await steady();
    phase = 'quiet';
    await sleep(QUIET_MS);
    result.sent = {};
    for (const kind of KINDS) {
      phase = kind + ' during';
      // The sender stands in for other machines: it must not take the processor
      // from the program under test, so it runs at the lowest priority.
      result.sent[kind] = await new Promise((resolve, reject) => execFile('nice',
        ['-n', '19', BENCH, 'flood', String(port), String(SECONDS), kind],
        (err, out) => (err ? reject(err) : resolve(JSON.parse(out)))));
      phase = kind + ' after';
      await sleep(AFTER_MS);
      phase = 'settle';
      await sleep(1000);
    }
    phase = 'end';
    result.second = await steady();
    sampling = false;
    await Promise.all([memory, probes]);
    sock.close();
    result.page = lastPage;
  } finally {
    await app.close();
  }
  return result;
}

const ratio = (v, q) => (q > 0 ? (v / q).toFixed(1) + '×' : '-');

function report(r) {
  const q = r.phases.quiet;
  console.log(`${r.label}:`);
  console.log(`  quiet: longest frame gap ${Math.round(q.gap)} ms, longest script answer ${q.answer} ms` +
    ` (${q.samples} samples); peak RSS program ${mb(q.program)}, web process ${mb(q.web)}`);
  for (const kind of KINDS) {
    const s = r.sent[kind];
    console.log(`  flood ${kind} (${s.osc_datagrams} OSC datagrams, ${s.osc_messages} messages, ${s.artnet_frames} Art-Net frames):`);
    for (const when of ['during', 'after']) {
      const p = r.phases[kind + ' ' + when] || { gap: 0, answer: 0, first: 0, program: 0, web: 0, samples: 0 };
      const first = when === 'after' ? `, first script after ${p.first} ms (${ratio(p.first, q.answer)})` : '';
      console.log(`    ${when.padEnd(6)}: frame gap ${Math.round(p.gap)} ms (${ratio(p.gap, q.gap)}), script answer ${p.answer} ms` +
        ` (${ratio(p.answer, q.answer)})${first}; ${p.samples} samples; peak RSS program ${mb(p.program)}, web process ${mb(p.web)}`);
    }
  }
  console.log(`  reached the page: ${r.page.osc} qz-osc, ${r.page.dmx} qz-dmx; counted as dropped: osc ${r.page.oscDropped}, dmx ${r.page.dmxDropped}`);
  console.log(`  2,000/s stream before: ${r.first.arrived}/${r.first.sent} arrived; after: ${r.second.arrived}/${r.second.sent}`);
}

// The worst ratio to quiet over every flood, for the side-by-side line.
function worst(r) {
  const q = r.phases.quiet;
  let gap = 0, answer = 0;
  for (const kind of KINDS) {
    for (const when of ['during', 'after']) {
      const p = r.phases[kind + ' ' + when];
      if (!p) continue;
      gap = Math.max(gap, p.gap / q.gap);
      answer = Math.max(answer, p.answer / q.answer, (p.first || 0) / q.answer);
    }
  }
  return { gap: gap.toFixed(1) + '×', answer: answer.toFixed(1) + '×' };
}

async function main() {
  const runs = [];
  if (process.env.TRELVIX_BIN_BEFORE) runs.push(['before', process.env.TRELVIX_BIN_BEFORE]);
  runs.push([runs.length ? 'after' : 'program', process.env.TRELVIX_BIN]);
  const results = [];
  for (const [label, bin] of runs) results.push(await measure(label, bin));
  console.log(`floods of ${SECONDS} s on 127.0.0.1, lan off; ${SECONDS} s each, ${AFTER_MS / 1000} s measured after each`);
  for (const r of results) report(r);
  for (const r of results) {
    const w = worst(r);
    console.log(`worst against quiet, ${r.label}: frame gap ${w.gap}, script answer ${w.answer}`);
  }
  const whole = results.every((r) => r.first.arrived === r.first.sent && r.second.arrived === r.second.sent);
  process.exitCode = whole ? 0 : 2;
}

main().catch((e) => { console.error(e); process.exit(1); });

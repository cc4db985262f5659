#!/usr/bin/env node
// Through the real bridge of the real program:
//  - round trip of a small JSON command (files_exist of one path), median of N;
//  - throughput of 4 MiB raw-body calls (write_bytes, the way recordings and
//    the stream output send their data), sequential, over M calls.
// Needs a display:
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/bridge/run.js [N=500] [M=40]
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launch } = require('../../tests/desktop/lib/program');

const N = Number(process.argv[2]) || 500;
const M = Number(process.argv[3]) || 40;

(async () => {
  const app = await launch();
  const dir = fs.mkdtempSync(path.join(fs.existsSync('/dev/shm') ? '/dev/shm' : os.tmpdir(), 'trelvix-bench-'));
  try {
    await app.session.setTimeouts({ script: 300000 });
    // The page clock ticks in whole milliseconds: time batches of 10 calls.
    const small = await app.session.evaluate(async (n) => {
      const call = () => QZB.invoke('files_exist', { files: ['/tmp'] });
      for (let i = 0; i < 20; i++) await call();
      const t = [];
      for (let b = 0; b < n / 10; b++) {
        const a = performance.now();
        for (let i = 0; i < 10; i++) await call();
        t.push((performance.now() - a) / 10);
      }
      t.sort((x, y) => x - y);
      return { median: t[t.length >> 1], p95: t[Math.floor(t.length * 0.95)] };
    }, N);
    const big = await app.session.evaluate(async (m, target) => {
      const body = new Uint8Array(4 * 1024 * 1024);
      for (let i = 0; i < body.length; i += 4096) body[i] = i & 255;
      const headers = { headers: { 'x-path': encodeURIComponent(target), 'x-append': '0' } };
      await QZB.invoke('write_bytes', body, headers);
      const t = [];
      const start = performance.now();
      for (let i = 0; i < m; i++) {
        const a = performance.now();
        await QZB.invoke('write_bytes', body, headers);
        t.push(performance.now() - a);
      }
      const total = performance.now() - start;
      t.sort((x, y) => x - y);
      return { median: t[t.length >> 1], perSecond: (m * 1000) / total, mibPerSecond: (m * 4 * 1000) / total };
    }, M, path.join(dir, 'frame.bin'));
    if (!small.ok || !big.ok) throw new Error(JSON.stringify({ small, big }));
    console.log(`bridge: small JSON command round trip over ${N} calls (batches of 10): median ${small.value.median.toFixed(2)} ms, p95 ${small.value.p95.toFixed(2)} ms`);
    console.log(`bridge: 4 MiB raw-body calls over ${M}: median ${big.value.median.toFixed(1)} ms per call, ` +
      `${big.value.perSecond.toFixed(1)} calls/s, ${big.value.mibPerSecond.toFixed(0)} MiB/s`);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
    await app.close();
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});

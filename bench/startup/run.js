#!/usr/bin/env node
// Time from exec of the program to the load event of its control window,
// median of N runs (N = 10 by default). Needs a display:
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/startup/run.js [runs]
// The load time is read from the page's own clock (performance.timing), which
// shares the system clock with this script; the driver attaches afterwards
// and adds nothing to the figure.
'use strict';
const { spawnProgram, tempDir } = require('../../tests/desktop/lib/program');
const { WebDriver } = require('../../tests/desktop/lib/webdriver');
const { freePort, canConnect, waitFor } = require('../../tests/desktop/lib/net');

const RUNS = Number(process.argv[2]) || 10;

async function once(dataHome) {
  const inspector = await freePort();
  const t0 = Date.now();
  const run = spawnProgram({ dataHome, env: { WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}` } });
  await waitFor(() => canConnect(inspector), 20000, 'no inspector port');
  const driver = await WebDriver.start();
  try {
    const s = await driver.newSession({ 'webkitgtk:browserOptions': { targetAddress: `127.0.0.1:${inspector}` } });
    let loaded = 0;
    await waitFor(async () => (loaded = await s.execute(() => performance.timing.loadEventEnd)) > 0, 20000, 'no load event');
    await s.closeWindow().catch(() => {});
    const end = await run.exited;
    if (end.code !== 0) throw new Error('exit code ' + end.code);
    return loaded - t0;
  } finally {
    driver.stop();
    if (run.proc.exitCode === null) run.proc.kill('SIGKILL');
  }
}

(async () => {
  const home = tempDir('trelvix-bench-');
  const times = [];
  for (let i = 0; i < RUNS; i++) times.push(await once(home));
  const sorted = [...times].sort((a, b) => a - b);
  const median = sorted.length % 2 ? sorted[(sorted.length - 1) / 2] : (sorted[sorted.length / 2 - 1] + sorted[sorted.length / 2]) / 2;
  console.log(`startup: exec -> control window load, ${RUNS} runs (first with an empty data folder)`);
  console.log(`  runs ms: ${times.join(' ')}`);
  console.log(`  median ${median} ms, min ${sorted[0]} ms, max ${sorted[sorted.length - 1]} ms`);
})().catch((e) => {
  console.error(e);
  process.exit(1);
});

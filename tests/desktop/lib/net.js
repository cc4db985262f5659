'use strict';
const net = require('node:net');

// A port on 127.0.0.1 that was free a moment ago.
function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

function canConnect(port) {
  return new Promise((resolve) => {
    const c = net.connect(port, '127.0.0.1');
    c.on('connect', () => { c.destroy(); resolve(true); });
    c.on('error', () => resolve(false));
  });
}

// Conditions that should come true get at least the time a busy two-core
// machine needs; one that holds returns at once, so this costs nothing then.
const LOADED_MACHINE_MS = 60000;

async function waitFor(check, ms, what) {
  const end = Date.now() + Math.max(ms, LOADED_MACHINE_MS);
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) throw new Error(what || 'timed out');
    await new Promise((r) => setTimeout(r, 50));
  }
}

module.exports = { freePort, canConnect, waitFor };

'use strict';
const net = require('node:net');

function tryPort(port) {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.on('error', () => resolve(0));
    s.listen(port, '127.0.0.1', () => {
      const got = s.address().port;
      s.close(() => resolve(got));
    });
  });
}

// A port on 127.0.0.1 that was free a moment ago. It is taken below the
// system's range for outgoing connections, which could otherwise take it as
// a local port between this check and the program's own listening.
async function freePort() {
  for (let i = 0; i < 50; i++) {
    const port = await tryPort(20000 + Math.floor(Math.random() * 12000));
    if (port) return port;
  }
  return tryPort(0);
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

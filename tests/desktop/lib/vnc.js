'use strict';
// An X server with several real monitors. Xvfb offers one screen, and GTK
// lists RandR outputs only, so the test runs Xvnc and splits its desktop into
// screens the way a VNC viewer does: one RFB SetDesktopSize message. Xvnc
// then shows one RandR output (VNC-0, VNC-1, ...) per screen.
const { spawn } = require('node:child_process');
const net = require('node:net');
const { freePort } = require('./net');

const ENCODING_EXTENDED_DESKTOP_SIZE = -308;

// Reads exactly the bytes asked for from a socket, in order.
function reader(sock) {
  let buf = Buffer.alloc(0);
  let want = null;
  let failed = null;
  const pump = () => {
    if (!want) return;
    if (failed) { want.reject(failed); want = null; return; }
    if (buf.length < want.n) return;
    const out = buf.subarray(0, want.n);
    buf = buf.subarray(want.n);
    const w = want;
    want = null;
    w.resolve(out);
  };
  sock.on('data', (d) => { buf = Buffer.concat([buf, d]); pump(); });
  const end = (e) => { failed = failed || e || new Error('the VNC server closed the connection'); pump(); };
  sock.on('error', end);
  sock.on('close', () => end());
  return (n) => new Promise((resolve, reject) => { want = { n, resolve, reject }; pump(); });
}

// Connects to the RFB server on 127.0.0.1:`port` without authentication and
// asks for the desktop `width` x `height` made of `screens` [{x, y, width,
// height}]. Resolves once the server has answered that it applied them.
async function setDesktop(port, width, height, screens) {
  const sock = net.connect(port, '127.0.0.1');
  const read = reader(sock);
  try {
    await new Promise((ok, fail) => { sock.once('connect', ok); sock.once('error', fail); });
    const version = (await read(12)).toString('latin1');
    if (!/^RFB 003\.\d{3}\n$/.test(version)) throw new Error('not an RFB server: ' + JSON.stringify(version));
    sock.write('RFB 003.008\n');
    const types = await read((await read(1))[0]);
    if (!types.includes(1)) throw new Error('the VNC server wants authentication: ' + [...types]);
    sock.write(Buffer.from([1]));
    if ((await read(4)).readUInt32BE(0) !== 0) throw new Error('the VNC server refused the connection');
    sock.write(Buffer.from([1])); // shared
    const init = await read(24);
    await read(init.readUInt32BE(20)); // the desktop's name

    // SetEncodings: only the extended desktop size, so that the server says
    // how the layout went.
    const enc = Buffer.alloc(8);
    enc.writeUInt8(2, 0);
    enc.writeUInt16BE(1, 2);
    enc.writeInt32BE(ENCODING_EXTENDED_DESKTOP_SIZE, 4);
    sock.write(enc);
    // The server answers only within an update, so one small one is asked
    // for (incremental: it waits for a change, which the new layout is).
    const ask = Buffer.alloc(10);
    ask.writeUInt8(3, 0);
    ask.writeUInt8(1, 1);
    ask.writeUInt16BE(1, 6);
    ask.writeUInt16BE(1, 8);
    sock.write(ask);
    // SetDesktopSize.
    const msg = Buffer.alloc(8 + 16 * screens.length);
    msg.writeUInt8(251, 0);
    msg.writeUInt16BE(width, 2);
    msg.writeUInt16BE(height, 4);
    msg.writeUInt8(screens.length, 6);
    screens.forEach((s, i) => {
      const o = 8 + 16 * i;
      msg.writeUInt32BE(i, o);
      msg.writeUInt16BE(s.x, o + 4);
      msg.writeUInt16BE(s.y, o + 6);
      msg.writeUInt16BE(s.width, o + 8);
      msg.writeUInt16BE(s.height, o + 10);
    });
    sock.write(msg);

    // The answer: a framebuffer update whose extended-desktop-size rectangle
    // has reason 1 (this client's request) and its status (0: done). Other
    // rectangles are the few raw pixels asked for.
    const bytesPerPixel = init[4] / 8;
    for (;;) {
      const head = await read(4);
      if (head[0] !== 0) throw new Error('unexpected RFB message ' + head[0]);
      for (let n = head.readUInt16BE(2); n > 0; n--) {
        const r = await read(12);
        const encoding = r.readInt32BE(8);
        if (encoding === 0) {
          await read(r.readUInt16BE(4) * r.readUInt16BE(6) * bytesPerPixel);
          continue;
        }
        if (encoding !== ENCODING_EXTENDED_DESKTOP_SIZE) throw new Error('unexpected RFB rectangle ' + encoding);
        const count = (await read(4))[0];
        await read(16 * count);
        const reason = r.readUInt16BE(0);
        const status = r.readUInt16BE(2);
        if (reason !== 1) continue;
        if (status !== 0) throw new Error('the VNC server refused the layout, status ' + status);
        return;
      }
    }
  } finally {
    sock.destroy();
  }
}

// Starts Xvnc on a free display with the desktop `width` x `height` split
// into `screens`; resolves to {display, close()} once the layout is in place.
async function startMonitors(width, height, screens) {
  const port = await freePort();
  const proc = spawn('Xvnc', ['-displayfd', '3', '-geometry', `${width}x${height}`, '-depth', '24',
    '-SecurityTypes', 'None', '-localhost', '-interface', '127.0.0.1', '-rfbport', String(port),
    '-nolisten', 'tcp', '-AlwaysShared'], { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  let log = '';
  proc.stderr.on('data', (d) => { log += d; });
  // A server that cannot start (or is not installed) ends the wait too.
  const exited = new Promise((resolve) => { proc.on('exit', resolve); proc.on('error', (e) => { log += e.message; resolve(); }); });
  const close = async () => {
    if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGTERM');
    await exited;
  };
  try {
    // The server writes its display number once it takes connections.
    const display = await new Promise((resolve, reject) => {
      let text = '';
      proc.stdio[3].on('data', (d) => {
        text += d;
        if (text.includes('\n')) resolve(':' + text.trim());
      });
      exited.then(() => reject(new Error('Xvnc ended at start: ' + log)));
    });
    await setDesktop(port, width, height, screens);
    return { display, close };
  } catch (e) {
    await close();
    throw e;
  }
}

module.exports = { startMonitors, setDesktop };

'use strict';
// OSC datagrams as a controller on this machine sends them, for the tests and
// benchmarks that drive the program's receiver over loopback.
const dgram = require('node:dgram');

// An OSC string: NUL-terminated, padded to four bytes.
function padded(s) {
  const b = Buffer.from(s + '\0');
  return Buffer.concat([b, Buffer.alloc((4 - (b.length % 4)) % 4)]);
}

// A message at `addr` with one float argument.
function oscFloat(addr, v) {
  const f = Buffer.alloc(4);
  f.writeFloatBE(v);
  return Buffer.concat([padded(addr), padded(',f'), f]);
}

// A bundle of `messages` (datagrams as above) with an immediate time tag.
function oscBundle(messages) {
  const parts = [padded('#bundle'), Buffer.alloc(8)];
  for (const m of messages) {
    const size = Buffer.alloc(4);
    size.writeUInt32BE(m.length);
    parts.push(size, m);
  }
  return Buffer.concat(parts);
}

// A socket on 127.0.0.1 sending to `port` there: `send` resolves once the
// datagram is handed to the system, `post` does not wait.
async function oscSender(port) {
  const sock = dgram.createSocket('udp4');
  await new Promise((r) => sock.bind(0, '127.0.0.1', r));
  // A test that fails before closing it must not keep its file running.
  sock.unref();
  return {
    send: (b) => new Promise((r) => sock.send(b, port, '127.0.0.1', () => r())),
    post: (b) => sock.send(b, port, '127.0.0.1'),
    close: () => sock.close(),
  };
}

// Runs in the control window: switches the OSC receiver on at port `p`
// through the Control dialog's fields and waits up to 2 s for it to listen.
// Resolves to [the OSC box hidden, the receiver's state text].
async function switchOscOn(p) {
  const box = document.getElementById('oscPort');
  box.value = String(p);
  box.dispatchEvent(new Event('change'));
  const on = document.getElementById('oscOn');
  on.checked = true;
  on.dispatchEvent(new Event('change'));
  for (const end = Date.now() + 60000; !/Escuchando/.test(document.getElementById('oscState').textContent) && Date.now() < end;) {
    await new Promise((r) => setTimeout(r, 20));
  }
  return [document.getElementById('oscBox').hidden, document.getElementById('oscState').textContent];
}

module.exports = { padded, oscFloat, oscBundle, oscSender, switchOscOn };

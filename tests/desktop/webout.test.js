'use strict';
// The stream output and the phone remote in the real program: the output
// started from the dock is an MJPEG stream that ffprobe reads at the
// composition's scaled size, and a clip launched from a phone over HTTP plays
// in the show and reaches the stream's picture. Loopback only.
const test = require('./lib/runner');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { execFile } = require('node:child_process');
const { launch } = require('./lib/program');
const { freePort, waitFor } = require('./lib/net');
const { startStreamFromDock } = require('./lib/webout');

// The video tools beside the program, else the system's.
function tool(name) {
  const beside = path.join(__dirname, '..', '..', 'resources', 'ffmpeg', name);
  return fs.existsSync(beside) ? beside : '/usr/bin/' + name;
}

function run(file, args, input) {
  return new Promise((resolve, reject) => {
    const p = execFile(file, args, { encoding: 'buffer', timeout: 20000, maxBuffer: 1 << 24 }, (err, out, errOut) => {
      if (err) reject(new Error(`${path.basename(file)}: ${err.message} ${errOut}`));
      else resolve(out);
    });
    if (input) p.stdin.end(input);
  });
}

// Reads the parts of an MJPEG stream, newest first when several arrived
// together, until `check(jpeg)` gives a value or `ms` pass. A change in the
// show reaches a viewer within a second on an idle machine; a starved one
// takes seconds per frame from the picture to the stream, and this test's own
// decoding of each frame takes as long.
function watchStream(url, check, ms = 20000) {
  return new Promise((resolve, reject) => {
    let buf = Buffer.alloc(0);
    let busy = false;
    let last = null;
    let done = false;
    const finish = (err, v) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      req.destroy();
      if (err) reject(err); else resolve(v);
    };
    const timer = setTimeout(() => finish(new Error(`no frame of ${url} passed in ${ms} ms; last: ${JSON.stringify(last)}`)), ms);
    const req = http.get(url, (res) => {
      if (res.statusCode !== 200) return finish(new Error(`${url} answered ${res.statusCode}`));
      res.on('data', (d) => {
        buf = Buffer.concat([buf, d]);
        let jpeg = null;
        for (;;) {
          const head = buf.indexOf('\r\n\r\n');
          if (head < 0) break;
          const m = /Content-Length: (\d+)/.exec(buf.subarray(0, head).toString('latin1'));
          if (!m) return finish(new Error('a part without its length'));
          const end = head + 4 + Number(m[1]);
          if (buf.length < end + 2) break;
          jpeg = buf.subarray(head + 4, end);
          buf = buf.subarray(end + 2);
        }
        if (!jpeg || busy) return;
        busy = true;
        Promise.resolve(check(Buffer.from(jpeg))).then((v) => {
          busy = false;
          if (v && v.pass) finish(null, v);
          else last = v;
        }, (e) => finish(e));
      });
      res.on('end', () => finish(new Error(`${url} ended`)));
    });
    req.on('error', (e) => finish(e));
  });
}

// A JPEG's mean colour, decoded by ffmpeg to 16 x 9 RGB.
async function meanColour(jpeg) {
  const raw = await run(tool('ffmpeg'), ['-v', 'error', '-f', 'image2pipe', '-c:v', 'mjpeg', '-i', 'pipe:0',
    '-vf', 'scale=16:9', '-f', 'rawvideo', '-pix_fmt', 'rgb24', 'pipe:1'], jpeg);
  const sum = [0, 0, 0];
  for (let i = 0; i < raw.length; i += 3) for (let k = 0; k < 3; k++) sum[k] += raw[i + k];
  return sum.map((v) => Math.round(v / (raw.length / 3)));
}

const near = (got, want, tol) => got.every((v, k) => Math.abs(v - want[k]) <= tol);

// "Color sólido" at hue 0 through JPEG: [204, 24, 92] times the beat's pulse
// (0.8 + 0.4 x bass, so 1 to 1.4 times), red clipped at 255. Its brightness
// depends on when in the beat the frame was drawn; its colour does not.
function solid(c) {
  const k = (c[1] * 24 + c[2] * 92) / (24 * 24 + 92 * 92);
  return k > 0.9 && k < 1.5 && near(c, [Math.min(255, 204 * k), 24 * k, 92 * k], 16);
}

let app;
let video = null;
let remotePort = 0;

// The program's descendants by their parents in /proc: pid → command name.
function descendants(root) {
  const parent = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'latin1');
      const close = stat.lastIndexOf(')');
      parent.set(Number(d), { ppid: Number(stat.slice(close + 2).split(' ')[1]), name: stat.slice(stat.indexOf('(') + 1, close) });
    } catch { /* gone meanwhile */ }
  }
  const out = new Map();
  for (const [pid, { name }] of parent) {
    for (let p = parent.get(pid)?.ppid, hops = 0; p && hops < 16; p = parent.get(p)?.ppid, hops++) {
      if (p === root) { out.set(pid, name); break; }
    }
  }
  return out;
}

// The socket inodes a process holds open.
function sockets(pid) {
  const out = new Set();
  let fds = [];
  try { fds = fs.readdirSync(`/proc/${pid}/fd`); } catch { return out; }
  for (const fd of fds) {
    try {
      const m = /^socket:\[(\d+)\]$/.exec(fs.readlinkSync(`/proc/${pid}/fd/${fd}`));
      if (m) out.add(m[1]);
    } catch { /* closed meanwhile */ }
  }
  return out;
}

// Listening TCP sockets of the system: inode → port.
function listening() {
  const out = new Map();
  for (const file of ['/proc/net/tcp', '/proc/net/tcp6']) {
    let rows = [];
    try { rows = fs.readFileSync(file, 'latin1').trim().split('\n').slice(1); } catch { continue; }
    for (const row of rows) {
      const f = row.trim().split(/\s+/);
      if (f[3] === '0A') out.set(f[9], parseInt(f[1].split(':')[1], 16));
    }
  }
  return out;
}

// The page's value of `fn`, failing the test on a page error.
async function page(fn, ...args) {
  const r = await app.session.evaluate(fn, ...args);
  assert.ok(r && r.ok, r && r.error);
  return r.value;
}

// One layer with a solid-colour generator in its first cell and nothing on
// air: the stream is black until the clip is launched.
const SHOW = {
  v: 7, bpm: 120, master: 1, res: [1920, 1080], cols: 4, bank: 0, snap: 0, banks: [{ name: 'Banco 1' }],
  L: [{ id: 'lsol0001', name: 'Fondo', banks: [[{ id: 'csol0001', k: 'gen', g: 'color', hue: 0 }, null, null, null]],
    act: null, op: 1, bl: 0, tr: { t: 0, d: 0 }, an: {}, fx: [] }],
};

test.before(async () => {
  app = await launch();
  await page((show) => {
    localStorage.setItem('trelvix-v7', JSON.stringify(show));
    // The old page writes nothing more: its own autosave, still under way
    // on a loaded machine, would put its show back before the reload.
    Storage.prototype.setItem = () => {};
    window.__old = true; // the document before the reload
    setTimeout(() => location.reload(), 10);
    return true;
  }, SHOW);
  await waitFor(() => app.session.execute(() => !window.__old && document.readyState === 'complete' && typeof QZ === 'object' &&
    !!document.getElementById('funBtn')), 10000, 'the page did not come back');
});

test.after(async () => {
  if (app) await app.close();
});

test('the stream started from the dock is MJPEG at the composition size scaled to at most 1280 wide', async () => {
  const port = await freePort();
  video = await page(startStreamFromDock, port);
  assert.match(video, new RegExp(`^http://127\\.0\\.0\\.1:${port}/[0-9a-f]{16}/video$`));

  for (const [size, want] of [['1920x1080', '1280,720'], ['960x540', '960,540'], ['1080x1920', '1080,1920']]) {
    await page((v) => {
      const sel = document.getElementById('res');
      sel.value = v;
      sel.dispatchEvent(new Event('change', { bubbles: true }));
    }, size);
    // The frame already in the store may still have the old size.
    let got = '';
    await waitFor(async () => {
      got = (await run(tool('ffprobe'), ['-v', 'error', '-show_entries', 'stream=codec_name,width,height',
        '-of', 'csv=p=0', video])).toString().trim();
      return got === `mjpeg,${want}`;
    }, 10000, `${size}`).catch((e) => { throw new Error(`${e.message}: ffprobe read ${got}`); });
  }
  await page(() => {
    const sel = document.getElementById('res');
    sel.value = '1280x720';
    sel.dispatchEvent(new Event('change', { bubbles: true }));
  });
});

test('a clip launched from a phone plays in the show and its colour reaches the stream', async () => {
  assert.ok(video, 'the stream runs');
  const black = await watchStream(video, async (j) => {
    const c = await meanColour(j);
    return { pass: near(c, [0, 0, 0], 8), c };
  });
  assert.ok(black.pass);

  // Control → "Control desde el celular": port, "Activar"; the panel shows the address and the PIN.
  const port = await freePort();
  const info = await page(async (p) => {
    document.getElementById('ctlBtn').click();
    const field = document.getElementById('rmPort');
    field.value = String(p);
    field.dispatchEvent(new Event('change'));
    const on = document.getElementById('rmOn');
    on.checked = true;
    on.dispatchEvent(new Event('change'));
    let text = '';
    for (const end = Date.now() + 60000; !/PIN: \d{6}/.test(text) && Date.now() < end;) {
      await new Promise((r) => setTimeout(r, 20));
      text = document.getElementById('rmInfo').textContent;
    }
    document.getElementById('ctlX').click();
    return text;
  }, port);
  const shown = /http:\/\/[\d.]+:(\d+)\//.exec(info);
  const pin = (/PIN: (\d{6})/.exec(info) || [])[1];
  assert.ok(shown && pin, info);
  assert.equal(Number(shown[1]), port);
  remotePort = port;

  // The phone, as the remote page does: the page without a PIN, then the view and a command with it.
  const base = `http://127.0.0.1:${port}/`;
  const phone = (p, o = {}) => fetch(base + p, { ...o, headers: { 'X-Pin': pin, ...(o.headers || {}) }, cache: 'no-store' });
  const home = await fetch(base);
  assert.equal(home.status, 200);
  assert.match(await home.text(), /<title>Trelvix · Control<\/title>/);
  const wrong = pin === '000000' ? '000001' : '000000';
  assert.equal((await fetch(base + 'state', { headers: { 'X-Pin': wrong } })).status, 401);
  let view = null;
  await waitFor(async () => {
    const r = await phone('state');
    const t = r.status === 200 ? await r.text() : '';
    view = t ? JSON.parse(t) : null;
    return !!view;
  }, 5000, 'the show is published');
  const li = view.layers.findIndex((l) => l.name === 'Fondo');
  const ci = view.layers[li].clips.findIndex((c) => c && c.n === 'Color sólido');
  assert.deepEqual([li, ci, view.layers[li].act], [0, 0, -1]);

  const sent = await phone('cmd', { method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ id: `layer/${li + 1}/clip/${ci + 1}`, v: 1 }) });
  assert.deepEqual([sent.status, await sent.text()], [200, 'ok']);

  // On air in the show (the grid's cell and the published view), then on the stream.
  await waitFor(async () => (await (await phone('state')).json()).layers[li].act === ci, 5000, 'the view shows the clip on air');
  await waitFor(() => page(() => document.querySelector('#grid .cell[data-id="csol0001"]').classList.contains('act')),
    2000, 'the grid marks the clip on air');
  const lit = await watchStream(video, async (j) => {
    const c = await meanColour(j);
    return { pass: solid(c), c };
  });
  assert.ok(lit.pass, JSON.stringify(lit));

  // And off again from the phone: "Apagar todo".
  const off = await phone('cmd', { method: 'POST', body: JSON.stringify({ id: 'clear', v: 1 }) });
  assert.equal(off.status, 200);
  await watchStream(video, async (j) => {
    const c = await meanColour(j);
    return { pass: near(c, [0, 0, 0], 8), c };
  });
});

test('no web process holds a listening socket of the program, also one started after the servers', async () => {
  assert.ok(video && remotePort, 'the stream and the remote run');
  const streamPort = Number(new URL(video).port);
  const pid = app.proc.pid;
  const webProcesses = () => [...descendants(pid)].filter(([, name]) => /^WebKit/.test(name));
  const before = new Set(webProcesses().map(([p]) => p));
  // A window opened now starts a web process of its own while every server listens.
  await page(() => new Promise((resolve, reject) => {
    const w = QZB.T.window.create('stage', { url: 'stage.html', width: 320, height: 200, focus: false });
    w.once('created', () => resolve(true));
    w.once('error', (e) => reject(new Error(String(e.payload))));
  }));
  try {
    await waitFor(() => webProcesses().some(([p]) => !before.has(p)), 10000, 'a web process for the new window');
    const open = listening();
    const ours = new Map([...sockets(pid)].filter((i) => open.has(i)).map((i) => [i, open.get(i)]));
    const ports = new Set(ours.values());
    assert.ok(ports.has(remotePort) && ports.has(streamPort), `listening: ${[...ports]}`);
    assert.ok(ours.size >= 3, 'the file server listens too');
    for (const [child, name] of descendants(pid)) {
      const held = [...sockets(child)].filter((i) => ours.has(i)).map((i) => ours.get(i));
      assert.deepEqual(held, [], `${name} (${child}) holds the program's ports ${held}`);
    }
  } finally {
    await app.session.evaluate(() => QZB.T.window.get('stage').then((w) => w && w.close()));
  }
});

test('a new key moves the stream and "Apagar" ends a connected viewer', async () => {
  assert.ok(video, 'the stream runs');
  const next = await page(async () => {
    document.querySelector('#dockBody button[data-wo="key"]').click();
    const old = document.querySelector('#dockBody input[readonly]').value;
    for (const end = Date.now() + 60000; Date.now() < end;) {
      await new Promise((r) => setTimeout(r, 20));
      const v = document.querySelector('#dockBody input[readonly]');
      if (v && v.value !== old) return v.value;
    }
    return null;
  });
  assert.ok(next && next !== video, String(next));
  assert.equal((await fetch(video)).status, 404);

  // A viewer on the new address gets frames until the output is switched off.
  let parts = 0;
  const ended = new Promise((resolve, reject) => {
    const req = http.get(next, (res) => {
      res.on('data', (d) => { parts += (d.toString('latin1').match(/--qz\r\n/g) || []).length; });
      res.on('end', resolve);
      res.on('error', resolve);
    });
    req.on('error', reject);
  });
  await waitFor(() => parts >= 3, 5000, 'frames on the new address');
  const t0 = Date.now();
  await page(() => document.querySelector('#dockBody button[data-wo="stop"]').click());
  await ended;
  assert.ok(Date.now() - t0 < 2500, `the viewer ended ${Date.now() - t0} ms after "Apagar"`);
  await waitFor(() => page(() => document.querySelector('#dockBody button[data-wo="start"]').textContent === 'Encender' &&
    !document.querySelector('#dockBody button[data-wo="stop"]')), 2000, 'the panel shows the output stopped');
  video = null;
});

'use strict';
// Art-Net fixtures, recording and snapshots in the real program. Art-Net goes
// to 127.0.0.1 only: the destination is set before output is switched on.
const test = require('./lib/runner');
const assert = require('node:assert/strict');
const dgram = require('node:dgram');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { launch, tempDir } = require('./lib/program');
const { waitFor } = require('./lib/net');

const FFPROBE = path.join(__dirname, '..', '..', 'resources', 'ffmpeg', 'ffprobe');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let app;
test.before(async () => {
  app = await launch();
  await waitFor(() => app.session.execute(() => document.querySelectorAll('#grid .cell').length > 0), 15000, 'no grid');
});
test.after(async () => {
  await app.close();
});

// Sets a field's value and sends its change event.
const set = (id, v) => app.session.execute((i, x) => {
  const el = document.getElementById(i);
  if (el.type === 'checkbox') el.checked = x; else el.value = x;
  el.dispatchEvent(new Event('change', { bubbles: true }));
}, id, v);
const click = (sel) => app.session.execute((s) => document.querySelector(s).click(), sel);

async function toast(want) {
  let got = '';
  try {
    await waitFor(async () => (got = await app.session.execute(() => document.getElementById('toast').textContent)) === want, 15000);
  } catch (e) {
    assert.fail(`toast: ${got}`);
  }
}

test('fixtures light universe 3 on 127.0.0.1; switching off blacks out once; removing while off sends nothing', async () => {
  const sock = dgram.createSocket('udp4');
  const got = [];
  sock.on('message', (m) => got.push({ at: Date.now(), m }));
  await new Promise((r) => sock.bind(6454, '127.0.0.1', r));
  try {
    await click('#dmxBtn');
    assert.equal(await app.session.execute(() => document.getElementById('dmxModal').hidden), false);
    await set('doutIp', '300.1.1.1');
    assert.equal(await app.session.execute(() => document.getElementById('doutIp').value), '255.255.255.255');
    await set('doutIp', '127.0.0.1');
    await set('doutUni', '3');
    await set('fixN', '2');
    await set('fixType', 'RGB');
    await set('fixCh', '1');
    await click('#fixAdd');
    assert.equal(await app.session.execute(() => document.getElementById('fixCh').value), '7');
    await set('fixN', '1');
    await set('fixType', 'RGBW');
    await click('#fixAdd');
    const rows = await app.session.execute(() => [...document.querySelectorAll('#fixList .fixrow')].map((r) => r.textContent));
    assert.deepEqual(rows.map((t) => t.replace(/X.*$/, '').trim()), ['RGB · canal 1', 'RGB · canal 4', 'RGBW · canal 7']);
    assert.equal(got.length, 0, 'nothing is sent while output is off');
    await set('doutOn', true);
    // Frames follow the page's frame loop, which a loaded machine slows down:
    // wait for a few rather than for a fixed time.
    await waitFor(() => got.length >= 4, 10000, 'no Art-Net frames');
    await set('doutOn', false);
    await waitFor(() => got.length && got[got.length - 1].m.readUInt16BE(16) === 512, 5000, 'no blackout frame');
    const frames = got.map(({ at, m }) => ({ at, id: m.subarray(0, 8).toString('latin1'), op: m.readUInt16LE(8),
      uni: m.readUInt16LE(14), len: m.readUInt16BE(16), data: [...m.subarray(18)] }));
    const last = frames.pop();
    assert.ok(frames.length >= 3, `frames: ${frames.length}`);
    for (const f of frames) {
      assert.deepEqual([f.id, f.op, f.uni, f.len], ['Art-Net\0', 0x5000, 3, 10]);
      // Channels 1..10: two RGB fixtures and one RGBW, nothing past the last one written.
      assert.equal(f.data.length, 10);
      const [r, g, b] = f.data.slice(6, 9);
      assert.equal(Math.min(r, g, b), 0, 'RGBW takes the white out of the colour');
    }
    assert.deepEqual([last.uni, last.len, last.data.every((v) => v === 0)], [3, 512, true], 'one blackout frame');
    const before = got.length;
    await click('#fixList [data-rm="0"]');
    await click('#fixClear');
    await sleep(300);
    assert.equal(got.length, before, 'no blackout while output is off');
    assert.equal(await app.session.execute(() => document.getElementById('fixList').textContent), 'Todavía no hay luces.');
    const stored = JSON.parse(await app.session.execute(() => localStorage.getItem('trelvix-dmx')));
    assert.deepEqual(stored.out, { on: false, ip: '127.0.0.1', universe: 3, fixtures: [] });
    await click('#dmxX');
  } finally {
    sock.close();
  }
});

// The web view's own recorder cannot make fragmented MP4 here; the native
// converter does, and its pieces reach the file while recording.
test('a recording of 5 s or more is written piece by piece and ffprobe reads its length, H.264 at the composition size, and sound', async () => {
  const dir = tempDir('trelvix-rec-');
  const types = await app.session.execute(() => ['video/mp4', 'video/webm'].map((t) => MediaRecorder.isTypeSupported(t)));
  const ext = types[0] ? 'mp4' : 'webm';
  const target = path.join(dir, 'grab.' + ext);
  await app.session.execute((p) => {
    window.__saves = [];
    QZB.T.dialog.save = async (o) => { window.__saves.push(o); return p; };
    document.getElementById('toast').textContent = '';
  }, target);
  await click('#recBtn');
  await waitFor(() => app.session.execute(() => document.getElementById('recBtn').classList.contains('on')), 20000, 'not recording');
  const t0 = Date.now();
  const size = () => { try { return fs.statSync(target).size; } catch (e) { return 0; } };
  // One piece a second once the converter runs; a loaded machine starts it later.
  await waitFor(() => size() > 0, 20000, 'no pieces are written while recording');
  const label = await app.session.execute(() => document.getElementById('recBtn').textContent);
  const secs = Math.floor((Date.now() - t0) / 1000);
  const shown = /^■ Detener (\d+):(\d\d)$/.exec(label);
  assert.ok(shown, label);
  assert.ok(Math.abs(Number(shown[1]) * 60 + Number(shown[2]) - secs) <= 2, `${label} after ${secs} s`);
  await sleep(Math.max(0, 5000 - (Date.now() - t0)));
  // The length the button shows when it is clicked: the recording's own clock.
  const atStop = await app.session.execute(() => {
    const b = document.getElementById('recBtn');
    const t = b.textContent;
    b.click();
    return t;
  });
  const [, m, ss] = /(\d+):(\d\d)$/.exec(atStop);
  const long = Number(m) * 60 + Number(ss);
  await toast('Grabación guardada.');
  const saves = await app.session.execute(() => window.__saves);
  assert.match(saves[0].defaultPath, new RegExp(`^Trelvix \\d{4}-\\d\\d-\\d\\d \\d\\d\\.\\d\\d\\.\\d\\d\\.${ext}$`));
  assert.deepEqual(saves[0].filters, [{ name: 'Video', extensions: [ext] }]);
  assert.equal(await app.session.execute(() => document.getElementById('recBtn').textContent), '● Grabar');
  const probe = JSON.parse(execFileSync(FFPROBE, ['-v', 'error', '-show_entries',
    'format=duration:stream=codec_type,codec_name,width,height', '-of', 'json', target]).toString());
  const dur = Number(probe.format.duration);
  assert.ok(dur >= long - 0.5 && dur <= long + 1.5, `duration ${dur} for "${atStop}"`);
  const comp = await app.session.execute(() => [document.getElementById('cv').width, document.getElementById('cv').height]);
  const video = probe.streams.find((s) => s.codec_type === 'video');
  assert.deepEqual(video && [video.codec_name, video.width, video.height], ['h264', ...comp], JSON.stringify(probe.streams));
  assert.ok(probe.streams.some((s) => s.codec_type === 'audio'), 'the mixer\'s sound is recorded too');
});

test('a snapshot is a PNG of the composition size; two clicks before a frame take one picture', async () => {
  const dir = tempDir('trelvix-snap-');
  await app.session.execute(() => { window.__saves = []; });

  const png = path.join(dir, 'foto.png');
  await app.session.execute((p) => {
    QZB.T.dialog.save = async (o) => { window.__saves.push(o); return p; };
    document.getElementById('toast').textContent = '';
    document.getElementById('snapBtn').click();
    document.getElementById('snapBtn').click();
  }, png);
  await toast('Foto guardada.');
  const size = await app.session.execute(() => [document.getElementById('cv').width, document.getElementById('cv').height]);
  const b = fs.readFileSync(png);
  assert.equal(b.subarray(1, 4).toString('latin1'), 'PNG');
  assert.deepEqual([b.readUInt32BE(16), b.readUInt32BE(20)], size);
  const later = await app.session.execute(() => window.__saves);
  assert.equal(later.length, 1, 'two clicks before a frame take one picture');
  assert.match(later[0].defaultPath, /^Trelvix .*\.png$/);
});

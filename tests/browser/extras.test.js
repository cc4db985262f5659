// Recording through the extras module with Chromium's real MediaRecorder over
// a stand-in shell: pieces appended in order through the raw write (replace
// until one succeeds, then append), a failed first write reported at the end,
// and ffprobe reading the joined file.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const fs = require('node:fs');
const os = require('node:os');
const { execFileSync } = require('node:child_process');
const { session } = require('./lib/harness');

const FFPROBE = path.join(__dirname, '..', '..', 'resources', 'ffmpeg', 'ffprobe');
let s;
test.before(async () => { s = await session(); });
test.after(async () => { await s.close(); });

const HTML = '<canvas id="cv" width="320" height="180"></canvas><button id="recBtn">● Grabar</button><button id="snapBtn">Foto</button>';
const SETUP = `
window.toasts = [];
window.writes = [];
window.failFirst = false;
window.QZB = { desk: true, listen: async () => () => {},
  T: { dialog: { save: async (o) => { window.saved = o; return '/tmp/grab'; } } },
  invoke(cmd, body, o) {
    if (cmd !== 'write_bytes') return Promise.resolve(null);
    if (window.failFirst) { window.failFirst = false; return Promise.reject('disco lleno'); }
    window.writes.push({ append: o.headers['x-append'], path: o.headers['x-path'], bytes: Array.from(body) });
    return new Promise((ok) => setTimeout(() => ok(null), 30));
  } };
`;

async function record(page, ms) {
  await page.evaluate(() => {
    const g = document.getElementById('cv').getContext('2d');
    let i = 0;
    setInterval(() => { g.fillStyle = 'hsl(' + (i++ * 7) + ',80%,50%)'; g.fillRect(0, 0, 320, 180); }, 33);
    const ex = QZExtras({ canvas: document.getElementById('cv'), getState: () => ({ cues: [] }), commit() {}, toast: (t) => toasts.push(t),
      esc: (t) => String(t), exec() {}, cueOptions: () => [], recordAudio: null, dmxInput() {}, QZB, doc: document, win: window,
      storage: null, nav: navigator });
    window.ex = ex;
    // The frame loop's calls.
    setInterval(() => ex.tick(Date.now()), 10);
    document.getElementById('recBtn').click();
  });
  await page.waitForFunction(() => document.getElementById('recBtn').classList.contains('on'));
  await page.waitForTimeout(ms);
  const label = await page.evaluate(() => document.getElementById('recBtn').textContent);
  await page.evaluate(() => document.getElementById('recBtn').click());
  await page.waitForFunction(() => toasts.length > 0, null, { timeout: 10000 });
  return { label, toasts: await page.evaluate(() => toasts), writes: await page.evaluate(() => writes) };
}

test('pieces reach the file in order: "0" first, then "1"; ffprobe reads the length', async () => {
  const page = await s.page([{ content: SETUP }, 'extras.js'], { html: HTML });
  const r = await record(page, 3200);
  assert.deepEqual(r.toasts, ['Grabación guardada.']);
  assert.match(r.label, /^■ Detener 0:0[23]$/);
  assert.ok(r.writes.length >= 2, 'pieces while recording: ' + r.writes.length);
  assert.deepEqual(r.writes.map((w) => w.append), ['0', ...Array(r.writes.length - 1).fill('1')]);
  assert.ok(r.writes.every((w) => w.path === encodeURIComponent('/tmp/grab')));
  const ext = (await page.evaluate(() => window.saved)).filters[0].extensions[0];
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'trelvix-rec-'));
  const file = path.join(dir, 'grab.' + ext);
  fs.writeFileSync(file, Buffer.concat(r.writes.map((w) => Buffer.from(w.bytes))));
  const out = execFileSync(FFPROBE, ['-v', 'error', '-count_frames', '-select_streams', 'v:0', '-show_entries',
    'stream=nb_read_frames', '-of', 'csv=p=0', file]).toString().trim();
  assert.ok(Number(out) >= 60, 'frames read back: ' + out);
  assert.deepEqual(page.errors, []);
});

test('a failed first write is followed by another replacing write and reported at the end', async () => {
  const page = await s.page([{ content: SETUP + 'window.failFirst = true;' }, 'extras.js'], { html: HTML });
  const r = await record(page, 2200);
  assert.deepEqual(r.toasts, ['No se pudo guardar la grabación: disco lleno']);
  assert.equal(r.writes[0].append, '0');
  assert.ok(r.writes.slice(1).every((w) => w.append === '1'));
});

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
window.tries = 0;
window.failFirst = false;
window.QZB = { desk: true, listen: async () => () => {},
  T: { dialog: { save: async (o) => { window.saved = o; return '/tmp/grab'; } } },
  invoke(cmd, body, o) {
    if (cmd !== 'write_bytes') return Promise.resolve(null);
    window.tries++;
    if (window.failFirst) { window.failFirst = false; return Promise.reject('disco lleno'); }
    window.writes.push({ append: o.headers['x-append'], path: o.headers['x-path'], bytes: Array.from(body) });
    return new Promise((ok) => setTimeout(() => ok(null), 30));
  } };
`;

// Records until the canvas has been drawn `draws` times and `writes` pieces
// were written (or tried), however slowly the machine draws, then stops.
async function record(page, { draws, writes }) {
  await page.evaluate(() => {
    const g = document.getElementById('cv').getContext('2d');
    window.drawn = 0;
    setInterval(() => { g.fillStyle = 'hsl(' + (drawn++ * 7) + ',80%,50%)'; g.fillRect(0, 0, 320, 180); }, 33);
    const ex = QZExtras({ canvas: document.getElementById('cv'), getState: () => ({ cues: [] }), commit() {}, toast: (t) => toasts.push(t),
      esc: (t) => String(t), exec() {}, cueOptions: () => [], recordAudio: null, dmxInput() {}, QZB, doc: document, win: window,
      storage: null, nav: navigator });
    window.ex = ex;
    // The frame loop's calls.
    setInterval(() => ex.tick(Date.now()), 10);
    document.getElementById('recBtn').click();
  });
  await page.waitForFunction(() => document.getElementById('recBtn').classList.contains('on'));
  await page.evaluate(() => { window.drawn = 0; });
  await page.waitForFunction(([d, w]) => drawn >= d && tries >= w, [draws, writes]);
  const label = await page.evaluate(() => document.getElementById('recBtn').textContent);
  await page.evaluate(() => document.getElementById('recBtn').click());
  await page.waitForFunction(() => toasts.length > 0);
  return { label, toasts: await page.evaluate(() => toasts), writes: await page.evaluate(() => writes) };
}

test('pieces reach the file in order: "0" first, then "1"; ffprobe reads the length', async () => {
  const page = await s.page([{ content: SETUP }, 'extras.js'], { html: HTML });
  const r = await record(page, { draws: 90, writes: 3 });
  assert.deepEqual(r.toasts, ['Grabación guardada.']);
  // Three one-second pieces: at least two whole seconds on the counter.
  const [, min, sec] = /^■ Detener (\d+):(\d\d)$/.exec(r.label);
  assert.ok(Number(min) * 60 + Number(sec) >= 2, r.label);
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
  const r = await record(page, { draws: 30, writes: 3 });
  assert.deepEqual(r.toasts, ['No se pudo guardar la grabación: disco lleno']);
  assert.equal(r.writes[0].append, '0');
  assert.ok(r.writes.slice(1).every((w) => w.append === '1'));
});

// The "DMX / SMPTE" dialog as the control window has it, in a plain browser.
const PAGE = fs.readFileSync(path.join(__dirname, '..', '..', 'src', 'index.html'), 'utf8');
const MODAL = /<div id="dmxModal"[\s\S]*?\n<\/div>\n/.exec(PAGE)[0];

test('dialog in the browser: state line, marks sorted and fired once through exec, time display', async () => {
  const html = MODAL + '<button id="dmxBtn">DMX / SMPTE</button><span id="tcWrap" hidden>SMPTE <b id="tcOut"></b></span>';
  const page = await s.page([{ content: 'window.QZB = { desk: false };' }, 'ltc.js', 'extras.js'], { html });
  const r = await page.evaluate(() => {
    const S = { cues: [] };
    const fired = [];
    const toasts = [];
    const esc = (t) => String(t).replace(/&/g, '&amp;').replace(/</g, '&lt;');
    const ex = QZExtras({ canvas: null, getState: () => S, commit() {}, toast: (t) => toasts.push(t), esc,
      exec: (id, v) => fired.push([id, v]), cueOptions: () => [['column/1', 'Lanzar columna 1'], ['clear', 'Apagar todo']],
      doc: document, win: window, storage: localStorage, nav: navigator, QZB });
    const $ = (id) => document.getElementById(id);
    $('dmxBtn').click();
    const out = { state: $('dmxState').textContent, dinDisabled: $('dinOn').disabled, empty: $('cueList').textContent,
      big: $('tcBig').textContent };
    const add = (tc, id) => { $('cueTc').value = tc; $('cueAct').value = id; $('cueAdd').click(); };
    add('00:00:12:00', 'clear');
    add(' 00:00:10:00 ', 'column/1');
    add('00:00:10', 'clear');
    out.toasts = toasts.slice();
    out.cues = S.cues.map((c) => c.tc + ' ' + c.id);
    out.list = [...$('cueList').querySelectorAll('.cuerow')].map((e) => e.textContent.replace('Quitar', '').trim());
    const fr = (s, f) => ({ h: 0, m: 0, s, f, fps: 25 });
    ex.onTimecode(fr(9, 24)); // the first frame only sets the reference
    ex.onTimecode(fr(10, 0));
    ex.onTimecode(fr(10, 1));
    ex.onTimecode(fr(11, 24));
    ex.onTimecode(fr(12, 0));
    out.fired = fired.slice();
    $('dmxX').click();
    out.hidden = $('dmxModal').hidden;
    return out;
  });
  assert.equal(r.state, 'Art-Net solo funciona en la versión de escritorio. Aquí puedes preparar las luces.');
  assert.equal(r.dinDisabled, true);
  assert.equal(r.empty, 'Sin marcas.');
  assert.equal(r.big, '--:--:--:--');
  assert.deepEqual(r.toasts, ['Escribe el tiempo como 00:01:30:00 (horas:minutos:segundos:cuadros).']);
  assert.deepEqual(r.cues, ['00:00:10:00 column/1', '00:00:12:00 clear']);
  assert.deepEqual(r.list, ['00:00:10:00 Lanzar columna 1', '00:00:12:00 Apagar todo']);
  assert.deepEqual(r.fired, [['column/1', 1], ['clear', 1]]);
  assert.equal(r.hidden, true);
  assert.deepEqual(page.errors, []);
});

// The reader takes the code from the input's first channel as it is: this
// platform's capture can hand a stereo input's channels to the page whole
// render quanta apart, and a mix of the two no longer decodes.
test('timecode on an input\'s first channel is read whole while the second runs 128 samples behind', async () => {
  const { ltcSignal } = require('../js/lib/ltcgen');
  const rate = 48000;
  const fps = 25;
  const { samples } = ltcSignal({ fps, rate, start: { h: 0, m: 0, s: 20, f: 0 }, count: 2 * fps, pad: 0.2, seed: 3 });
  const html = MODAL + '<button id="dmxBtn">DMX / SMPTE</button><span id="tcWrap" hidden>SMPTE <b id="tcOut"></b></span>';
  const page = await s.page([{ content: 'window.QZB = { desk: false };' }, 'ltc.js', 'audioblocks.js', 'extras.js'], { html });
  const r = await page.evaluate(async ({ code, rate }) => {
    // The input: the code on its first channel, the same code 128 samples
    // later on its second.
    const gen = new AudioContext({ sampleRate: rate });
    const buf = gen.createBuffer(2, code.length + 128, rate);
    buf.getChannelData(0).set(code);
    buf.getChannelData(1).set(code, 128);
    const src = gen.createBufferSource();
    src.buffer = buf;
    const out = gen.createMediaStreamDestination();
    out.channelCount = 2;
    src.connect(out);
    const nav = { mediaDevices: { getUserMedia: async () => out.stream, enumerateDevices: async () => [] } };
    const S = { cues: [{ tc: '00:00:20:10', id: 'a' }, { tc: '00:00:20:11', id: 'b' }, { tc: '00:00:21:20', id: 'c' }] };
    const fired = [];
    const shown = [];
    const ex = QZExtras({ canvas: null, getState: () => S, commit() {}, toast: (t) => fired.push(t), esc: String,
      exec: (id) => fired.push(id), cueOptions: () => [], doc: document, win: window, storage: null, nav, QZB });
    const tcOut = document.getElementById('tcOut');
    new MutationObserver(() => shown.push(tcOut.textContent)).observe(tcOut, { childList: true, characterData: true, subtree: true });
    const tick = setInterval(() => ex.tick(performance.now()), 5);
    await ex.startLtc('');
    await gen.resume();
    const ended = new Promise((ok) => { src.onended = ok; });
    src.start();
    await ended;
    // The last blocks may still be on their way from the audio thread.
    for (const end = Date.now() + 2000; !shown.includes('00:00:21:23') && Date.now() < end;) await new Promise((ok) => setTimeout(ok, 20));
    clearInterval(tick);
    ex.stopLtc();
    gen.close();
    return { fired, times: shown.filter((t) => /^\d\d:/.test(t)) };
  }, { code: Array.from(samples), rate });
  assert.deepEqual(r.fired, ['a', 'b', 'c'], JSON.stringify(r));
  assert.ok(r.times.length >= 40 && r.times.every((t) => /^00:00:2[01]:\d\d$/.test(t)), JSON.stringify(r.times));
  assert.equal(r.times[r.times.length - 1], '00:00:21:23');  // the last frame's last bit ends with no edge after it
  assert.deepEqual(page.errors, []);
});

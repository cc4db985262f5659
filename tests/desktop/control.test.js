'use strict';
// Outside control of the real program: OSC sent with oscsend to the receiver
// switched on in the Control dialog sets a layer's opacity, a MIDI
// controller on a private JACK server, bound in learn mode, moves a fader,
// and real key presses tap the tempo on a busy page. Loopback only.
const test = require('./lib/runner');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { launch, tempDir, reloadWith } = require('./lib/program');
const x11 = require('./lib/x11');
const { freePort } = require('./lib/net');
const { switchOscOn } = require('./lib/osc');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(fn, ms, what) {
  const end = Date.now() + Math.max(ms, 60000); // a busy machine's time, used only when it never comes
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out: ' + what);
    await sleep(50);
  }
}

// A private jackd and the test controller built from its C source.
const server = 'trelvix-ctl-' + process.pid;
let jackd = null;
let pad = null;
let padOut = '';
let app;

test.before(async () => {
  const dir = tempDir('trelvix-ctl-');
  const bin = path.join(dir, 'jackmidi');
  execFileSync('gcc', ['-O1', '-o', bin, path.join(__dirname, 'lib', 'jackmidi.c'), '-ljack']);
  const env = { ...process.env, JACK_DEFAULT_SERVER: server, JACK_NO_AUDIO_RESERVATION: '1' };
  jackd = spawn('jackd', ['-n', server, '--no-realtime', '-d', 'dummy', '-r', '48000', '-p', '256'], { env, stdio: 'ignore' });
  // The controller exits at once while jackd is not up yet; once it is, it
  // says "ready" (which can take seconds on a loaded machine).
  let up = false;
  const end = Date.now() + 30000;
  while (!up && Date.now() < end) {
    await sleep(100);
    pad = spawn(bin, [], { env, stdio: ['pipe', 'pipe', 'ignore'] });
    padOut = '';
    const p = pad;
    up = await new Promise((r) => {
      const timer = setTimeout(() => r(false), Math.max(0, end - Date.now()));
      p.on('exit', () => { clearTimeout(timer); r(false); });
      p.stdout.on('data', (d) => {
        padOut += d;
        if (padOut.includes('ready')) { clearTimeout(timer); r(true); }
      });
    });
    if (!up) p.kill();
  }
  assert.ok(up, 'the JACK controller started');
  app = await launch({ env: { TRELVIX_MIDI_API: 'jack', JACK_DEFAULT_SERVER: server } });
});

// jackd cleans its shared-memory registry only when it ends normally, after
// its clients: a stale entry makes later servers refuse to start.
async function end(child) {
  if (!child || child.exitCode !== null || child.signalCode) return;
  const gone = new Promise((r) => child.once('exit', r));
  if (child.stdin) child.stdin.end();  // the controller closes its client at the end of its input
  else child.kill();
  const timer = setTimeout(() => child.kill('SIGKILL'), 3000);
  await gone;
  clearTimeout(timer);
}

test.after(async () => {
  if (app) await app.close();
  await end(pad);
  await end(jackd);
});

// The session answers {ok, value}.
const evaluate = async (fn, ...a) => {
  const r = await app.session.evaluate(fn, ...a);
  return r && typeof r === 'object' && 'ok' in r ? r.value : r;
};
const fader = (li) => evaluate((i) => Number(document.querySelector(`#grid [data-op="${i}"]`).value), li);
const saved = () => evaluate(() => JSON.parse(localStorage.getItem('trelvix-v7')));

test('oscsend to the receiver switched on in the Control dialog sets layer 1\'s opacity', async () => {
  const port = await freePort();
  await evaluate(() => document.getElementById('ctlBtn').click());
  const state = await evaluate(switchOscOn, port);
  assert.deepEqual(state, [false, `Escuchando en el puerto ${port} (solo esta computadora).`]);
  execFileSync('oscsend', ['127.0.0.1', String(port), '/qz/layer/1/opacity', 'f', '0.25']);
  await until(async () => (await fader(0)) === 0.25, 5000, 'the grid fader shows 0.25');
  assert.equal(await evaluate(() => document.getElementById('ctlLast').textContent), 'OSC: /qz/layer/1/opacity = 0.25');
  execFileSync('oscsend', ['127.0.0.1', String(port), '/qz/master', 'f', '0.5']);
  execFileSync('oscsend', ['127.0.0.1', String(port), '/qz/layer/9/opacity', 'f', '0.5']);
  execFileSync('oscsend', ['127.0.0.1', String(port), '/qz/<b>x</b>', 'f', '0.5']);
  await until(async () => (await evaluate(() => document.getElementById('masterO').textContent)) === '50%', 5000, 'master 50%');
  // The last message was worked (it names nothing), and the autosave follows
  // a moment later (later still on a busy machine).
  await until(async () => (await evaluate(() => document.getElementById('ctlLast').textContent)) === 'OSC: /qz/<b>x</b> = 0.5',
    5000, 'the last message shown');
  let s = null;
  await until(async () => (s = await saved()).master === 0.5, 5000, 'the autosave holds master 0.5').catch(() => {});
  assert.deepEqual([s.L[0].op, s.master, s.L.length], [0.25, 0.5, 4]);
  await evaluate(() => document.getElementById('ctlX').click());
});

test('a JACK MIDI controller bound in learn mode moves layer 2\'s opacity fader', async () => {
  pad.stdin.write('connect\n');
  await evaluate(() => document.getElementById('ctlScan').click());
  await until(() => padOut.includes('connected'), 5000, 'the controller connected');
  // The program's input connects to the controller when it searches.
  await until(() => evaluate(() => document.getElementById('ctlMidi').textContent !== 'Sin buscar todavía.'), 5000, 'search');
  await evaluate(() => {
    document.getElementById('ctlBtn').click();
    document.getElementById('ctlLearn').click();
    const f = document.querySelector('#grid [data-op="1"]');
    f.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, cancelable: true }));
  });
  assert.match(await evaluate(() => document.getElementById('learnTxt').textContent), /^Layer 2 · opacidad: /);
  pad.stdin.write('connect\n');
  await until(async () => {
    pad.stdin.write('b0 07 64\n');
    await sleep(100);
    return evaluate(() => /Layer 2 · opacidad/.test(document.getElementById('toast').textContent));
  }, 8000, 'the controller was bound');
  assert.equal(await evaluate(() => document.getElementById('toast').textContent), 'CC 7 (canal 1) → Layer 2 · opacidad');
  await evaluate(() => document.getElementById('learnDone').click());
  pad.stdin.write('b0 07 20\n');
  // 32 / 127 on a range of two decimals.
  await until(async () => Math.abs((await fader(1)) - 0.25) < 1e-9, 5000, 'the fader follows the controller');
  pad.stdin.write('b0 07 7f\n');
  await until(async () => (await fader(1)) === 1, 5000, 'the fader at the top');
});

// A show that keeps the page busy: 16 layers of 100 columns, four of them on air.
function heavyShow() {
  const gens = ['plasma', 'tunel', 'retro', 'estrellas', 'flor', 'anillos', 'barras', 'flash'];
  let n = 0;
  const clip = () => ({ id: 'c' + (n++).toString(36), k: 'gen', g: gens[n % gens.length], sp: 1, hue: 0, trg: 0, an: {}, fx: [] });
  const L = Array.from({ length: 16 }, (_, li) => {
    const row = Array.from({ length: 100 }, clip);
    return { id: 'l' + li, name: 'Layer ' + (li + 1), banks: [row], act: li < 4 ? row[li].id : null, prev: null, start: 0,
      op: 1, bl: 0, solo: false, byp: false, tr: { t: 1, d: 0.5 }, auto: 0, every: 0, mask: 0, an: {}, fx: [], vol: 1,
      group: null, side: 0 };
  });
  return { v: 7, kit: {}, logo: null, fx: [], groups: [], cues: [], vol: 1, xfade: 0, xtype: 1, knobs: [], bpm: 90, t0: 0,
    master: 1, black: false, res: [1280, 720], cols: 100, banks: [{ name: 'Banco 1' }], bank: 0, snap: 0,
    sel: { li: 0, ci: 0 }, selL: 0, L };
}

test('four presses of T 500 ms apart on a busy page, with a CPU-bound process beside it, set 120 BPM', async (t) => {
  const dir = tempDir('trelvix-taps-');
  const xtaps = path.join(dir, 'xtaps');
  execFileSync('gcc', ['-O1', '-o', xtaps, path.join(__dirname, 'lib', 'xtaps.c'), '-lXtst', '-lX11']);
  await reloadWith(app.session, heavyShow());
  const hog = spawn(process.execPath, ['-e', 'for (;;) {}'], { stdio: 'ignore' });
  try {
    {
      // What the page saw: each T press, its own stamp, and how late it was handled.
      await evaluate(() => {
        window.__presses = [];
        addEventListener('keydown', (e) => {
          if (e.code !== 'KeyT') return;
          const late = performance.now() - e.timeStamp;
          window.__presses.push({ stamp: e.timeStamp, wall: Date.now() - late, late });
        }, true);
        document.activeElement.blur();
      });
      const win = x11.windows().filter((w) => w.title === 'Trelvix').sort((a, b) => b.width * b.height - a.width * a.height)[0];
      // The keyboard's focus on the window, the pointer off it.
      await until(() => {
        execFileSync('xdotool', ['windowfocus', '--sync', String(win.id), 'mousemove', '0', '0']);
        return execFileSync('xdotool', ['getwindowfocus'], { encoding: 'utf8' }).trim() === String(win.id);
      }, 10000, 'the window has the keyboard');
      // The X server spaces the presses 500 ms apart.
      execFileSync(xtaps, ['t', '4', '500']);
      await until(() => evaluate(() => window.__presses.length >= 4), 20000, 'the page saw four presses');
      await sleep(300);
      const seen = await evaluate(() => window.__presses);
      assert.equal(seen.length, 4, 'no press lost or doubled: ' + JSON.stringify(seen));
      // The page's stamps are the presses' own times, however late it handled them.
      // The tempo is the one of the stamps, and when the server kept the
      // spacing (a heavily loaded X server can be late with a press), 120.
      const gaps = seen.slice(1).map((p, i) => Math.round(p.stamp - seen[i].stamp));
      // Gaps within 4 ms of 500 keep the tempo within 1 BPM of 120.
      const kept = gaps.every((g) => Math.abs(g - 500) <= 4);
      const want = Math.round(60000 / ((seen[3].stamp - seen[0].stamp) / 3) * 10) / 10;
      const late = seen.map((p) => Math.round(p.late)).join(', ');
      // Wall times are whole milliseconds: a tenth either way.
      let s = null;
      try {
        await until(async () => { s = await saved(); return Math.abs(s.bpm - want) <= 0.15; }, 5000, 'autosave');
      } catch (e) {
        assert.fail(`the autosave holds ${s && s.bpm} BPM, not ${want} (handled ${late} ms late)`);
      }
      if (kept) assert.ok(Math.abs(s.bpm - 120) <= 1, `${s.bpm} BPM from stamps ${gaps.join(', ')} apart`);
      else t.diagnostic(`the X server spaced the presses ${gaps.join(', ')} ms apart: ${s.bpm} BPM`);
      assert.ok(Math.abs(s.t0 - seen[3].wall) <= 2, `the last press is the beat: ${s.t0 - seen[3].wall}`);
      assert.equal(await evaluate(() => Number(document.getElementById('bpm').value)), s.bpm);
    }
  } finally {
    hog.kill();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

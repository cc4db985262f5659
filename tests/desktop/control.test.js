'use strict';
// Outside control of the real program: OSC sent with oscsend to the receiver
// switched on in the Control dialog sets a layer's opacity, and a MIDI
// controller on a private JACK server, bound in learn mode, moves a fader.
// Loopback only.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { launch, tempDir } = require('./lib/program');
const { freePort } = require('./lib/net');
const { switchOscOn } = require('./lib/osc');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(fn, ms, what) {
  const end = Date.now() + ms;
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
  await sleep(500);
  const s = await saved();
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

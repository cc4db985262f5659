'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('./lib/scripts');
const { control, T0 } = require('./lib/control');

const { QZAudio } = loadScripts(['audio.js']);
const near = (a, b, eps = 1e-9) => Math.abs(a - b) <= eps;

test('taps: tempo from the kept taps, series reset after a pause over 2000 ms', () => {
  // [tap times, tempo after the last tap (null: unchanged), taps kept]
  const cases = [
    [[0, 500, 1000, 1500], 120, 4],
    [[0, 500, 1000, 1500, 2000, 2500, 3000], 120, 6],
    [[0, 2001], null, 1],
    [[0, 2000], 30, 2],
    [[0, 100], 600, 2],
    [[0, 0, 0], null, 3],
    [[0, 333, 666], 180.2, 3],
  ];
  for (const [times, bpm, kept] of cases) {
    const taps = [];
    let got = null;
    for (const t of times) got = QZAudio.tapInto(taps, T0 + t);
    assert.equal(got, bpm, times.join(','));
    assert.equal(taps.length, kept, times.join(','));
  }
});

test('clock follow: smoothing, the 0.15 dead band, 40..240 and the half-way phase correction', () => {
  const clk = { bpm: 0, started: false };
  let g = { bpm: 120, t0: T0 };
  const seen = [];
  for (const tempo of [128, 129, 128.1]) {
    g = QZAudio.clockBeat(clk, tempo, g.bpm, g.t0, T0 + 10_000);
    seen.push(g.bpm);
  }
  assert.deepEqual(seen, [128, 128.2, 128.2]);
  assert.equal(g.t0, T0, 'no Start yet: the grid stays');
  assert.ok(near(clk.bpm, 128.18));

  // [smoothed tempo before, tempo in, applied]
  for (const [before, v, want] of [[39.95, 39.95, 40], [240.06, 240.06, 100]]) {
    const c = { bpm: before, started: false };
    assert.equal(QZAudio.clockBeat(c, v, 100, T0, T0).bpm, want);
  }

  // 120 BPM = 500 ms beats; [ms after a grid beat, t0 shift]
  for (const [late, shift] of [[40, 20], [20, 0], [-40, -20], [460, -20], [250, 125]]) {
    const c = { bpm: 120, started: true };
    const r = QZAudio.clockBeat(c, 120, 120, T0, T0 + 5000 + late);
    assert.ok(near(r.t0 - T0, shift, 1e-6), 'late ' + late + ': ' + (r.t0 - T0));
  }
});

test('a tap is timed by its input\'s own stamp when that is believable, and never before the last tap', () => {
  const now = T0 + 60_000;
  // [stamp, last kept tap, time used]
  const cases = [
    [now - 180, undefined, now - 180], // handled a busy frame late
    [now, now - 500, now],
    [undefined, undefined, now],
    [NaN, undefined, now],
    ['12', undefined, now],
    [now + 12, undefined, now + 12], // the input's clock a little ahead of the page's
    [now + 1001, undefined, now], // far ahead: another clock
    [now - 10_001, undefined, now], // far too old: another clock
    [now - 4_294_967_296, undefined, now], // a wrapped 32-bit millisecond clock
    [now - 300, now - 200, now - 200], // from a source stamped later than this one
  ];
  for (const [at, last, want] of cases) assert.equal(QZAudio.tapTime(at, now, last), want, String(at));
});

const IDS = ['toast', 'bpm', 'cv', 'stage', 'master', 'masterO'];

function started(opts = {}) {
  const w = control(Object.assign({ ids: IDS, env: { QZAudio } }, opts));
  w.app.start();
  w.tempo = w.app.mods.sound.tempo;
  return w;
}

test('tap, re-sync and the typed tempo move the show and commit', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const { app, clock, doc, storage, tempo } = started({ withControl: true });
  for (const dt of [0, 500, 500, 500]) {
    clock.t += dt;
    tempo.tap();
    assert.equal(app.state().t0, clock.t, 'each tap is a beat');
  }
  assert.equal(app.state().bpm, 120);
  assert.equal(doc.getElementById('bpm').value, 120);
  clock.t += 2500;
  tempo.tap();
  assert.deepEqual([app.state().bpm, app.state().t0], [120, clock.t], 'a lone tap after a pause only moves the beat');
  clock.t += 77;
  tempo.resync();
  assert.equal(app.state().t0, clock.t);

  // Taps 500 ms apart by their stamps, handled up to a slow frame late.
  clock.t += 5000;
  const first = clock.t;
  for (const [i, late] of [[0, 180], [1, 0], [2, 75], [3, 140]]) {
    clock.t = first + i * 500 + late;
    clock.perf += 500;
    // A key or button by its event's stamp, a MIDI note or OSC message by its arrival.
    const when = i % 2 ? first + i * 500 : app.ctx.eventTime({ timeStamp: clock.perf - late });
    assert.equal(when, first + i * 500);
    if (i < 2) tempo.tap(when);
    else app.exec('tap', 1, when);
    assert.equal(app.state().t0, first + i * 500, 'the beat is where the tap was');
  }
  assert.equal(app.state().bpm, 120);
  // A page thread paused 40 ms between reading its two clocks does not move
  // the event: the closest reading of the clocks counts.
  const reads = [clock.perf, clock.perf + 40, clock.perf + 40, clock.perf + 40];
  const perfAt = clock.perf;
  Object.defineProperty(clock, 'perf', { configurable: true, get: () => (reads.length > 1 ? reads.shift() : reads[0]) });
  assert.equal(app.ctx.eventTime({ timeStamp: perfAt - 100 }), clock.t - 140);
  Object.defineProperty(clock, 'perf', { configurable: true, writable: true, value: perfAt + 40 });
  // [typed, accepted, tempo after]
  for (const [v, ok, bpm] of [['39.9', false, 120], ['240.1', false, 120], ['128.37', true, 128.37], ['', false, 128.37]]) {
    doc.getElementById('bpm').value = 'x';
    assert.equal(tempo.typed(v), ok, v);
    assert.equal(app.state().bpm, bpm, v);
    if (!ok) assert.equal(doc.getElementById('bpm').value, bpm, 'the input shows the tempo again');
  }
  t.mock.timers.tick(300);
  assert.equal(JSON.parse(storage.map.get('trelvix-v7')).bpm, 128.37);
});

test('the follow switch is stored and read back; events are ignored while it is off', () => {
  const { app, QZB, storage, tempo, doc } = started();
  const before = app.state().bpm;
  QZB.handlers['qz-midiclock']([150, 'beat']);
  assert.equal(app.state().bpm, before);
  tempo.toggleClock();
  assert.equal(storage.map.get('trelvix-midiclk'), '1');
  assert.match(doc.getElementById('toast').textContent, /Siguiendo el tempo por MIDI clock/);
  QZB.handlers['qz-midiclock']([150, 'beat']);
  assert.equal(app.state().bpm, 150);
  const again = started({ storage: { 'trelvix-midiclk': '1' } });
  assert.equal(again.tempo.clock.on, true);
  assert.equal(started({ storage: { 'trelvix-midiclk': 'yes' } }).tempo.clock.on, false);
  tempo.toggleClock();
  assert.equal(storage.map.get('trelvix-midiclk'), '0');
  assert.equal(doc.getElementById('toast').textContent, 'Ya no sigue el MIDI clock.');
});

test('a 240 BPM clock with a jittery phase still lets the autosave run', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const { app, QZB, clock, storage, tempo } = started({ storage: { 'trelvix-midiclk': '1' } });
  assert.equal(tempo.clock.on, true);
  QZB.handlers['qz-midiclock']([0, 'start']);
  const writes = () => storage.writes.filter(([k]) => k === 'trelvix-v7').length;
  const w0 = writes();
  // 8 s of beats every 250 ms, each 30 ms off the grid in turn, so the grid
  // moves at every beat.
  for (let i = 1; i <= 32; i++) {
    clock.t += 250 + (i % 2 ? 30 : -30);
    QZB.handlers['qz-midiclock']([i % 2 ? 239 : 241, 'beat']);
    t.mock.timers.tick(250);
  }
  assert.ok(writes() - w0 >= 12, 'autosaves while following: ' + (writes() - w0));
  assert.ok(Math.abs(app.state().bpm - 240) < 1);
  const saved = JSON.parse(storage.map.get('trelvix-v7'));
  assert.equal(saved.bpm, app.state().bpm);
});

test('simulated audio follows the beat', () => {
  const A = { bass: 0, mid: 0, high: 0, spec: new Array(32).fill(0) };
  QZAudio.simulate(A, 0, 0);
  assert.ok(near(A.bass, 0.82));
  assert.equal(A.high, 0.2);
  assert.ok(near(A.mid, 0.3));
  QZAudio.simulate(A, 0.999, 1234);
  assert.ok(A.bass < 0.1201);
  QZAudio.simulate(A, 0.5, 0);
  assert.ok(near(A.bass, 0.2075), String(A.bass)); // the fall is cubed
  for (let ms = 0; ms < 5000; ms += 37) {
    QZAudio.simulate(A, (ms % 500) / 500, ms);
    assert.ok(A.spec.every((v) => v >= 0.02 && v <= 1));
  }
});

test('analysis: band edges, full scale to 1 with easing up, 12 % fall, high at 1.5 × gain', () => {
  assert.deepEqual(Array.from(QZAudio.EDGES), [2, 2, 2, 3, 4, 4, 5, 6, 8, 9, 11, 13, 16, 19, 22, 26, 32, 38, 45, 53, 64,
    76, 90, 107, 128, 152, 181, 215, 256, 304, 362, 430, 512]);
  const A = { bass: 0, mid: 0, high: 0, spec: new Array(32).fill(0) };
  const full = new Uint8Array(1024).fill(255);
  QZAudio.analyse(A, full, 1.2);
  assert.ok(near(A.bass, 0.6));
  for (let i = 0; i < 8; i++) QZAudio.analyse(A, full, 1.2);
  assert.ok(A.bass > 0.999 && A.high > 0.999 && A.spec.every((v) => v > 0.999));
  const before = A.mid;
  QZAudio.analyse(A, new Uint8Array(1024), 1.2);
  assert.ok(near(A.mid, before * 0.88));
  const half = new Uint8Array(1024);
  half.fill(127.5, 80, 400);
  const B = { bass: 0, mid: 0, high: 0, spec: new Array(32).fill(0) };
  for (let i = 0; i < 40; i++) QZAudio.analyse(B, half.map((v, j) => (j >= 80 && j < 400 ? 255 : 0)).map((v) => v / 2), 1);
  assert.ok(Math.abs(B.high - 0.75) < 0.01, String(B.high));
  // Only one band's bins: that band, and only it, rises.
  const one = new Uint8Array(1024);
  one.fill(255, 130, 150);
  const C = { bass: 0, mid: 0, high: 0, spec: new Array(32).fill(0) };
  QZAudio.analyse(C, one, 1);
  assert.ok(C.spec[24] > 0.3 && C.spec.every((v, i) => i === 24 || v === 0));
  // Bin 0 (the constant part) is no bass.
  const dc = new Uint8Array(1024);
  dc[0] = 255;
  const D = { bass: 0, mid: 0, high: 0, spec: new Array(32).fill(0) };
  QZAudio.analyse(D, dc, 1);
  assert.equal(D.bass, 0);
});

test('meter levels: -48..0 dB onto 0..1', () => {
  for (const [peak, want, eps] of [[1, 1, 1e-12], [0.5, 0.875, 0.001], [0.004, 0, 0.002], [0, 0, 0], [2, 1, 0]]) {
    assert.ok(near(QZAudio.peakLevel(peak), want, eps), peak + ' → ' + QZAudio.peakLevel(peak));
  }
  const buf = new Float32Array(512);
  buf[100] = -0.5;
  assert.ok(near(QZAudio.bufLevel(buf), 0.875, 0.001));
});

test('audio settings: stored keys over the defaults, unreadable text gives the defaults', () => {
  const plain = (v) => JSON.parse(JSON.stringify(v));
  assert.deepEqual(plain(QZAudio.readCfg('{"out":"x"}')), { out: 'x', phones: '', mic: '', newVol: 1 });
  assert.deepEqual(plain(QZAudio.readCfg('nope')), { out: '', phones: '', mic: '', newVol: 1 });
  assert.deepEqual(plain(QZAudio.readCfg(null)), { out: '', phones: '', mic: '', newVol: 1 });
  const storage = { v: '{"newVol":0,"mic":"m"}', getItem() { return this.v; }, setItem(k, v) { this.v = v; } };
  const m = QZAudio({ storage, win: {} });
  assert.equal(m.cfg.newVol, 0);
  m.choose('phones', 'p');
  assert.deepEqual(JSON.parse(storage.v), { out: '', phones: 'p', mic: 'm', newVol: 0 });
  assert.equal(m.canCue(), true);
  m.choose('out', 'p');
  assert.equal(m.canCue(), false);
});

test('a music file the media pipeline calls unsupported is read again a few times before it counts as unplayable', async () => {
  // [play() results in turn, plays in the end, play() calls]
  const unsupported = () => Object.assign(new Error('The operation is not supported.'), { name: 'NotSupportedError' });
  const rows = [
    [['ok'], true, 1],
    [[unsupported, unsupported, 'ok'], true, 3],
    [[unsupported, unsupported, unsupported, unsupported, 'ok'], false, 4],
    [[() => Object.assign(new Error('denied'), { name: 'NotAllowedError' }), 'ok'], false, 1],
  ];
  for (const [results, plays, calls] of rows) {
    const label = JSON.stringify(results.map((r) => (r === 'ok' ? r : r().name)));
    let n = 0;
    let loads = 0;
    const aud = {
      src: '',
      play: () => { const r = results[n++]; return r === 'ok' ? Promise.resolve() : Promise.reject(r()); },
      load: () => { loads++; },
    };
    const els = { aud, status: { textContent: '' }, playBtn: { hidden: true, textContent: '' } };
    const toasts = [];
    class AudioContext {
      createAnalyser() { return { connect() {} }; }
      createMediaElementSource() { return { connect() {} }; }
      resume() { return Promise.resolve(); }
    }
    const win = { AudioContext, URL: { createObjectURL: () => 'blob:trelvix://app/1', revokeObjectURL() {} } };
    const app = { doc: { getElementById: (id) => els[id] || null }, win, A: {}, toast: (t) => toasts.push(t), beat: () => 0 };
    const an = QZAudio.analysis(app, null);
    assert.equal(await an.loadMusic({ name: 'tono.wav' }), plays, label);
    assert.equal(n, calls, label);
    assert.equal(loads, calls - 1, label + ': each new try reads the file again');
    assert.deepEqual(toasts, plays ? [] : ['No se pudo reproducir esa canción.'], label);
    assert.equal(els.status.textContent, plays ? 'tono.wav' : '', label);
  }
});

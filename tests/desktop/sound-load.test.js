'use strict';
// Timecode and the recording's sound on a busy machine: CPU-bound processes
// beside the program; for the timecode also the page itself blocked for
// 120 ms of every 250 (where a page-thread audio callback loses blocks).
// The sound comes from a sound server of the test's own: timecode played
// into a null sink whose monitor is the default input, and a tone as music.
const test = require('./lib/runner');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn, execFileSync } = require('node:child_process');
const { launch, tempDir, gridDrawn } = require('./lib/program');
const { waitFor } = require('./lib/net');
const { soundServer } = require('./lib/pulse');
const { ltcSignal } = require('../js/lib/ltcgen');

const FFMPEG = path.join(__dirname, '..', '..', 'resources', 'ffmpeg', 'ffmpeg');
const FFPROBE = path.join(__dirname, '..', '..', 'resources', 'ffmpeg', 'ffprobe');
const RATE = 48000;
// Sound the recording's clock has filled with silence by the time it comes
// (the recorder waits 3 s for sound, and it still has the bridge to cross).
const LATE_MS = 2000;

function wav(file, samples) {
  const data = Buffer.alloc(samples.length * 2);
  samples.forEach((v, i) => data.writeInt16LE(Math.round(Math.max(-1, Math.min(1, v)) * 32767), i * 2));
  const head = Buffer.alloc(44);
  head.write('RIFF', 0); head.writeUInt32LE(36 + data.length, 4); head.write('WAVEfmt ', 8);
  head.writeUInt32LE(16, 16); head.writeUInt16LE(1, 20); head.writeUInt16LE(1, 22); head.writeUInt32LE(RATE, 24);
  head.writeUInt32LE(RATE * 2, 28); head.writeUInt16LE(2, 32); head.writeUInt16LE(16, 34);
  head.write('data', 36); head.writeUInt32LE(data.length, 40);
  fs.writeFileSync(file, Buffer.concat([head, data]));
}

let pulse;
let app;
let dir;
const hogs = [];
test.before(async () => {
  dir = tempDir('trelvix-load-');
  pulse = await soundServer(['room', 'ltc'], { ltcin: 'ltc' });
  app = await launch({ env: { ...pulse.env, GST_AUDIO_SINK: 'pulsesink' } });
  await gridDrawn(app.session);
  // Two busy processes take every idle moment of the machine; niced, so that
  // a machine already loaded (other tests beside this one) is not starved.
  for (let i = 0; i < 2; i++) hogs.push(spawn('nice', ['-n', '10', process.execPath, '-e', 'for (;;) {}'], { stdio: 'ignore' }));
  await app.session.run(() => {
    window.__blocker = setInterval(() => { const end = performance.now() + 120; while (performance.now() < end); }, 250);
    // Every block an audio tap takes goes to the test's observer first:
    // window.__onBlock(ctx, at, chans, wall), set by each test.
    const open = QZBlocks.open;
    QZBlocks.open = (ctx, src, opts, onBlock, ...rest) => open(ctx, src, opts, (at, chans, wall) => {
      if (window.__onBlock) window.__onBlock(ctx, at, chans, wall);
      onBlock(at, chans, wall);
    }, ...rest);
    return true;
  });
});
test.after(async () => {
  for (const h of hogs) h.kill('SIGKILL');
  if (app) await app.close();
  if (pulse) pulse.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

const s = () => app.session;

// A mark fires in the step from the frame before it to its own frame, so
// marks on two frames in a row fire from two steps, one each; were the first
// frame's reading lost, both would fire from the one step that passes them.
test('timecode from a generator fires every mark once, on its frame, and shows no time the code did not carry', async (t) => {
  const fps = 25;
  const start = { h: 0, m: 0, s: 10, f: 0 };
  const count = fps * 6;
  const { samples } = ltcSignal({ fps, rate: RATE, start, count, pad: 0.3, seed: 5 });
  const file = path.join(dir, 'ltc.wav');
  wav(file, samples);
  // Marks on the starting show's layer 1, clips 2 to 5.
  const marks = [['00:00:11:00', 2], ['00:00:11:01', 3], ['00:00:14:24', 4], ['00:00:15:00', 5]];
  const frameOf = (t) => { const [h, m, sec, f] = t.split(':').map(Number); return ((h * 60 + m) * 60 + sec) * fps + f; };
  await s().run((list) => {
    const $ = (id) => document.getElementById(id);
    $('dmxBtn').click();
    for (const [tc, clip] of list) {
      $('cueTc').value = tc;
      $('cueAct').value = 'layer/1/clip/' + clip;
      $('cueAdd').click();
    }
    // Every launch in layer 1 with the step that made it (one observer call
    // per task: each frame is decoded in its own), and every time shown.
    const w = window.__tc = { fired: [], shown: [], steps: 0 };
    new MutationObserver((recs) => {
      w.steps++;
      for (const r of recs) {
        const el = r.target;
        if (el.dataset && el.dataset.l === '0' && el.classList.contains('act') && !(r.oldValue || '').split(' ').includes('act')) {
          w.fired.push([Number(el.dataset.c) + 1, w.steps]);
        }
      }
    }).observe($('grid'), { subtree: true, attributes: true, attributeFilter: ['class'], attributeOldValue: true });
    new MutationObserver(() => w.shown.push($('tcOut').textContent)).observe($('tcOut'), { childList: true, characterData: true, subtree: true });
    // What the reader's input brings: its blocks, their loudest sample, and
    // the audio context, for the message of a reader that shows nothing.
    w.input = { blocks: 0, peak: 0, ctx: null };
    window.__onBlock = (ctx, at, chans) => {
      w.input.ctx = ctx;
      w.input.blocks++;
      for (const v of chans[0]) w.input.peak = Math.max(w.input.peak, Math.abs(v));
    };
    $('ltcBtn').click();
    return true;
  }, marks);
  await waitFor(() => s().execute(() => document.getElementById('ltcBtn').textContent === 'Dejar de leer'), 20000, 'not reading');
  // The input's sound starts reaching the page a while after it opens (seconds
  // on a loaded machine): a short code far from the marks is played until the
  // reader shows it, and the page's record starts once it has gone again.
  const primer = path.join(dir, 'primer.wav');
  wav(primer, ltcSignal({ fps, rate: RATE, start: { h: 0, m: 0, s: 1, f: 0 }, count: fps, pad: 0.1, seed: 9 }).samples);
  const opened = Date.now();
  let heard = false;
  await waitFor(async () => {
    const p = pulse.play('ltc', primer);
    await new Promise((r) => p.on('exit', r));
    heard = await s().execute(() => window.__tc.shown.some((t) => t.startsWith('00:00:01:')));
    return heard;
  }, 60000).catch(() => {});
  assert.ok(heard, `the reader showed no time of a code played for ${Math.round((Date.now() - opened) / 1000)} s: ` +
    JSON.stringify(await s().execute(() => {
      const { blocks, peak, ctx } = window.__tc.input;
      return { shown: window.__tc.shown.slice(-3), toast: document.getElementById('toast').textContent, blocks, peak,
        context: ctx && { state: ctx.state, time: ctx.currentTime, rate: ctx.sampleRate } };
    })));
  await waitFor(() => s().execute(() => document.getElementById('tcOut').textContent === 'sin señal'), 20000, 'the primer goes on');
  await s().execute(() => { Object.assign(window.__tc, { fired: [], shown: [] }); });
  t.diagnostic(`the reader heard its input ${Date.now() - opened} ms after opening it`);
  const player = pulse.play('ltc', file);
  await new Promise((r) => player.on('exit', r));
  // The page may run behind the sound on a busy machine: wait for the last
  // time to show.
  const end = frameOf('00:00:15:00');
  await waitFor(() => s().execute((e) => window.__tc.shown.some((t) => {
    const m = /^(\d\d):(\d\d):(\d\d):(\d\d)$/.exec(t);
    return m && ((Number(m[1]) * 60 + Number(m[2])) * 60 + Number(m[3])) * 25 + Number(m[4]) >= e;
  }), end), 90000, 'the code was not read to its end').catch(() => {});
  const got = await s().execute(() => {
    document.getElementById('ltcBtn').click();
    document.getElementById('dmxX').click();
    const { input, ...seen } = window.__tc;
    return { ...seen, toast: document.getElementById('toast').textContent };
  });
  const label = JSON.stringify(got.fired) + ` (${got.shown.length} times shown, the last ${JSON.stringify(got.shown.slice(-3))}; ` +
    `toast ${JSON.stringify(got.toast)})`;
  // Marks 2 and 3, and 4 and 5, are on two frames in a row. The capture can
  // lose a moment of sound on a busy machine, and with it a frame: the step
  // that passes both marks then fires both, and the grid shows the second.
  // So a first of a pair may be unseen, never a second, and a pair both seen
  // fired from two steps.
  const clips = got.fired.map(([c]) => c);
  const step = (c) => (got.fired.find(([x]) => x === c) || [])[1];
  assert.ok(clips.every((c, i) => i === 0 || c > clips[i - 1]), 'each mark fires once, in order: ' + label);
  assert.ok([3, 5].every((c) => clips.includes(c)), 'every mark fires: ' + label);
  for (const [a, b] of [[2, 3], [4, 5]]) {
    if (clips.includes(a)) assert.ok(step(a) < step(b), 'each mark from its own frame: ' + label);
  }
  // A page running behind the sound may still show the primer's last times
  // before the code's.
  const times = got.shown.filter((t) => /^\d\d:\d\d:\d\d:\d\d$/.test(t)).map(frameOf);
  while (times.length && times[0] >= frameOf('00:00:01:00') && times[0] < frameOf('00:00:02:00')) times.shift();
  const first = frameOf('00:00:10:00');
  for (let i = 0; i < times.length; i++) {
    assert.ok(times[i] >= first && times[i] < first + count && (i === 0 || times[i] >= times[i - 1]), 'a false time: ' + got.shown.join(' '));
  }
});

// The tone comes in through the live input: the media element's own loading
// of a music file stalls now and then under this load (its data arrives on
// the page's thread), which is not what this test is about.
test('a recording of a tone has both tracks of one length and no silent gap inside', async () => {
  const tone = path.join(dir, 'tono.wav');
  wav(tone, Float32Array.from({ length: RATE * 60 }, (_, i) => 0.5 * Math.sin((2 * Math.PI * 440 * i) / RATE)));
  const target = path.join(dir, 'grab.mp4');
  // The recorder takes its sound through the page: a page blocked half the
  // time besides drawing falls seconds behind on a two-core machine, which
  // the recorder answers with silence by design. The busy processes stay.
  await s().execute(() => clearInterval(window.__blocker));
  pulse.play('ltc', tone);
  await s().execute((out) => {
    QZB.T.dialog.save = async () => out;
    document.getElementById('toast').textContent = '';
    document.getElementById('micBtn').click();
  }, target);
  await waitFor(() => s().execute(() => document.getElementById('status').textContent === 'entrada de audio en vivo'), 60000,
    'the live input does not open').catch(async (e) => {
    throw new Error(e.message + ': ' + JSON.stringify(await s().execute(() => [document.getElementById('toast').textContent,
      document.getElementById('status').textContent])));
  });
  // What the recorder's input brings, as it comes: the time of tone in it
  // and its silent runs of 40 ms or more. The capture itself can fall silent
  // for a moment on a starved machine; that silence is in the input and may
  // be in the file, where the recorder must add none of its own.
  await s().execute((LATE_MS) => {
    const w = window.__rec = { loudMs: 0, runs: [], quiet: 0, first: null, last: null, rate: 0, lateMs: 0, lag: 0 };
    window.__onBlock = (ctx, at, chans, wall) => {
      const rate = w.rate = ctx.sampleRate;
      // The audio thread's sample clock against the wall clock: a starved
      // audio thread renders less than the time that passed. (Blocks lost on
      // their way to the page would not count: their samples are numbered.)
      w.last = { at, wall };
      if (w.first === null) w.first = w.last;
      // Sound that reaches the page seconds after it was heard comes too late
      // for the recording's clock, which then has silence in its place.
      const lag = Date.now() - wall;
      w.lag = Math.max(w.lag, lag);
      if (lag >= LATE_MS) w.lateMs += (chans[0].length / rate) * 1000;
      for (const v of chans[0]) {
        if (Math.abs(v) < 2000 / 32768) { w.quiet++; continue; }
        if (w.quiet >= rate * 0.04) w.runs.push(Math.round((w.quiet / rate) * 1000));
        w.quiet = 0;
        w.loudMs += 1000 / rate;
      }
    };
    document.getElementById('recBtn').click();
  }, LATE_MS);
  await waitFor(() => s().execute(() => document.getElementById('recBtn').classList.contains('on')), 20000, 'not recording');
  // Six seconds of tone reach the recorder, however late the input starts.
  await waitFor(() => s().execute(() => window.__rec.loudMs >= 6000), 60000, 'the tone did not reach the recorder');
  const { runs: input, lostMs, lateMs, lag } = await s().execute(() => {
    document.getElementById('recBtn').click();
    const w = window.__rec;
    const rendered = ((w.last.at - w.first.at) / w.rate) * 1000;
    return { runs: w.runs.slice(), lostMs: Math.max(0, Math.round(w.last.wall - w.first.wall - rendered)),
      lateMs: Math.round(w.lateMs), lag: w.lag };
  });
  let toast = '';
  await waitFor(async () => (toast = await s().execute(() => document.getElementById('toast').textContent)) === 'Grabación guardada.',
    60000).catch(() => assert.fail('not saved: ' + toast));
  const probe = JSON.parse(execFileSync(FFPROBE, ['-v', 'error', '-show_entries', 'stream=codec_type,duration', '-of', 'json',
    target]).toString());
  const dur = (kind) => Number(probe.streams.find((x) => x.codec_type === kind).duration);
  const [video, audio] = [dur('video'), dur('audio')];
  assert.ok(video >= 5.5, `video ${video} s`);  // the stop comes late on a busy machine, never early
  assert.ok(Math.abs(audio - video) <= 0.5, `audio ${audio} s, video ${video} s`);
  // The tone's loudness in 20 ms steps, from the first sound (the sound's way
  // into the recording takes a moment to start) to the last half second.
  const raw = execFileSync(FFMPEG, ['-v', 'error', '-i', target, '-map', '0:a', '-ac', '1', '-ar', String(RATE), '-f', 's16le',
    'pipe:1'], { maxBuffer: 1 << 26 });
  const step = RATE / 50;
  const loud = (at) => {
    let peak = 0;
    for (let i = at; i < at + step; i++) peak = Math.max(peak, Math.abs(raw.readInt16LE(i * 2)));
    return peak >= 2000;
  };
  const endAt = raw.length / 2 - RATE / 2;
  let from = 0;
  while (from + step <= endAt && !loud(from)) from += step;
  assert.ok(from < endAt - 3 * RATE, `the tone starts at ${from / RATE} s of ${audio} s`);
  const quiet = [];
  for (let at = from; at + step <= endAt; at += step) {
    if (loud(at)) continue;
    const t = Math.round((at / RATE) * 100) / 100;
    const run = quiet[quiet.length - 1];
    if (run && Math.abs(run[1] - t) < 0.001) run[1] = Math.round((t + 0.02) * 100) / 100;
    else quiet.push([t, Math.round((t + 0.02) * 100) / 100]);
  }
  // A lost block of the recording's sound (4096 samples, 85 ms) leaves at
  // least three whole quiet steps. The file's silence must be what the input
  // brought: its own silent runs, the time its audio thread did not render
  // (sound that never was becomes silence at its place), and sound the page
  // took seconds late (a page that far behind; never on CI's machine).
  const silentMs = Math.round(quiet.filter(([a, b]) => b - a >= 0.06 - 1e-9).reduce((n, [a, b]) => n + (b - a), 0) * 1000);
  const broughtMs = input.reduce((n, q) => n + q, 0) + lostMs + lateMs;
  assert.ok(silentMs <= broughtMs + 60, `${silentMs} ms silent in the file, ${broughtMs} ms in the input (audio ${audio} s, ` +
    `video ${video} s; quiet runs ${JSON.stringify(quiet)}; the input's silences in ms ${JSON.stringify(input)}, ` +
    `not rendered ${lostMs} ms, taken ${LATE_MS / 1000} s late or more ${lateMs} ms, the most late ${lag} ms)`);
});

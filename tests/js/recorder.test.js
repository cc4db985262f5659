'use strict';
// The desktop recorder stand-in against a recording bridge: what it asks of
// the native side, in which order its pieces and its stop arrive.
const test = require('node:test');
const assert = require('node:assert/strict');
const R = require('../../src/recorder.js');

const tick = () => new Promise((r) => setImmediate(r));

// A page without workers or sound: pictures are encoded on the page's canvas.
function rig({ answers = {}, extra = {}, sound = false, blocks } = {}) {
  const calls = [];
  const timers = [];
  const drawn = [];
  const win = {
    Blob,
    setTimeout: (fn, ms) => { timers.push({ fn, ms }); return timers.length; },
    clearTimeout: (id) => { timers[id - 1].fn = () => assert.fail('a cleared timer ran'); },
    document: {
      createElement: () => ({
        getContext: () => ({ drawImage: (src, x, y, w, h) => drawn.push([w, h]) }),
        toBlob: (cb, type, q) => cb(new Blob([new Uint8Array([0xff, 0xd8, q * 100])], { type })),
      }),
    },
  };
  Object.assign(win, extra);
  const bridge = {
    invoke: async (cmd, args, opts) => {
      const h = (opts && opts.headers) || {};
      const call = { cmd, args: args instanceof Uint8Array ? [...args] : args, at: h['x-at'], ...('x-sample' in h ? { sample: h['x-sample'] } : {}) };
      if (opts && opts.headers) Object.defineProperty(call, 'headers', { value: opts.headers });
      calls.push(call);
      const a = answers[cmd];
      if (typeof a === 'function') return a();
      return a === undefined ? null : a;
    },
  };
  const canvas = { width: 1280, height: 720 };
  const stream = { getVideoTracks: () => [{ canvas }], getAudioTracks: () => (sound ? [{ kind: 'audio' }] : []) };
  let clock = 1000;
  const rec = new R(stream, { mimeType: 'video/mp4', videoBitsPerSecond: 8000000, win, bridge, blocks, now: () => clock });
  const events = [];
  rec.ondataavailable = (e) => events.push(['data', e.data]);
  rec.onstop = () => events.push(['stop']);
  rec.onerror = (e) => events.push(['error', e.error.message]);
  return { rec, calls, timers, drawn, events, setClock: (t) => { clock = t; } };
}

test('the MP4 types are offered, no others', () => {
  const rows = [
    ['video/mp4;codecs=avc1.42E028,mp4a.40.2', true],
    ['video/mp4', true],
    ['video/webm;codecs=vp9,opus', false],
    ['video/webm', false],
    ['video/mp4x', false],
  ];
  for (const [m, want] of rows) assert.equal(R.isTypeSupported(m), want, m);
});

test('frames go one at a time at most 30 a second with their times; pieces come per slice and the last before the stop', async () => {
  const pieces = [new Uint8Array([1, 2, 3]), new Uint8Array(0)];
  const { rec, calls, timers, drawn, events, setClock } = rig({
    answers: { rec_take: () => pieces.shift(), rec_stop: new Uint8Array([9, 9]) },
  });
  await rec.start(1000);
  assert.deepEqual(calls[0], { cmd: 'rec_start', args: { bits: 8000000, rate: 0 }, at: undefined });
  assert.deepEqual(timers.map((t) => t.ms), [1000]);
  rec.frame(1000);
  rec.frame(1040);  // the first is still on its way
  await tick();
  rec.frame(1010);  // too soon after the first
  rec.frame(1040);
  await tick();
  rec.frame(1070);  // 30 ms on: a 30 a second frame a little early
  await tick();
  const frames = calls.filter((c) => c.cmd === 'rec_frame');
  assert.deepEqual(frames.map((c) => c.at), ['0', '40', '70']);
  assert.deepEqual(frames[0].args, [0xff, 0xd8, 90]);
  assert.deepEqual(drawn[0], [960, 540], 'encoded on the page at most 960 wide');
  timers[0].fn();
  await tick();
  timers[1].fn();  // an empty take gives no piece, and is tried again soon
  await tick();
  assert.deepEqual(timers.map((t) => t.ms), [1000, 1000, 200]);
  setClock(3000);
  rec.stop();
  rec.stop();
  for (let i = 0; i < 5; i++) await tick();
  assert.deepEqual(events.map((e) => e[0]), ['data', 'data', 'stop']);
  assert.deepEqual([...new Uint8Array(await events[1][1].arrayBuffer())], [9, 9]);
  assert.equal(events[0][1].type, 'video/mp4');
  assert.deepEqual(calls.map((c) => c.cmd).filter((c) => c !== 'rec_frame'), ['rec_start', 'rec_take', 'rec_take', 'rec_stop']);
  assert.equal(calls.at(-1).at, '2000', 'the stop says how long the recording ran');
  rec.frame(3100);
  await tick();
  assert.equal(calls.filter((c) => c.cmd === 'rec_frame').length, 3, 'no frames after the stop');
});

test('a piece time under 100 ms is raised to 100 ms; none gives one second', async () => {
  for (const [asked, ms] of [[10, 100], [100, 100], [undefined, 1000]]) {
    const { rec, timers } = rig();
    await rec.start(asked);
    assert.deepEqual(timers.map((t) => t.ms), [ms], String(asked));
  }
});

test('a refused start rejects with the native text; a failed take is reported once', async () => {
  const bad = rig({ answers: { rec_start: () => Promise.reject('No se encontró el convertidor de video (ffmpeg). Reinstala Trelvix.') } });
  await assert.rejects(bad.rec.start(1000), { message: 'No se encontró el convertidor de video (ffmpeg). Reinstala Trelvix.' });
  assert.equal(bad.rec.state, 'inactive');
  assert.equal(bad.timers.length, 0);

  const { rec, timers, events } = rig({ answers: { rec_take: () => Promise.reject('El convertidor de video se detuvo. x') } });
  await rec.start(1000);
  timers[0].fn();
  await tick();
  assert.equal(timers.length, 1, 'no more takes after a failed one');
  rec.stop();
  for (let i = 0; i < 5; i++) await tick();
  assert.deepEqual(events, [['error', 'El convertidor de video se detuvo. x'], ['stop']]);
});

test('sound becomes interleaved 16-bit stereo; mono is doubled and peaks are clipped', () => {
  const b = R.pcm16(new Float32Array([-1, 0, 1, 0.5, 2]), null);
  const v = new DataView(b.buffer);
  const got = [];
  for (let i = 0; i < b.length; i += 2) got.push(v.getInt16(i, true));
  assert.deepEqual(got, [-32768, -32768, 0, 0, 32767, 32767, 16383, 16383, 32767, 32767]);
  const st = new DataView(R.pcm16(new Float32Array([1]), new Float32Array([-1])).buffer);
  assert.deepEqual([st.getInt16(0, true), st.getInt16(2, true)], [32767, -32768]);
});

// Blocks of 4096 at 48 kHz from a context whose sample clock started 100000
// samples before the recording's t0 (1000 ms): block k is complete at wall
// 1000 + (k + 1) × 4096 / 48 ms.
const RATE = 48000;
const wallOf = (k, speed = 1) => 1000 + ((k + 1) * 4096 * 1000) / RATE / speed;

test('the sound clock: unbroken blocks follow each other, a gap or a lasting drift goes by the wall clock', () => {
  const run = (walls, numbers = walls.map((_, k) => k)) => {
    const place = R.soundClock(RATE, 1000);
    return walls.map((wall, i) => place(100000 + numbers[i] * 4096, 4096, wall));
  };
  const k = (n) => Array.from({ length: n }, (_, i) => i);
  const steps = (n) => k(n).map((i) => i * 4096);
  // Steady, and rendered up to 0.7 s late (a starved audio thread that
  // catches up): the sound's own clock.
  assert.deepEqual(run(k(3).map((i) => wallOf(i))), steps(3));
  assert.deepEqual(run(k(30).map((i) => wallOf(i) + (i > 3 && i < 12 ? 700 - 80 * (i - 4) : 0))), steps(30));
  // Two blocks lost: the next where the wall clock has it.
  assert.deepEqual(run([0, 3, 4].map((i) => wallOf(i)), [0, 3, 4]), [0, 12288, 16384]);
  // Before the start.
  assert.deepEqual(run([wallOf(-3)], [-3]), [-12288]);
  // A clock twice as fast as the wall clock is set back once half a second
  // (24000 samples) ahead of it.
  const fast = run(k(14).map((i) => wallOf(i, 2)));
  assert.deepEqual(fast.slice(0, 12), k(12).map((i) => i * 4096 - 2048));
  assert.equal(fast[12], Math.round(((wallOf(12, 2) - 1000) * RATE) / 1000) - 4096);
  // A context that lost a second without a gap in its numbers moves up by
  // that second once it has stayed behind for two seconds of sound (each
  // judged from the 24 blocks after the last judgement).
  const lost = run(k(50).map((i) => wallOf(i) + (i >= 5 ? 1000 : 0)));
  assert.deepEqual(lost.slice(0, 48), steps(48));
  assert.deepEqual(lost.slice(48), [48 * 4096 + 48000, 49 * 4096 + 48000]);
});

test('sound is sent as unbroken quarter-second pieces with their place; a gap starts a new piece', async () => {
  let onBlock = null;
  let stopped = 0;
  const blocks = {
    open: async (ctx, src, opts, fn) => { onBlock = fn; assert.deepEqual(opts, { size: 4096, channels: 2 }); return { stop: () => stopped++ }; },
  };
  let closed = 0;
  class AudioContext {
    constructor() { this.sampleRate = RATE; this.state = 'running'; }
    createMediaStreamSource() { return {}; }
    close() { closed++; }
  }
  const { rec, calls, setClock, events } = rig({ sound: true, blocks, extra: { AudioContext, MediaStream: class {} } });
  const block = (k, v = 0.5) => onBlock(100000 + k * 4096, [new Float32Array(4096).fill(v), new Float32Array(4096).fill(-v)], wallOf(k));
  await rec.start(1000);
  assert.deepEqual(calls[0].args, { bits: 8000000, rate: RATE });
  block(-1); // wholly before the start
  for (const k of [0, 1]) block(k);
  assert.equal(calls.length, 1, 'less than a quarter second waits');
  block(2);
  block(5); // 3 and 4 lost
  setClock(wallOf(6));
  rec.stop();
  // A busy page: the blocks up to the stop come after it, and are waited for.
  for (let i = 0; i < 5; i++) await tick();
  assert.deepEqual(events, []);
  block(6);
  block(7); // complete after the stop: all before it are in
  for (let i = 0; i < 5; i++) await tick();
  const sent = calls.filter((c) => c.cmd === 'rec_sound');
  assert.deepEqual(sent.map((c) => [c.sample, c.args.length / 4]), [['0', 12288], ['20480', 8192]]);
  const v = new DataView(Uint8Array.from(sent[0].args).buffer);
  assert.deepEqual([v.getInt16(0, true), v.getInt16(2, true)], [16383, -16384]);
  assert.deepEqual([stopped, closed], [1, 1], 'the sound is taken apart at the stop');

  const quiet = rig({ sound: true, blocks: { open: async () => { throw new Error('no'); } }, extra: { AudioContext, MediaStream: class {} } });
  await quiet.rec.start(1000);
  assert.deepEqual(quiet.calls[0].args, { bits: 8000000, rate: 0 }, 'without a way to take the sound, the picture alone');
});

test('sound waiting behind a slow bridge goes in one call, a gap starting the next', async () => {
  let onBlock;
  const blocks = { open: async (ctx, src, opts, fn) => { onBlock = fn; return { stop() {} }; } };
  class AudioContext {
    constructor() { this.sampleRate = RATE; this.state = 'running'; }
    createMediaStreamSource() { return {}; }
    close() {}
  }
  let release;
  const held = new Promise((r) => { release = r; });
  let first = true;
  const answers = { rec_sound: () => (first ? ((first = false), held) : null) };
  const { rec, calls } = rig({ sound: true, blocks, answers, extra: { AudioContext, MediaStream: class {} } });
  const block = (k) => onBlock(100000 + k * 4096, [new Float32Array(4096).fill(0.5), new Float32Array(4096).fill(-0.5)], wallOf(k));
  await rec.start(1000);
  for (let k = 0; k < 9; k++) block(k);  // three pieces; the first call hangs
  for (let k = 12; k < 15; k++) block(k);  // 9 to 11 lost
  await tick();
  const sent = () => calls.filter((c) => c.cmd === 'rec_sound').map((c) => [c.sample, c.args.length / 4]);
  assert.deepEqual(sent(), [['0', 12288]], 'one call at a time');
  release();
  for (let i = 0; i < 5; i++) await tick();
  assert.deepEqual(sent(), [['0', 12288], ['12288', 24576], ['49152', 12288]]);
});

test('a worker that cannot encode is dropped and the page encodes instead', async () => {
  class Worker {
    postMessage() { setImmediate(() => this.onmessage({ data: { error: 'OffscreenCanvas sin 2d' } })); }
    terminate() { this.ended = true; }
  }
  const { rec, calls } = rig({
    extra: { Worker, OffscreenCanvas: class {}, createImageBitmap: async () => ({}), URL: { createObjectURL: () => 'blob:x', revokeObjectURL() {} } },
  });
  await rec.start(1000);
  rec.frame(1000);
  for (let i = 0; i < 3; i++) await tick();
  rec.frame(1100);
  for (let i = 0; i < 3; i++) await tick();
  const frames = calls.filter((c) => c.cmd === 'rec_frame');
  assert.deepEqual(frames.map((c) => c.at), ['100']);
  assert.deepEqual(frames[0].args.slice(0, 2), [0xff, 0xd8]);
});

test('H.264 units: lengths become start codes, a key unit gets its parameter sets, anything else is refused', () => {
  const avcC = Uint8Array.of(1, 0x42, 0xc0, 0x1f, 0xff, 0xe1, 0, 2, 0x67, 0xaa, 1, 0, 2, 0x68, 0xbb);
  const rows = [
    // [chunk, description, expected]
    [[0, 0, 0, 2, 0x65, 1, 0, 0, 0, 1, 0x06], null, [0, 0, 0, 1, 0x65, 1, 0, 0, 0, 1, 0x06]],
    [[0, 0, 0, 2, 0x65, 1], avcC, [0, 0, 0, 1, 0x67, 0xaa, 0, 0, 0, 1, 0x68, 0xbb, 0, 0, 0, 1, 0x65, 1]],
    [[0, 0, 0, 3, 0x67, 0xaa, 0xab, 0, 0, 0, 2, 0x65, 1], avcC, [0, 0, 0, 1, 0x67, 0xaa, 0xab, 0, 0, 0, 1, 0x65, 1]],
    [[0, 0, 0, 2, 0x41, 1], avcC, [0, 0, 0, 1, 0x41, 1]],
    [[0, 0, 1, 0x41, 9], null, [0, 0, 1, 0x41, 9]],
    [[0, 0, 0, 9, 0x41, 1], null, null],
  ];
  for (const [chunk, desc, want] of rows) {
    const got = R.annexB(Uint8Array.from(chunk), desc);
    assert.deepEqual(got && [...got], want, JSON.stringify(chunk));
  }
  const codecs = [[1280, 720, 'avc1.42E01F'], [1920, 1080, 'avc1.42E028'], [3840, 2160, 'avc1.42E033'], [7680, 4320, 'avc1.42E03C']];
  for (const [w, h, c] of codecs) assert.equal(R.codecFor(w, h), c, `${w}x${h}`);
});

// A web view with an H.264 encoder: each picture keeps its own time, the
// units reach the native side in order with their sizes and times, and the
// converter only muxes.
test('with an encoder, pictures keep their times, a lagging encoder loses frames not memory, and the stop pads and flushes first', async () => {
  const encoded = [];
  let queue = 0;
  let supported = true;
  const frames = new Set();
  class VideoFrame {
    constructor(src, o) { this.src = src; this.timestamp = o.timestamp; frames.add(this); }
    close() { frames.delete(this); }
  }
  class VideoEncoder {
    static async isConfigSupported(c) { return { supported: supported && c.codec === 'avc1.42E01F' && c.avc.format === 'annexb', config: c }; }
    constructor(o) { this.o = o; this.state = 'unconfigured'; }
    get encodeQueueSize() { return queue; }
    configure(c) { this.c = c; this.state = 'configured'; }
    encode(f, opt) {
      const key = !!(opt && opt.keyFrame);
      encoded.push([f.timestamp / 1000, key, f.src instanceof VideoFrame ? 'copy' : 'canvas']);
      // Length-prefixed, as this web view gives them whatever was asked.
      const body = key ? [0, 0, 0, 2, 0x67, 1, 0, 0, 0, 2, 0x65, 1] : [0, 0, 0, 2, 0x41, 1];
      const ts = f.timestamp;
      setImmediate(() => this.o.output({ type: key ? 'key' : 'delta', timestamp: ts, byteLength: body.length,
        copyTo: (b) => b.set(body) }, {}));
    }
    async flush() { await tick(); }
    close() { this.state = 'closed'; }
  }
  let answer;
  const held = new Promise((r) => { answer = r; });
  const { rec, calls, events, setClock } = rig({ extra: { VideoEncoder, VideoFrame },
    answers: { rec_stop: new Uint8Array([7]), rec_unit: () => held } });
  await rec.start(1000);
  assert.deepEqual(calls[0].args, { bits: 8000000, rate: 0, video: 'h264' });
  rec.frame(1000);  // the first picture, a key one
  rec.frame(1020);  // faster than 30 a second: left out
  rec.frame(1100);
  queue = 3;
  rec.frame(1140);  // the encoder is behind: dropped
  queue = 0;
  rec.frame(1500);
  rec.frame(2000);  // a second after the last key picture
  for (let i = 0; i < 6; i++) await tick();
  answer(null);  // the first call comes back only now
  for (let i = 0; i < 3; i++) await tick();
  assert.deepEqual(encoded, [[0, true, 'canvas'], [100, false, 'canvas'], [500, false, 'canvas'], [1000, true, 'canvas']]);
  const units = calls.filter((c) => c.cmd === 'rec_unit');
  assert.equal(units[0].args.slice(0, 4).join(), '0,0,0,1', 'Annex B');
  const sent = units.map((u) => [u.headers['x-len'], u.headers['x-at']]);
  assert.deepEqual(sent, [['12', '0.0'], ['6,6,12', '100.0,500.0,1000.0']], 'units that waited go together');
  assert.equal(calls.filter((c) => c.cmd === 'rec_frame').length, 0, 'no JPEG frames');
  setClock(2300);  // the last picture lasts until the stop
  rec.stop();
  for (let i = 0; i < 10; i++) await tick();
  assert.deepEqual(encoded.at(-1), [1266.667, false, 'copy']);
  const cmds = calls.map((c) => c.cmd);
  assert.ok(cmds.lastIndexOf('rec_unit') < cmds.indexOf('rec_stop'), 'the stop waits for every unit');
  assert.deepEqual(events.map((e) => e[0]), ['data', 'stop']);
  assert.equal(frames.size, 0, 'every frame is closed');

  supported = false;
  class Refusing extends VideoEncoder {}  // answers are kept per encoder
  const jpeg = rig({ extra: { VideoEncoder: Refusing, VideoFrame } });
  await jpeg.rec.start(1000);
  assert.deepEqual(jpeg.calls[0].args, { bits: 8000000, rate: 0 }, 'a refused configuration records JPEG frames');
});

'use strict';
// The desktop recorder stand-in against a recording bridge: what it asks of
// the native side, in which order its pieces and its stop arrive.
const test = require('node:test');
const assert = require('node:assert/strict');
const R = require('../../src/recorder.js');

const tick = () => new Promise((r) => setImmediate(r));

// A page without workers or sound: pictures are encoded on the page's canvas.
function rig({ answers = {}, extra = {}, sound = false } = {}) {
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
      const call = { cmd, args: args instanceof Uint8Array ? [...args] : args, at: opts && opts.headers && opts.headers['x-at'] };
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
  const rec = new R(stream, { mimeType: 'video/mp4', videoBitsPerSecond: 8000000, win, bridge, now: () => clock });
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
  const frames = calls.filter((c) => c.cmd === 'rec_frame');
  assert.deepEqual(frames.map((c) => c.at), ['0', '40']);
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
  assert.equal(calls.filter((c) => c.cmd === 'rec_frame').length, 2, 'no frames after the stop');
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
});

test('sound goes as quarter-second blocks at the context rate; a recorder without sound nodes records the picture', async () => {
  let proc = null;
  let closed = 0;
  class AudioContext {
    constructor() { this.sampleRate = 48000; this.state = 'running'; }
    createMediaStreamSource() { return { connect() {}, disconnect() {} }; }
    createScriptProcessor() { proc = { connect() {}, disconnect() {} }; return proc; }
    get destination() { return {}; }
    close() { closed++; }
  }
  const { rec, calls } = rig({ sound: true, extra: { AudioContext, MediaStream: class { constructor(t) { this.t = t; } } } });
  await rec.start(1000);
  assert.deepEqual(calls[0].args, { bits: 8000000, rate: 48000 });
  const block = (n, v) => ({ inputBuffer: { numberOfChannels: 2, getChannelData: () => new Float32Array(n).fill(v) } });
  proc.onaudioprocess(block(8192, 0.5));
  assert.equal(calls.length, 1, 'less than a quarter second waits');
  proc.onaudioprocess(block(8192, 0.5));
  await tick();
  const sent = calls.filter((c) => c.cmd === 'rec_sound');
  assert.deepEqual(sent.map((c) => c.args.length), [16384 * 4]);
  rec.stop();
  for (let i = 0; i < 5; i++) await tick();
  assert.equal(closed, 1, 'the sound context is closed at the stop');

  class Broken extends AudioContext { createScriptProcessor() { throw new Error('no'); } }
  const quiet = rig({ sound: true, extra: { AudioContext: Broken, MediaStream: class {} } });
  await quiet.rec.start(1000);
  assert.deepEqual(quiet.calls[0].args, { bits: 8000000, rate: 0 });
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

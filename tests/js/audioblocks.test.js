'use strict';
// The audio-thread block collector, run in a stand-in of the worklet scope,
// and the page side that wires it (or its stand-in) into a context.
const test = require('node:test');
const assert = require('node:assert/strict');
const vm = require('node:vm');
const B = require('../../src/audioblocks.js');

// The worklet scope: one processor class registered, a frame clock, a port.
function scope() {
  const posted = [];
  const sc = {
    Float32Array, Date, Math,
    currentFrame: 0,
    AudioWorkletProcessor: class { constructor() { this.port = { postMessage: (m) => posted.push(m), onmessage: null }; } },
    registerProcessor(name, cls) { sc.registered = [name, cls]; },
  };
  vm.createContext(sc);
  vm.runInContext('(' + B.collector.toString() + ')();', sc);
  return { sc, posted };
}

const quantum = (ch, from) => Array.from({ length: ch }, (_, c) => Float32Array.from({ length: 128 }, (_, i) => from + i + c * 0.5));

test('blocks of the asked size, numbered by their first sample, mono spread to every channel, silence without input', () => {
  const rows = [
    // [size, channels, input channels per quantum]
    [1024, 1, 1],
    [4096, 2, 2],
    [4096, 2, 1],
    [300, 1, 1], // not a multiple of the quantum
  ];
  for (const [size, channels, inCh] of rows) {
    const { sc, posted } = scope();
    const [name, Cls] = sc.registered;
    assert.equal(name, B.NAME);
    const p = new Cls({ processorOptions: { size, channels } });
    const quanta = Math.ceil((size * 3) / 128);
    for (let q = 0; q < quanta; q++) {
      sc.currentFrame = 5000 + q * 128;
      assert.equal(p.process([quantum(inCh, q * 128)]), true);
    }
    const label = `${size} × ${channels} from ${inCh}`;
    assert.equal(posted.length, Math.floor((quanta * 128) / size), label);
    posted.forEach((m, k) => {
      assert.equal(m.at, 5000 + k * size, label);
      assert.equal(m.chans.length, channels, label);
      for (let c = 0; c < channels; c++) {
        const ch = m.chans[c];
        assert.equal(ch.length, size, label);
        const off = inCh > 1 ? c * 0.5 : 0;
        assert.deepEqual([ch[0], ch[size - 1]], [k * size + off, k * size + size - 1 + off], label);
      }
      assert.ok(Math.abs(m.wall - Date.now()) < 5000);
    });
  }
  const { sc, posted } = scope();
  const p = new sc.registered[1]({ processorOptions: { size: 256, channels: 1 } });
  p.process([[]]);
  p.process([[]]);
  assert.deepEqual([posted.length, [...posted[0].chans[0]].every((v) => v === 0)], [1, true]);
  p.port.onmessage({ data: 'stop' });
  assert.equal(p.process([[]]), false, 'a stopped collector ends');
});

// A context with or without worklets; records what is wired.
function context(worklet) {
  const wires = [];
  const node = (name) => ({ name, connect: (to) => wires.push([name, to.name]), disconnect: () => wires.push([name, '-']) });
  const ctx = {
    sampleRate: 48000,
    destination: { name: 'out' },
    createGain: () => Object.assign(node('mute'), { gain: { value: 1 } }),
    createScriptProcessor: (size, a, b) => Object.assign(node('script'), { args: [size, a, b] }),
  };
  const win = { URL: { createObjectURL: () => 'blob:x', revokeObjectURL() {} }, Blob: class { constructor(p) { this.p = p; } } };
  if (worklet) {
    ctx.audioWorklet = { addModule: async (url) => { ctx.loaded = (ctx.loaded || 0) + 1; return url; } };
    win.AudioWorkletNode = class {
      constructor(c, name, o) {
        Object.assign(this, node('worklet'), { kind: name, o });
        this.port = { posted: [], postMessage: (m) => this.port.posted.push(m) };
        ctx.made = this;
      }
    };
  }
  return { ctx, win, wires, source: node('source') };
}

test('open: the worklet once per context, source into it, into a silent gain; stop takes it all apart', async () => {
  const { ctx, win, wires, source } = context(true);
  const got = [];
  const tap = await B.open(ctx, source, { size: 1024, channels: 1 }, (...a) => got.push(a), win);
  const w = ctx.made;
  assert.equal(w.kind, B.NAME);
  assert.deepEqual([w.o.channelCount, w.o.channelCountMode, w.o.channelInterpretation, w.o.processorOptions],
    [1, 'explicit', 'speakers', { size: 1024, channels: 1 }]);
  assert.deepEqual(wires, [['source', 'worklet'], ['worklet', 'mute'], ['mute', 'out']]);
  w.port.onmessage({ data: { at: 2048, chans: ['c'], wall: 7 } });
  assert.deepEqual(got, [[2048, ['c'], 7]]);
  // `first`: the source's first channel as it is, never a mix of its channels.
  await B.open(ctx, source, { size: 1024, channels: 1, first: true }, () => {}, win);
  assert.equal(ctx.made.o.channelInterpretation, 'discrete');
  await B.open(ctx, source, { size: 4096, channels: 2 }, () => {}, win);
  assert.equal(ctx.loaded, 1);
  wires.length = 0;
  tap.stop();
  assert.deepEqual(wires.map((x) => x[1]), ['-', '-', '-']);
  assert.deepEqual(w.port.posted, ['stop']);
});

test('open without worklets: a script-processing node whose blocks are placed by their playback time', async () => {
  const { ctx, win, source } = context(false);
  let sp = null;
  const make = ctx.createScriptProcessor;
  ctx.createScriptProcessor = (...a) => (sp = make(...a));
  const got = [];
  await B.open(ctx, source, { size: 4096, channels: 2 }, (at, chans) => got.push([at, chans.map((x) => x[0])]), win);
  assert.deepEqual([sp.args, sp.channelInterpretation], [[4096, 2, 2], 'speakers']);
  const block = (t, ch) => ({ playbackTime: t, inputBuffer: { numberOfChannels: ch, getChannelData: (c) => new Float32Array(4096).fill(c + 1) } });
  sp.onaudioprocess(block(1, 1)); // a mono input fills both channels
  sp.onaudioprocess(block(1 + (2 * 4096) / 48000, 2)); // one block missed
  assert.deepEqual(got, [[48000, [1, 1]], [48000 + 8192, [1, 2]]]);
});

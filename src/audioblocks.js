/* QZBlocks: an audio source cut into blocks of a fixed size, each handed to
 * the page whole and numbered by its first sample. The blocks are collected
 * on the audio thread (an AudioWorklet), so a busy page receives them late but
 * never loses one; only where no worklet exists does a script-processing node
 * stand in, and its lost blocks show as gaps in the numbering.
 *
 * QZBlocks.open(ctx, source, { size, channels, first }, onBlock) -> Promise<{ stop() }>
 *   onBlock(at, chans, wall): `at` the context's index of the block's first
 *   sample, `chans` one Float32Array of `size` samples per channel (a mono
 *   source fills every channel; more channels than asked are mixed down, or
 *   with `first` the source's first `channels` are taken as they are and the
 *   rest left out), `wall` the time in ms since the epoch when the block was
 *   complete.
 * QZBlocks.collector: the worklet's code, a function run in the worklet scope.
 */
(function (G) {
  'use strict';

  const NAME = 'qz-blocks';

  // Runs in the audio worklet's scope, where AudioWorkletProcessor,
  // registerProcessor and currentFrame are globals.
  function collector() {
    class Blocks extends AudioWorkletProcessor {
      constructor(options) {
        super();
        const o = (options && options.processorOptions) || {};
        this.size = o.size;
        this.channels = o.channels;
        this.fill = 0;
        this.at = 0;
        this.on = true;
        this.fresh();
        this.port.onmessage = () => { this.on = false; };
      }

      fresh() {
        this.bufs = [];
        for (let c = 0; c < this.channels; c++) this.bufs.push(new Float32Array(this.size));
      }

      process(inputs) {
        if (!this.on) return false;
        const input = inputs[0] || [];
        // No input connected yet: the quantum counts as silence.
        const n = input.length ? input[0].length : 128;
        for (let i = 0; i < n;) {
          if (this.fill === 0) this.at = currentFrame + i;
          const take = Math.min(n - i, this.size - this.fill);
          for (let c = 0; c < this.channels && input.length; c++) {
            this.bufs[c].set(input[Math.min(c, input.length - 1)].subarray(i, i + take), this.fill);
          }
          this.fill += take;
          i += take;
          if (this.fill === this.size) {
            // The buffers change hands: new ones for the next block.
            this.port.postMessage({ at: this.at, wall: Date.now(), chans: this.bufs }, this.bufs.map((b) => b.buffer));
            this.fresh();
            this.fill = 0;
          }
        }
        return true;
      }
    }
    registerProcessor('qz-blocks', Blocks);
  }

  // One module per context, loaded once.
  const loaded = new WeakMap();

  function load(ctx, win) {
    let p = loaded.get(ctx);
    if (!p) {
      const url = win.URL.createObjectURL(new win.Blob(['(' + collector.toString() + ')();'], { type: 'text/javascript' }));
      p = ctx.audioWorklet.addModule(url).finally(() => win.URL.revokeObjectURL(url));
      loaded.set(ctx, p);
    }
    return p;
  }

  // The node runs into a silent gain, so the graph keeps pulling it while
  // nothing of it is heard.
  function muted(ctx, node) {
    const mute = ctx.createGain();
    mute.gain.value = 0;
    node.connect(mute);
    mute.connect(ctx.destination);
    return mute;
  }

  async function open(ctx, source, opts, onBlock, win = G) {
    const size = opts.size;
    const channels = opts.channels || 1;
    // A live input's channels can reach the graph whole render quanta out of
    // step with each other (this platform's capture, under load); a mix of
    // them then holds the signal twice, shifted.
    const interpretation = opts.first ? 'discrete' : 'speakers';
    if (ctx.audioWorklet && win.AudioWorkletNode) {
      await load(ctx, win);
      const node = new win.AudioWorkletNode(ctx, NAME, {
        numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [1],
        channelCount: channels, channelCountMode: 'explicit', channelInterpretation: interpretation,
        processorOptions: { size, channels },
      });
      node.port.onmessage = (e) => onBlock(e.data.at, e.data.chans, e.data.wall);
      source.connect(node);
      const mute = muted(ctx, node);
      return {
        stop() {
          node.port.onmessage = null;
          try { node.port.postMessage('stop'); } catch (e) { /* already closed */ }
          for (const n of [source, node, mute]) {
            try { n.disconnect(); } catch (e) { /* already apart */ }
          }
        },
      };
    }
    // Without worklets: the block's place comes from its playback time,
    // which jumps where the page missed a block.
    const node = ctx.createScriptProcessor(size, channels, channels);
    node.channelInterpretation = interpretation;
    let count = 0;
    node.onaudioprocess = (e) => {
      const b = e.inputBuffer;
      const t = e.playbackTime;
      const at = Number.isFinite(t) && t > 0 ? Math.round(t * ctx.sampleRate) : count;
      count = at + size;
      const chans = [];
      for (let c = 0; c < channels; c++) chans.push(new Float32Array(b.getChannelData(Math.min(c, b.numberOfChannels - 1))));
      onBlock(at, chans, Date.now());
    };
    source.connect(node);
    const mute = muted(ctx, node);
    return {
      stop() {
        node.onaudioprocess = null;
        for (const n of [source, node, mute]) {
          try { n.disconnect(); } catch (e) { /* already apart */ }
        }
      },
    };
  }

  const api = { open, collector, NAME };
  G.QZBlocks = api;
  if (typeof module === 'object' && module && module.exports) module.exports = api;
})(globalThis);

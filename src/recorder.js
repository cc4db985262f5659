/* QZRecorder: a MediaRecorder for the desktop program, whose web view offers
 * MP4 but cannot mux it piece by piece. Frames of the captured canvas go to
 * the native converter as JPEG pictures with their times, the stream's sound
 * as 16-bit PCM with its place on the same clock; the muxed MP4 comes back
 * once per time slice as a piece.
 *
 * new QZRecorder(stream, { mimeType, videoBitsPerSecond, canvas? }) ->
 *   { start(timeslice) (a promise), stop(), frame(now), state,
 *     ondataavailable({data}), onstop(), onerror({error}) }
 * QZRecorder.isTypeSupported(mime): the MP4 types the converter makes.
 * frame(now) is called by the frame loop right after drawing: only then does
 * a WebGL canvas still hold its picture.
 * Where the web view can encode H.264 itself (VideoEncoder), the picture is
 * encoded here and the converter only muxes it; elsewhere JPEG frames go.
 */
(function (G) {
  'use strict';

  const FPS = 30;
  const QUALITY = 0.9;
  const SOUND_MS = 250;
  const BLOCK = 4096;
  // Farther apart than this, the sound's clock and the frames' clock are set
  // together again.
  const DRIFT_MS = 500;
  const DRAIN_MS = 5000;
  const SOON_MS = 200;

  // Encodes pictures off the page's thread: a 1280x720 JPEG costs the page
  // about 35 ms when encoded on it, a whole frame's time.
  const WORKER = `'use strict';
let oc = null;
onmessage = async (e) => {
  const bm = e.data;
  try {
    if (!oc || oc.width !== bm.width || oc.height !== bm.height) oc = new OffscreenCanvas(bm.width, bm.height);
    oc.getContext('2d').drawImage(bm, 0, 0);
    bm.close();
    const blob = await oc.convertToBlob({ type: 'image/jpeg', quality: ${QUALITY} });
    const buf = await blob.arrayBuffer();
    postMessage({ buf }, [buf]);
  } catch (err) {
    postMessage({ error: String(err && err.message ? err.message : err) });
  }
};`;

  // Frames the encoder may hold before new ones are dropped: the newest
  // frame taken afterwards simply lasts longer.
  const ENC_QUEUE = 2;
  const SUPPORT = new WeakMap();  // encoder class -> configuration text -> promise of a yes or no
  // Encoded units waiting for the native side before units are dropped up
  // to the next key unit.
  const MAX_UNSENT = 3 * FPS;

  // Constrained baseline (no reordered frames, so the converter can take the
  // units as they come) at the lowest level that holds the picture.
  function codecFor(w, h) {
    const mbs = Math.ceil(w / 16) * Math.ceil(h / 16);
    const level = mbs <= 3600 ? '1F' : mbs <= 8192 ? '28' : mbs <= 22080 ? '32' : mbs <= 36864 ? '33' : '3C';
    return 'avc1.42E0' + level;
  }

  function encoderConfig(w, h, bits) {
    return { codec: codecFor(w, h), width: w, height: h, bitrate: bits, framerate: FPS,
      latencyMode: 'realtime', avc: { format: 'annexb' } };
  }

  // The NAL units of a chunk in Annex B form. Encoders that ignore the asked
  // format give 4-byte lengths instead; those become start codes in place. A
  // key unit without its parameter sets gets them from the description (avcC).
  function annexB(bytes, desc) {
    const b = bytes;
    const n = b.length;
    const startCode = n >= 4 && b[0] === 0 && b[1] === 0 && (b[2] === 1 || (b[2] === 0 && b[3] === 1));
    if (!startCode) {
      let i = 0;
      while (i + 4 <= n) {
        const len = ((b[i] << 24) >>> 0) + (b[i + 1] << 16) + (b[i + 2] << 8) + b[i + 3];
        if (!len || i + 4 + len > n) break;
        i += 4 + len;
      }
      if (i !== n) return null;
      for (i = 0; i < n;) {
        const len = ((b[i] << 24) >>> 0) + (b[i + 1] << 16) + (b[i + 2] << 8) + b[i + 3];
        b[i] = 0; b[i + 1] = 0; b[i + 2] = 0; b[i + 3] = 1;
        i += 4 + len;
      }
    }
    if (!desc || !desc.length) return b;
    let idr = false, sps = false;
    for (let i = 0; i + 3 < n; i++) {
      if (b[i] !== 0 || b[i + 1] !== 0 || b[i + 2] !== 1) continue;
      const t = b[i + 3] & 31;
      if (t === 5) idr = true;
      if (t === 7) sps = true;
    }
    if (!idr || sps) return b;
    const sets = [];
    let at = 5;
    const take = (count) => {
      for (let k = 0; k < count && at + 2 <= desc.length; k++) {
        const len = (desc[at] << 8) + desc[at + 1];
        sets.push(Uint8Array.of(0, 0, 0, 1), desc.subarray(at + 2, at + 2 + len));
        at += 2 + len;
      }
    };
    take(desc[at++] & 31);
    take(desc[at++] || 0);
    return join([...sets, b]);
  }

  function errText(e) {
    return e && e.message ? e.message : String(e);
  }

  // Interleaved signed 16-bit little-endian samples of two channels; a mono
  // input is doubled.
  function pcm16(left, right) {
    const n = left.length;
    const out = new Uint8Array(n * 4);
    const v = new DataView(out.buffer);
    for (let i = 0; i < n; i++) {
      const l = Math.max(-1, Math.min(1, left[i] || 0));
      const r = Math.max(-1, Math.min(1, (right || left)[i] || 0));
      v.setInt16(i * 4, l < 0 ? l * 0x8000 : l * 0x7fff, true);
      v.setInt16(i * 4 + 2, r < 0 ? r * 0x8000 : r * 0x7fff, true);
    }
    return out;
  }

  // Places the sound context's blocks on the recording's clock, in samples
  // from its start (t0, ms since the epoch, as the frames are timed). Blocks
  // that follow each other keep following each other, whenever the audio
  // thread happened to render them: a starved thread renders late and then
  // catches up, losing nothing. After lost blocks a block goes where the
  // wall clock says it was complete; so does a sound clock that runs ahead
  // of the wall clock by more than DRIFT_MS, and one that stays behind it by
  // more than that for two seconds of sound (the context lost time) moves
  // up. So lost sound becomes silence at its true place and the sound never
  // runs away from the picture.
  function soundClock(rate, t0) {
    const limit = rate * DRIFT_MS / 1000;
    const span = rate * 2;
    let last = null;
    let late = Infinity;
    let judged = 0;
    return function place(at, len, wall) {
      const byWall = Math.round((wall - t0) * rate / 1000) - len;
      let pos = byWall;
      if (last && at === last.at + last.len) {
        pos = last.pos + last.len;
        if (pos - byWall > limit) pos = byWall;
        late = Math.min(late, byWall - pos);
        judged += len;
        if (judged >= span) {
          if (late > limit) pos += late;
          late = Infinity;
          judged = 0;
        }
      } else {
        late = Infinity;
        judged = 0;
      }
      last = { at, len, pos };
      return pos;
    };
  }

  function join(parts) {
    let n = 0;
    for (const p of parts) n += p.length;
    const out = new Uint8Array(n);
    let at = 0;
    for (const p of parts) { out.set(p, at); at += p.length; }
    return out;
  }

  class QZRecorder {
    static isTypeSupported(mime) {
      return /^video\/mp4\s*(;|$)/i.test(String(mime));
    }

    constructor(stream, options) {
      const o = options || {};
      const track = stream && stream.getVideoTracks ? stream.getVideoTracks()[0] : null;
      this.canvas = o.canvas || (track && track.canvas) || null;
      if (!this.canvas) throw new Error('no hay un lienzo que grabar');
      this.stream = stream;
      this.mimeType = o.mimeType || 'video/mp4';
      this.videoBitsPerSecond = Math.round(Number(o.videoBitsPerSecond) || 8000000);
      this.state = 'inactive';
      this.ondataavailable = null;
      this.onstop = null;
      this.onerror = null;
      this._B = o.bridge || G.QZB;
      this._win = o.win || G;
      this._blocks = o.blocks || G.QZBlocks;
      this._now = o.now || (() => Date.now());
    }

    async start(timeslice) {
      if (this.state !== 'inactive') throw new Error('ya se está grabando');
      this.state = 'recording';
      const W = this._win;
      this._t0 = this._now();
      this._last = -Infinity;
      this._busy = null;
      this._takes = Promise.resolve();
      this._sounds = Promise.resolve();
      this._soundOut = [];
      this._soundBusy = false;
      this._failed = false;
      this._live = false;
      this._sound = [];
      this._soundLen = 0;
      this._soundAt = 0;
      let rate = 0;
      this._enc = null;
      const cv = this.canvas;
      const h264 = await this._canEncode(cv.width, cv.height);
      // The worker starts while the converter does.
      if (!h264 && W.Worker && W.OffscreenCanvas && W.createImageBitmap && W.Blob && W.URL) {
        try {
          const url = W.URL.createObjectURL(new W.Blob([WORKER], { type: 'text/javascript' }));
          this._worker = new W.Worker(url);
          W.URL.revokeObjectURL(url);
        } catch (e) { this._worker = null; }
      }
      try {
        try {
          rate = await this._listen();
        } catch (e) {
          this._quiet();
          rate = 0;  // no way to take the sound: the picture alone is recorded
        }
        const args = { bits: this.videoBitsPerSecond, rate };
        if (h264) args.video = 'h264';  // JPEG frames otherwise
        await this._B.invoke('rec_start', args);
        if (h264) this._encode(cv.width, cv.height);
      } catch (e) {
        this.state = 'inactive';
        this._quiet();
        this._unencode();
        if (this._worker) { this._worker.terminate(); this._worker = null; }
        throw new Error(errText(e));
      }
      this._t0 = this._now();
      this._live = true;
      this._slice = Math.max(100, Number(timeslice) || 1000);
      this._next(this._slice);
    }

    _next(ms) {
      this._timer = this._win.setTimeout(() => this._take(), ms);
    }

    // The stream's sound, collected on the audio thread in numbered blocks and
    // sent as PCM of about a quarter second, each piece with its place on the
    // recording's clock. The sample rate, or 0 when there is no sound to record.
    async _listen() {
      const W = this._win;
      const AC = W.AudioContext || W.webkitAudioContext;
      const track = this.stream.getAudioTracks ? this.stream.getAudioTracks()[0] : null;
      if (!track || !AC || !W.MediaStream || !this._blocks) return 0;
      const ctx = new AC();
      this._audio = { ctx, tap: null };
      const src = ctx.createMediaStreamSource(new W.MediaStream([track]));
      const rate = ctx.sampleRate;
      const batch = Math.round(rate * SOUND_MS / 1000);
      let place = null;
      this._audio.tap = await this._blocks.open(ctx, src, { size: BLOCK, channels: 2 }, (at, chans, wall) => {
        if (!this._live) return;
        if (this.state !== 'recording') {
          // Stopping: blocks from before the stop still count; the first from
          // after it says that all of them are in.
          if (!this._soundIn) return;
          if (wall > this._stopAt) { this._soundIn(); return; }
        }
        if (!place) place = soundClock(rate, this._t0);
        let l = chans[0];
        let r = chans[1] || null;
        let pos = place(at, l.length, wall);
        if (pos < 0) {
          // Sound from before the start.
          if (pos + l.length <= 0) return;
          l = l.subarray(-pos);
          r = r && r.subarray(-pos);
          pos = 0;
        }
        // A piece holds unbroken sound only: after a gap the next one starts.
        if (this._soundLen && pos !== this._soundAt + this._soundLen) this._sendSound();
        if (!this._soundLen) this._soundAt = pos;
        this._sound.push(pcm16(l, r));
        this._soundLen += l.length;
        if (this._soundLen >= batch) this._sendSound();
      }, W);
      if (ctx.state === 'suspended' && ctx.resume) ctx.resume().catch(() => {});
      return rate;
    }

    _sendSound() {
      if (this._sound.length) {
        this._soundOut.push({ at: this._soundAt, len: this._soundLen, parts: this._sound });
        this._sound = [];
        this._soundLen = 0;
      }
      this._pumpSound();
    }

    // One call at a time carries all the sound that waited for it, so a slow
    // bridge delays the sound by one call, never by a growing queue: pieces
    // that follow each other go together, a gap starts the next call.
    _pumpSound() {
      const out = this._soundOut;
      if (this._soundBusy || !out.length) return;
      let n = 1;
      while (n < out.length && out[n].at === out[n - 1].at + out[n - 1].len) n++;
      const run = out.splice(0, n);
      const parts = [];
      for (const p of run) parts.push(...p.parts);
      this._soundBusy = true;
      this._sounds = this._B.invoke('rec_sound', join(parts), { headers: { 'x-sample': String(run[0].at) } })
        .catch(() => {})
        .then(() => { this._soundBusy = false; this._pumpSound(); });
    }

    async _soundSent() {
      while (this._soundBusy || this._soundOut.length) {
        this._pumpSound();
        await this._sounds;
      }
    }

    _quiet() {
      const a = this._audio;
      this._audio = null;
      if (!a) return;
      try { if (a.tap) a.tap.stop(); } catch (e) { /* already apart */ }
      try { a.ctx.close(); } catch (e) { /* already closed */ }
    }

    _deliver(bytes) {
      if (!bytes || !bytes.length || !this.ondataavailable) return;
      const W = this._win;
      this.ondataavailable({ data: new W.Blob([bytes], { type: this.mimeType }) });
    }

    _error(e) {
      if (this._failed) return;
      this._failed = true;
      if (this.onerror) this.onerror({ error: new Error(errText(e)) });
    }

    // One piece per time slice; while the converter has nothing yet (its
    // start, a slow machine) it is asked again soon instead of a slice later.
    _take() {
      this._takes = this._takes.then(async () => {
        if (this.state !== 'recording' || this._failed) return;
        let got = null;
        try {
          got = await this._B.invoke('rec_take');
        } catch (e) {
          this._error(e);
          return;
        }
        this._deliver(got);
        if (this.state === 'recording') this._next(got && got.length ? this._slice : SOON_MS);
      });
    }

    // --- H.264 encoded here -------------------------------------------------
    // The first answer can take the web view a second (it loads its
    // encoders), so answers are kept per encoder and configuration.
    _canEncode(w, h) {
      const W = this._win;
      const VE = W.VideoEncoder;
      if (!VE || !W.VideoFrame || !VE.isConfigSupported || !w || !h) return Promise.resolve(false);
      const cfg = encoderConfig(w, h, this.videoBitsPerSecond);
      const key = JSON.stringify(cfg);
      if (!SUPPORT.has(VE)) SUPPORT.set(VE, new Map());
      const known = SUPPORT.get(VE);
      if (!known.has(key)) {
        known.set(key, Promise.resolve().then(() => VE.isConfigSupported(cfg)).then((r) => !!(r && r.supported), () => false));
      }
      return known.get(key);
    }

    _encode(w, h) {
      const W = this._win;
      const enc = {
        w, h, at: -Infinity, keyAt: -Infinity, last: null, desc: null,
        unsent: [], unsentKey: false, sending: null, dropped: 0, skipping: false,
      };
      enc.coder = new W.VideoEncoder({
        output: (chunk, meta) => this._unit(enc, chunk, meta),
        error: (e) => this._error(e),
      });
      enc.coder.configure(encoderConfig(w, h, this.videoBitsPerSecond));
      this._enc = enc;
    }

    _unencode() {
      const enc = this._enc;
      this._enc = null;
      if (!enc) return;
      if (enc.last) enc.last.close();
      try { if (enc.coder.state !== 'closed') enc.coder.close(); } catch (e) { /* already closed */ }
    }

    // The canvas as a frame of the encoder's size: the composition size can
    // change while recording, and the encoder keeps the one it started with.
    _picture(ts) {
      const W = this._win;
      const cv = this.canvas;
      const enc = this._enc;
      if (cv.width === enc.w && cv.height === enc.h) return new W.VideoFrame(cv, { timestamp: ts });
      if (!this._scratch) this._scratch = W.document.createElement('canvas');
      const c = this._scratch;
      if (c.width !== enc.w || c.height !== enc.h) { c.width = enc.w; c.height = enc.h; }
      c.getContext('2d').drawImage(cv, 0, 0, enc.w, enc.h);
      return new W.VideoFrame(c, { timestamp: ts });
    }

    // Pictures keep their own times (microseconds from the start); one key
    // picture a second gives the converter one fragment a second.
    _put(enc, picture) {
      const ms = picture.timestamp / 1000;
      const key = !(ms - enc.keyAt < 1000);
      if (key) enc.keyAt = ms;
      enc.coder.encode(picture, { keyFrame: key });
      enc.at = ms;
      if (enc.last) enc.last.close();
      enc.last = picture;
    }

    _unit(enc, chunk, meta) {
      if (meta && meta.decoderConfig && meta.decoderConfig.description) {
        const d = meta.decoderConfig.description;
        enc.desc = new Uint8Array(d.buffer ? d.buffer.slice(d.byteOffset, d.byteOffset + d.byteLength) : d.slice(0));
      }
      const raw = new Uint8Array(chunk.byteLength);
      chunk.copyTo(raw);
      const key = chunk.type === 'key';
      // Behind a slow bridge, units wait up to a point, then the picture
      // skips to the next key unit: memory stays bounded.
      if (enc.unsent.length >= MAX_UNSENT) enc.skipping = true;
      if (enc.skipping && !key) { enc.dropped++; return; }
      enc.skipping = false;
      const bytes = annexB(raw, enc.desc);
      if (!bytes) { this._error(new Error('el codificador no dio video H.264')); return; }
      enc.unsent.push({ bytes, at: (chunk.timestamp / 1000).toFixed(1) });
      this._send(enc);
    }

    // One call at a time carries every unit that waited for it.
    _send(enc) {
      if (enc.sending || !enc.unsent.length) return;
      const units = enc.unsent;
      enc.unsent = [];
      const headers = { 'x-len': units.map((u) => u.bytes.length).join(), 'x-at': units.map((u) => u.at).join() };
      const body = units.length === 1 ? units[0].bytes : join(units.map((u) => u.bytes));
      enc.sending = this._B.invoke('rec_unit', body, { headers })
        .catch((e) => this._error(e))
        .then(() => { enc.sending = null; this._send(enc); });
    }

    async _drain(end) {
      const enc = this._enc;
      if (!enc) return;
      try {
        // The last picture once more just before the stop, so the file lasts
        // until then however long ago it was taken.
        const last = end - 1000 / FPS;
        if (enc.last && last > enc.at && enc.coder.state === 'configured') {
          this._put(enc, new this._win.VideoFrame(enc.last, { timestamp: Math.round(last * 1000) }));
        }
        if (enc.coder.state === 'configured') await enc.coder.flush();
      } catch (e) {
        this._error(e);
      }
      while (enc.sending || enc.unsent.length) {
        this._send(enc);
        await enc.sending;
      }
    }

    // One picture of the canvas as JPEG bytes.
    _jpeg() {
      const W = this._win;
      const cv = this.canvas;
      if (this._worker) {
        const wk = this._worker;
        // A worker that fails once is dropped: the page encodes from then on.
        const drop = (why) => {
          if (this._worker === wk) { this._worker = null; wk.terminate(); }
          return new Error(why || 'no se pudo codificar el cuadro');
        };
        return W.createImageBitmap(cv).then((bm) => new Promise((resolve, reject) => {
          wk.onmessage = (e) => (e.data.error ? reject(drop(e.data.error)) : resolve(e.data.buf));
          wk.onerror = (e) => reject(drop(e.message));
          wk.postMessage(bm, [bm]);
        }));
      }
      // Without workers the picture is encoded here, at most 960 pixels wide
      // to keep the cost per frame down.
      const scale = Math.min(1, 960 / cv.width);
      const w = Math.round(cv.width * scale);
      const h = Math.round(cv.height * scale);
      if (!this._scratch) this._scratch = W.document.createElement('canvas');
      const c = this._scratch;
      if (c.width !== w || c.height !== h) { c.width = w; c.height = h; }
      c.getContext('2d').drawImage(cv, 0, 0, w, h);
      return new Promise((resolve, reject) => {
        c.toBlob((b) => (b ? resolve(b.arrayBuffer()) : reject(new Error('no se pudo codificar el cuadro'))),
          'image/jpeg', QUALITY);
      });
    }

    // Called right after the canvas was drawn; one picture at a time, at most
    // 30 a second. Frames skipped while one is on its way are filled in
    // natively, so the recording keeps real time.
    frame(now) {
      if (this.state !== 'recording' || !this._live || !this.canvas.width) return;
      const at = (now === undefined ? this._now() : now) - this._t0;
      const enc = this._enc;
      if (enc) {
        if (at - enc.at < 1000 / FPS - 4 || enc.coder.state !== 'configured') return;
        // An encoder that falls behind gets no new frames until it catches
        // up: memory stays bounded, and the picture before lasts longer.
        if (enc.coder.encodeQueueSize > ENC_QUEUE) { enc.dropped++; return; }
        try {
          this._put(enc, this._picture(Math.round(Math.max(0, at) * 1000)));
        } catch (e) {
          this._error(e);
        }
        return;
      }
      if (this._busy) return;
      if (at - this._last < 1000 / FPS - 4) return;
      this._last = at;
      let shot;
      try { shot = this._jpeg(); } catch (e) { shot = Promise.reject(e); }
      this._busy = shot
        .then((buf) => this._B.invoke('rec_frame', new Uint8Array(buf), { headers: { 'x-at': String(Math.max(0, Math.round(at))) } }))
        .catch(() => { /* one lost frame; the next fills its place */ })
        .then(() => { this._busy = null; });
    }

    stop() {
      if (this.state === 'inactive') return;
      this.state = 'inactive';
      this._win.clearTimeout(this._timer);
      this._stopAt = this._now();
      const end = Math.max(0, Math.round(this._stopAt - this._t0));
      // A busy page takes the audio thread's blocks late: those from before
      // the stop are waited for (at most DRAIN_MS), so the sound lasts to it.
      const drained = this._audio && this._live ? new Promise((resolve) => {
        this._soundIn = resolve;
        this._win.setTimeout(resolve, DRAIN_MS);
      }) : null;
      (async () => {
        await this._busy;
        await this._drain(end);
        await drained;
        this._soundIn = null;
        this._sendSound();
        await this._soundSent();
        await this._takes;
        let last = null;
        try {
          last = await this._B.invoke('rec_stop', {}, { headers: { 'x-at': String(end) } });
        } catch (e) {
          this._error(e);
        }
        this._quiet();
        this._unencode();
        if (this._worker) { this._worker.terminate(); this._worker = null; }
        this._deliver(last);
        if (this.onstop) this.onstop({ type: 'stop' });
      })();
    }
  }

  QZRecorder.pcm16 = pcm16;
  QZRecorder.annexB = annexB;
  QZRecorder.codecFor = codecFor;
  QZRecorder.soundClock = soundClock;
  G.QZRecorder = QZRecorder;
  if (typeof module === 'object' && module && module.exports) module.exports = QZRecorder;
})(globalThis);

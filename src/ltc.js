/* QZLtc: SMPTE linear timecode read from audio samples. No dependencies, so it
 * also runs outside the page (tests, benchmarks).
 *
 * QZLtc = { createLtcDecoder(sampleRate, onFrame) -> process(samples, at?),
 *           formatTc({h, m, s, f}) -> 'hh:mm:ss:ff', tcFrames(text, fps) -> count | null }
 * onFrame receives {f, s, m, h, fps}; fps is 24, 25 or 30, judged by the cell length.
 * `at` numbers the block: the index of its first sample on the audio clock.
 * A block that does not start where the one before ended follows lost audio,
 * and no frame is ever put together from bits on both sides of the loss.
 */
(function (G) {
  'use strict';

  // Bits 64..79 of every frame.
  const SYNC = [0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1];
  const BAND = 0.02;

  function createLtcDecoder(sampleRate, onFrame) {
    let sign = 1;
    let run = 0;
    // Starts between the lengths at 24 and 30 frames per second, then follows the signal.
    let cell = sampleRate / (80 * 28);
    let half = false;
    // Set after lost audio: the first edge only starts the timing, since the
    // run before it was cut.
    let lost = false;
    let next = null;
    // The last 80 bits, oldest first, as a ring: `len` filled, next write at `pos`.
    const bits = new Uint8Array(80);
    let len = 0;
    let pos = 0;

    const at = (i) => bits[(pos - len + i + 80) % 80];

    function field(from, width) {
      let v = 0;
      for (let i = 0; i < width; i++) v |= at(from + i) << i;
      return v;
    }

    function push(bit) {
      bits[pos] = bit;
      pos = (pos + 1) % 80;
      if (len < 80) len++;
      if (len < 80) return;
      for (let i = 0; i < 16; i++) if (at(64 + i) !== SYNC[i]) return;
      const f = field(0, 4) + 10 * field(8, 2);
      const s = field(16, 4) + 10 * field(24, 3);
      const m = field(32, 4) + 10 * field(40, 3);
      const h = field(48, 4) + 10 * field(56, 2);
      const rate = sampleRate / (80 * cell);
      const fps = rate < 24.5 ? 24 : rate < 27.5 ? 25 : 30;
      len = 0;
      if (f < fps && s < 60 && m < 60 && h < 24) onFrame({ f, s, m, h, fps });
    }

    // Lost audio: the bits collected so far and the position within the
    // current cell mean nothing any more. The learned cell length stays, as
    // the code's rate does not change across a gap.
    function restart() {
      half = false;
      len = 0;
      run = 0;
      lost = true;
      sign = 0;  // not known until the first sample outside the dead band
    }

    return function process(samples, at) {
      if (typeof at === 'number' && Number.isFinite(at)) {
        if (next !== null && at !== next) restart();
        next = at + samples.length;
      }
      for (let i = 0; i < samples.length; i++) {
        const x = samples[i];
        const now = x > BAND ? 1 : x < -BAND ? -1 : sign;
        run++;
        if (now === sign) continue;
        if (sign === 0) {
          sign = now;
          continue;
        }
        sign = now;
        const n = run;
        run = 0;
        if (lost) {
          lost = false;
        } else if (n > 3 * cell) {
          // Silence or a dropout: whatever was collected is not to be trusted.
          half = false;
          len = 0;
        } else if (n > 0.75 * cell) {
          half = false;
          cell += 0.1 * (n - cell);
          push(0);
        } else {
          cell += 0.1 * (2 * n - cell);
          if (half) {
            half = false;
            push(1);
          } else {
            half = true;
          }
        }
      }
    };
  }

  const two = (v) => String(v).padStart(2, '0');

  function formatTc(fr) {
    return two(fr.h) + ':' + two(fr.m) + ':' + two(fr.s) + ':' + two(fr.f);
  }

  const TC = /^(\d{1,2}):([0-5]\d):([0-5]\d)[:;](\d\d)$/;

  function tcFrames(text, fps) {
    const m = TC.exec(String(text == null ? '' : text).trim());
    if (!m) return null;
    const f = Number(m[4]);
    if (!(f < fps)) return null;
    return (Number(m[1]) * 3600 + Number(m[2]) * 60 + Number(m[3])) * fps + f;
  }

  const api = { createLtcDecoder, formatTc, tcFrames };
  G.QZLtc = api;
  if (typeof module === 'object' && module && module.exports) module.exports = api;
})(globalThis);

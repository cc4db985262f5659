'use strict';
// The frame scheduler of the control window: animation frames while shown, a
// timer while hidden, on a fake clock with hand-run frames and timers.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('./lib/scripts');

const { QZFrames } = loadScripts(['frames.js']);

// A page whose animation frames and timers run only when the test says.
function page() {
  let id = 0;
  let clock = 0;
  const rafs = new Map();
  const timers = new Map();
  const listeners = [];
  const doc = { visibilityState: 'visible', addEventListener: (name, fn) => listeners.push([name, fn]) };
  return {
    rafs, timers, doc,
    win: {
      document: doc,
      performance: { now: () => clock },
      requestAnimationFrame: (fn) => { rafs.set(++id, fn); return id; },
      cancelAnimationFrame: (i) => rafs.delete(i),
      setTimeout: (fn, ms) => { timers.set(++id, { fn, at: clock + ms }); return id; },
      clearTimeout: (i) => timers.delete(i),
    },
    // Runs every animation frame asked for, as a shown page's display would.
    paint() { const list = [...rafs.values()]; rafs.clear(); for (const fn of list) fn(clock); },
    // Moves the clock on and runs the timers that fall due, in order.
    advance(ms) {
      const end = clock + ms;
      for (;;) {
        const due = [...timers.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        timers.delete(due[0]);
        clock = due[1].at;
        due[1].fn();
      }
      clock = end;
    },
    hide() { doc.visibilityState = 'hidden'; for (const [n, fn] of listeners) if (n === 'visibilitychange') fn(); },
    show() { doc.visibilityState = 'visible'; for (const [n, fn] of listeners) if (n === 'visibilitychange') fn(); },
  };
}

// A loop that asks for its next frame first, as the control window's does.
function loop(p, options) {
  const next = QZFrames(p.win, options);
  const frames = [];
  const frame = (t) => { next(frame); frames.push(t); };
  next(frame);
  return frames;
}

test('a shown page runs on animation frames, one frame per request', () => {
  const p = page();
  const frames = loop(p);
  for (let i = 0; i < 5; i++) { p.advance(16); p.paint(); }
  assert.equal(frames.length, 5);
  // The stand-in timer of each frame went with it: nothing runs twice.
  p.advance(200);
  assert.equal(frames.length, 5, 'no frame without a paint while shown, until the view stalls');
});

test('a hidden page keeps its frame rate on the timer, and goes back to animation frames when shown', () => {
  const p = page();
  const frames = loop(p);
  p.advance(16);
  p.paint();
  assert.equal(frames.length, 1);
  // Minimised while waiting for an animation frame that will not come: the
  // frame runs at once, then one every display period.
  p.hide();
  p.advance(0);
  assert.equal(frames.length, 2);
  p.advance(1000);
  assert.ok(frames.length >= 2 + 59 && frames.length <= 2 + 61, String(frames.length));
  assert.equal(p.rafs.size, 0);
  p.show();
  const before = frames.length;
  // The timer frame already asked for is the last; then animation frames.
  p.advance(17);
  assert.equal(frames.length, before + 1);
  assert.equal(p.rafs.size, 1);
  p.paint();
  assert.equal(frames.length, before + 2);
});

test('a shown page whose view stops giving animation frames goes on by the timer', () => {
  const p = page();
  const frames = loop(p, { stall: 250 });
  p.advance(1000);
  assert.equal(frames.length, 4);
  // Each of those frames asked for an animation frame first; one arriving now
  // runs once, not together with a timer.
  p.paint();
  assert.equal(frames.length, 5);
  p.advance(249);
  assert.equal(frames.length, 5);
});

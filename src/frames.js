// Schedules a page's frame loop. The web view gives no animation frames to a
// hidden page (a minimised window, another workspace), yet the control
// window's loop launches clips, feeds the other windows, the stream output,
// recording and Art-Net: the show must go on at its frame rate whatever the
// window shows. So a shown page runs on animation frames and a hidden one on
// a timer at the display's rate (hidden pages' timers are not throttled in
// the program's windows). Defines the one global QZFrames.
//
// QZFrames(win, options?) -> next(fn): runs fn(time) once, at the next frame.
// win: {requestAnimationFrame, cancelAnimationFrame, setTimeout, clearTimeout,
// performance, document}; options: {period (ms), stall (ms)}.
var QZFrames = (function () {
  'use strict';

  const PERIOD = 1000 / 60;
  // A shown page whose animation frames stop for this long (a view that
  // decides it is not seen) goes on by the timer until they come back.
  const STALL = 250;

  function create(win, options) {
    const o = options || {};
    const period = o.period || PERIOD;
    const stall = o.stall || STALL;
    const hidden = () => !!(win.document && win.document.visibilityState === 'hidden');
    const clock = () => (win.performance ? win.performance.now() : Date.now());
    // The frame waiting now; a page that is hidden while it waits for an
    // animation frame that will not come takes its frame by the timer at once.
    let waiting = null;
    if (win.document && win.document.addEventListener) {
      win.document.addEventListener('visibilitychange', () => {
        const w = waiting;
        if (w && hidden()) win.setTimeout(w, 0);
      });
    }

    return function next(fn) {
      let done = false;
      let raf = null;
      let timer = null;
      const run = (t) => {
        if (done) return;
        done = true;
        if (waiting === run) waiting = null;
        if (raf !== null) win.cancelAnimationFrame(raf);
        if (timer !== null) win.clearTimeout(timer);
        fn(typeof t === 'number' ? t : clock());
      };
      if (hidden()) {
        timer = win.setTimeout(run, period);
        waiting = null;
        return;
      }
      raf = win.requestAnimationFrame(run);
      timer = win.setTimeout(run, stall);
      waiting = run;
    };
  }

  return create;
})();

'use strict';
// The inspector in the real program: a parameter range dragged with the real
// pointer changes the picture the output pane shows.
const test = require('./lib/runner');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const { launch } = require('./lib/program');
const { waitFor } = require('./lib/net');
const x11 = require('./lib/x11');

const rectOf = (s, sel) => s.execute((q) => {
  const e = document.querySelector(q);
  e.scrollIntoView({ block: 'center' });
  const r = e.getBoundingClientRect();
  return { x: Math.round(r.x), y: Math.round(r.y), w: Math.round(r.width), h: Math.round(r.height) };
}, sel);

const meanDiff = (a, b) => {
  let d = 0;
  for (let i = 0; i < a.length; i++) d += Math.abs(a[i] - b[i]);
  return d / a.length;
};

test('dragging the layer opacity range with the pointer changes the output picture', async () => {
  await x11.withWindowManager(async () => {
    const app = await launch();
    const s = app.session;
    try {
      await waitFor(() => s.execute(() => document.querySelectorAll('#grid .cell').length === 32
        && !!document.querySelector('#props [data-p="0"]')), 15000, 'no inspector');
      let main;
      await waitFor(() => (main = x11.windows().find((w) => w.title === 'Trelvix' && w.width === 1440)), 5000, 'no window');
      execFileSync('xdotool', ['windowactivate', '--sync', String(main.id)]);
      // The first row is the selected layer's opacity, at 100 %.
      const r = await rectOf(s, '#props [data-p="0"]');
      const cv = await rectOf(s, '#cv');
      const grab = () => x11.grabGray(main.x + cv.x + 4, main.y + cv.y + 4, cv.w - 8, cv.h - 8);
      const before = grab();
      const y = main.y + r.y + Math.round(r.h / 2);
      const step = (x) => execFileSync('xdotool', ['mousemove', String(x), String(y), 'sleep', '0.05']);
      step(main.x + r.x + r.w - 6);
      execFileSync('xdotool', ['mousedown', '1']);
      for (let i = 1; i <= 8; i++) step(main.x + r.x + r.w - 6 - ((r.w + 10) * i) / 8);
      execFileSync('xdotool', ['mouseup', '1']);
      await waitFor(() => s.execute(() => document.querySelector('#props [data-o="p0"]').textContent === '0%'), 5000, 'range not moved');
      assert.equal(await s.execute(() => document.querySelector('#grid [data-op="0"]').value), '0');
      let diff = 0;
      await waitFor(() => (diff = meanDiff(before, grab())) > 8, 5000, 'picture unchanged');
      assert.ok(diff > 8, String(diff));
    } finally {
      await app.close();
    }
  });
});
